#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <time.h>

namespace ov {
namespace test {

// How long a threaded test waits for a condition before it counts as a failure.
constexpr std::chrono::seconds kWaitDeadline{10};

// Polls `condition` every millisecond until it holds (true) or `deadline` has passed
// (false). `condition` runs on the calling thread.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::steady_clock::duration deadline = kWaitDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until a change made now can no longer be taken for one made up to `margin`
// ago: file times come from the kernel's coarse clock, which has to pass that mark.
inline void waitPastCoarseClock(std::chrono::nanoseconds margin = std::chrono::milliseconds(3)) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t until = now.tv_sec * 1000000000LL + now.tv_nsec + margin.count();
  for (;;) {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec * 1000000000LL + now.tv_nsec > until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace test
}  // namespace ov
