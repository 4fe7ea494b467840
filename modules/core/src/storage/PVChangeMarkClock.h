#pragma once

#include <chrono>

namespace pv {

// The time a change mark of the state store is stamped with (updateMemdb): the system
// clock in whole microseconds since the epoch. Every writer of a mark takes it from
// here, so that marks written by the watcher, the passes and the commands compare with
// each other. Any thread.
inline std::chrono::microseconds changeMarkNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

}  // namespace pv
