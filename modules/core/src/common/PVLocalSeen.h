#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace pv {

// What the pass that made a command saw of the local entry the command acts on: that
// there was none, or the entry's stamp (identity and device, size, last write and last
// change times in nanoseconds). A folder seen with `tree` holds, as size and change
// time, the number of entries below it and the latest change of it or below it. The
// command checks it (PVLocalGuard) just before it changes the disk. A plain value.
struct OV_API PVLocalSeen {
  enum State : int32_t {
    // Nobody looked (a command made elsewhere): the command looks when it starts.
    UNSEEN = 0,
    ABSENT = 1,
    PRESENT = 2,
  };

  State state = UNSEEN;
  bool directory = false;
  bool tree = false;
  std::string identity;
  uint64_t device = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
};

}  // namespace pv
