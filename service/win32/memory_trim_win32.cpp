#include "service/memory_trim.h"

#include <malloc.h>

namespace kelvane {

// The C runtime's heap gives freed blocks back to the process heap, which returns whole free
// regions to the system itself.
void giveBackFreeMemory() {
  _heapmin();
}

}  // namespace kelvane
