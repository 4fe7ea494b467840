#pragma once

#include <chrono>
#include <functional>

namespace pv {
namespace ui {

// Stops the sync runtime on a thread of Qt's global pool while the GUI thread keeps
// serving its events (every `pumpInterval`), so that what the core threads queue to the
// GUI thread during the stop, questions included, is answered instead of deadlocking it.
//
// `stop` runs first, then `release` (which drops the last reference to the runtime), both
// on the pool thread. `release` runs, and the wait ends, whatever `stop` throws: a
// failure of either is logged as "Ignored exception" and goes no further.
// Call on the GUI thread; returns when both have run.
class PVRuntimeStopper {
 public:
  PVRuntimeStopper() = delete;

  static void stopOnPool(std::function<void()> stop, std::function<void()> release,
                         std::chrono::milliseconds pumpInterval = std::chrono::milliseconds(100));
};

}  // namespace ui
}  // namespace pv
