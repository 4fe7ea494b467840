#pragma once

#include <chrono>
#include <exception>
#include <string>

#include "runtime/base/OVLog.h"

namespace pv {
namespace internal {

// One line of a timed block: `marker` is "/" on the line that opens the block, "|"
// inside it and "\" on the line that closes it; the rest of the prefix is the usual
// thread id and local time.
template <typename... Args>
void logBlockLine(char marker, const std::string& pattern, const Args&... args) {
  // A line with no file to go to is dropped: it is not made.
  if (!ov::internal::OVLogWin::isOn()) return;
  std::string line;
  try {
    std::string prefix =
        ov::internal::formatLogPrefix(ov::internal::currentThreadId(), ov::OVDateTimeNow());
    prefix[0] = marker;
    line = ov::internal::keepOnOneLine(prefix + fmt::format(fmt::runtime(pattern), args...));
  } catch (const std::exception& error) {
    line = std::string("| log format error: ") + error.what() + "\n";
  }
  ov::internal::OVLogWin::log(ov::OV_LOG_INFO, __FILE__, __LINE__, line);
}

// Whole milliseconds of the system clock since `start`, in seconds.
inline double secondsSince(std::chrono::system_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now() - start);
  return static_cast<double>(elapsed.count()) / 1000.0;
}

// The same on the steady clock.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<double>(elapsed.count()) / 1000.0;
}

}  // namespace internal
}  // namespace pv
