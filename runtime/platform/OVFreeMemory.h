#pragma once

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
};

}  // namespace platform
}  // namespace ov
