#pragma once

#include <cstdint>
#include <string>

namespace ov {
namespace platform {

// The file the log's lines go to, over a descriptor of this system.
//
// The sink owns one descriptor number for the life of the process. It is never
// closed, only pointed at another file (or at /dev/null while logging is off), so a
// thread that took it just before a `setFile` cannot write into a file someone else
// opened under a reused number. `setFile` is called by one thread at a time (the
// program, at start-up); `write` from any thread at any time.
//
// The file has a size bound: once a write takes a regular file set by `setFile` past
// the limit, that file is renamed with ".1" before its extension
// ("log-2024-03-05.ovlog" becomes "log-2024-03-05.1.ovlog", an older ".1" becomes
// ".2", and so on; the oldest past the kept count is removed) and lines go on into a
// new, empty file of the set name. Other paths (a device, a link such as /dev/stderr)
// are never rotated.
class OVLogSink {
 public:
  static constexpr uint64_t kDefaultLimitBytes = 16 * 1024 * 1024;
  static constexpr int kDefaultKeptFiles = 3;

  // Appends to `path` (created readable by the user only: its lines carry the names of
  // the user's files). An empty path or a file that cannot be opened turns logging off.
  static void setFile(const std::string& path);
  // Whether a file is set (lines are written).
  static bool isOn();
  // Writes `line` with one call, so that it lands whole at the end of the file; nothing
  // while logging is off. Never throws.
  static void write(const std::string& line);
  // The size bound of the file and how many rotated files are kept beside it (0: none).
  // Takes effect from the next write.
  static void setRotation(uint64_t limitBytes, int keptFiles);
  // The name of the `index`-th rotated file of `path` (index 1 is the newest).
  static std::string rotatedName(const std::string& path, int index);
  // The calling thread's system-wide id.
  static uint64_t currentThreadId();
};

}  // namespace platform
}  // namespace ov
