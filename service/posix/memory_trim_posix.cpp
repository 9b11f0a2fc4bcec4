/*
 * Returns free heap memory to the system under glibc; elsewhere does nothing.
 */
#include "service/memory_trim.h"

#include <malloc.h>

namespace kelvane {

void giveBackFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kelvane
