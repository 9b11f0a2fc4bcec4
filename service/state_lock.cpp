#include "service/state_lock.h"

namespace kelvane {

boost::shared_mutex stateLock;

}  // namespace kelvane
