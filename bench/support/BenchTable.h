#pragma once
// Shared helpers of the benchmark programs: a steady-clock stopwatch, the process's
// peak resident set size, the load of the machine, a runner that measures a baseline
// command as a process of its own, and the plain table every benchmark prints.

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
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

// Peak resident set size of this process so far (since the last resetPeakRss), in
// MiB: the kernel's high-water mark, or getrusage's where /proc cannot tell.
inline double peakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Starts the peak over from what the process holds now, so that what a bench only
// sets up (a server seeded from memory) is not counted as the peak of what it measures.
inline void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double cpuOf(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The user and system time this process has taken so far, all its threads.
inline double selfCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpuOf(usage);
}

// The user and system time process `pid` has taken so far (its own, not its children's);
// 0 when it cannot be read.
inline double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: the fields are counted after its end.
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The load averages of the machine ("0.52 0.48 0.40"), printed at the start and the
// end of every run: figures taken on a busy machine say so.
inline void printLoad(const char* when) {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  std::printf("load at %s: %s %s %s (1, 5, 15 min)\n", when, one.c_str(), five.c_str(),
              fifteen.c_str());
  std::fflush(stdout);
}

// Runs baseline commands (find, curl...) through a small helper process forked when
// the runner is made, so that each command's peak RSS is its own. A command run
// straight from a large benchmark inherits the benchmark's peak: the kernel keeps the
// high-water mark of the memory a process replaces at exec, and a child spawned from
// the benchmark replaces the benchmark's. Make the runner first thing in main(),
// before the process grows and before it starts threads.
// Not thread-safe: one thread runs commands at a time.
class BaselineRunner {
 public:
  struct Result {
    bool ok = false;        // the command exited with status 0
    double seconds = 0;     // from its start to its end, measured by the helper
    double peakRssMiB = 0;  // the command's own peak resident set size
    double cpuSeconds = 0;  // the command's user and system time
  };

  BaselineRunner() {
    int toHelper[2];
    int fromHelper[2];
    if (::pipe(toHelper) != 0 || ::pipe(fromHelper) != 0) return;
    _pid = ::fork();
    if (_pid == 0) {
      ::close(toHelper[1]);
      ::close(fromHelper[0]);
      serve(toHelper[0], fromHelper[1]);
      ::_exit(0);
    }
    ::close(toHelper[0]);
    ::close(fromHelper[1]);
    _toHelper = toHelper[1];
    _fromHelper = fromHelper[0];
  }
  ~BaselineRunner() {
    if (_pid <= 0) return;
    ::close(_toHelper);
    ::close(_fromHelper);
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  BaselineRunner(const BaselineRunner&) = delete;
  BaselineRunner& operator=(const BaselineRunner&) = delete;

  // Runs `command` with /bin/sh -c; its own output goes where the benchmark's does.
  Result run(const std::string& command) {
    Result result;
    if (_pid <= 0) return result;
    const uint64_t length = command.size();
    if (!writeAll(_toHelper, &length, sizeof length) ||
        !writeAll(_toHelper, command.data(), command.size())) {
      return result;
    }
    Wire wire{};
    if (!readAll(_fromHelper, &wire, sizeof wire)) return result;
    result.ok = wire.ok != 0;
    result.seconds = wire.seconds;
    result.peakRssMiB = static_cast<double>(wire.maxRssKiB) / 1024.0;
    result.cpuSeconds = wire.cpuSeconds;
    return result;
  }

 private:
  struct Wire {
    int32_t ok;
    double seconds;
    int64_t maxRssKiB;
    double cpuSeconds;
  };

  static bool writeAll(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::write(fd, at, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool readAll(int fd, void* data, size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
      ssize_t n = ::read(fd, at, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // The helper's loop: one command at a time, each through /bin/sh, waited for with
  // its resource usage (the shell's and, through it, the command's).
  static void serve(int in, int out) {
    for (;;) {
      uint64_t length = 0;
      if (!readAll(in, &length, sizeof length)) return;
      std::string command(length, '\0');
      if (!readAll(in, &command[0], length)) return;
      Wire wire{};
      const auto start = std::chrono::steady_clock::now();
      const pid_t child = ::fork();
      if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      rusage usage{};
      pid_t waited = -1;
      while ((waited = ::wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
      }
      wire.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      wire.ok = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      wire.maxRssKiB = usage.ru_maxrss;
      wire.cpuSeconds = cpuOf(usage);
      if (!writeAll(out, &wire, sizeof wire)) return;
    }
  }

  pid_t _pid = -1;
  int _toHelper = -1;
  int _fromHelper = -1;
};

inline void printHeader() {
  std::printf("%-52s %14s %14s %9s %10s\n", "operation", "ours", "baseline", "ratio", "peak RSS");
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
  std::printf("%-52s %14s %14s %9s %7.1f MiB\n", operation.c_str(), oursText, baseText, ratioText,
              peakRssMiB());
  std::fflush(stdout);
}

}  // namespace bench
