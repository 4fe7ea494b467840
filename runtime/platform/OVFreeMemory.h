#pragma once

#include <cstddef>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// Gives the memory the process's heap holds free back to the system, as the platform's
// heap compaction does. The heap keeps what a large piece of work freed (a folder's
// listing of many entries, say) for later allocations of the same thread; the next piece
// of work, on another thread, then grows the process beside it. Called between such
// pieces of work, the process's size follows what it holds.
//
// Thread-safe; takes time in proportion to the heap's free blocks (milliseconds).
class OV_API OVFreeMemory {
 public:
  static void release();

  // From now on every block of at least `bytes` is mapped on its own and given back to
  // the system when it is freed, as the platform's heap does with its large blocks. The
  // C library's heap otherwise raises that limit to the largest block freed so far:
  // once a large folder's listing has freed its first buffers, the later ones come from
  // the heap, and what they leave free stays in the process beside the records made
  // from them. Process-wide; meant for the start, before the work begins.
  static void mapLargeBlocksApart(size_t bytes = kLargeBlock);

  static constexpr size_t kLargeBlock = 4u << 20;
};

}  // namespace platform
}  // namespace ov
