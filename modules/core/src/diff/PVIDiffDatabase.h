#pragma once

#include <chrono>
#include <functional>

#include "modules/core/src/common/PVDiffQueueDelta.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Server directories reported changed, turned on request into file differences.
class PVIDiffDatabase {
 public:
  // Lists one directory of one side.
  using Lister = std::function<ov::OVAutoPtr<PVIDirectoryList>(const ov::fs::OVPath&)>;

  virtual ~PVIDiffDatabase() = default;

  // Notes that `directory` changed at `time` (microseconds since 1970 UTC).
  virtual void markChanged(const ov::fs::OVPath& directory, std::chrono::microseconds time) = 0;
  // The differences of the directories marked after `since`.
  virtual PVDiffDelta collectDelta(const Lister& local, const Lister& server,
                                   std::chrono::microseconds since) = 0;
};

}  // namespace pv
