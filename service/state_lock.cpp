#include "service/state_lock.h"

namespace Velmor {

boost::shared_mutex stateLock;

}  // namespace Velmor
