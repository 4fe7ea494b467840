#include "runtime/platform/OVFreeMemory.h"

#include <malloc.h>

namespace ov {
namespace platform {

void OVFreeMemory::release() {
  // Every arena's free pages, not only those at the top of each heap.
  malloc_trim(0);
}

void OVFreeMemory::mapLargeBlocksApart(size_t bytes) {
  // A fixed threshold also ends the C library's moving of it (and of the trim
  // threshold, which follows it).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

}  // namespace platform
}  // namespace ov
