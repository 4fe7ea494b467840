#pragma once

#include <time.h>

#include <cstdint>

namespace ov {
namespace platform {
namespace cloudfiles {

// File times of the placeholder layer: nanoseconds since 1970 UTC, as the entry record
// keeps them, and the kernel's timespec. Stateless; safe on any thread.

inline int64_t toNs(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

inline struct timespec fromNs(int64_t ns) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  time.tv_nsec = static_cast<long>(ns % 1000000000LL);
  if (time.tv_nsec < 0) {
    time.tv_nsec += 1000000000L;
    time.tv_sec -= 1;
  }
  return time;
}

inline bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline int64_t realtimeNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return toNs(now);
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
