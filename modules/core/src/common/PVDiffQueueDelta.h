#pragma once

#include <chrono>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Server-side differences found for the directories marked changed: one entry per
// file, with an empty record for a file missing on the server and the server's record
// otherwise. `last` is the newest mark time taken in (or the time asked from).
template <class Duration = std::chrono::microseconds>
struct PVDiffQueueDelta {
  std::vector<std::pair<ov::fs::OVPath, PVFile>> entries;
  Duration last{0};
};

using PVDiffDelta = PVDiffQueueDelta<std::chrono::microseconds>;

}  // namespace pv
