#include "service/state_lock.h"

namespace kelvane {

SharedMutex stateLock;

}  // namespace kelvane
