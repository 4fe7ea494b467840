#pragma once

#include <ctime>

namespace ov {
namespace test {

// A broken-down time as the runtime's file times take it (UTC): month 1 to 12.
inline struct tm calendarTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm time {};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

}  // namespace test
}  // namespace ov
