#pragma once

#include <chrono>
#include <functional>
#include <thread>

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

}  // namespace test
}  // namespace ov
