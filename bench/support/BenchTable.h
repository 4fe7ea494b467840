#pragma once
// Shared helpers of the benchmark programs: a steady-clock stopwatch, the process's
// peak resident set size, and the plain table every benchmark prints.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  double ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }
  double seconds() const { return ms() / 1000.0; }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Peak resident set size of this process so far, in MiB.
inline double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Peak resident set size of the children waited for so far (a baseline run as a
// separate program, e.g. `find` or `curl`), in MiB.
inline double peakChildRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline void printHeader() {
  std::printf("%-52s %14s %14s %9s %10s\n", "operation", "ours", "baseline", "ratio",
              "peak RSS");
}

// One row: `unit` names both figures ("ms", "rows/s", ...). A baseline of 0 means the
// operation has no baseline in this run.
inline void printRow(const std::string& operation, double ours, double baseline,
                     const std::string& unit) {
  char oursText[32];
  char baseText[32];
  char ratioText[16] = "-";
  std::snprintf(oursText, sizeof oursText, "%.3f %s", ours, unit.c_str());
  if (baseline > 0) {
    std::snprintf(baseText, sizeof baseText, "%.3f %s", baseline, unit.c_str());
    std::snprintf(ratioText, sizeof ratioText, "%.2fx", ours / baseline);
  } else {
    std::snprintf(baseText, sizeof baseText, "-");
  }
  std::printf("%-52s %14s %14s %9s %7.1f MiB\n", operation.c_str(), oursText, baseText,
              ratioText, peakRssMiB());
  std::fflush(stdout);
}

}  // namespace bench
