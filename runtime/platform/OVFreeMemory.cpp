#include "runtime/platform/OVFreeMemory.h"

#include <malloc.h>

namespace ov {
namespace platform {

void OVFreeMemory::release() {
  // Every arena's free pages, not only those at the top of each heap.
  malloc_trim(0);
}

}  // namespace platform
}  // namespace ov
