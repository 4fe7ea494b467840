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
class OVLogSink {
 public:
  // Appends to `path` (created readable by the user only: its lines carry the names of
  // the user's files). An empty path or a file that cannot be opened turns logging off.
  static void setFile(const std::string& path);
  // Whether a file is set (lines are written).
  static bool isOn();
  // Writes `line` with one call, so that it lands whole at the end of the file; nothing
  // while logging is off. Never throws.
  static void write(const std::string& line);
  // The calling thread's system-wide id.
  static uint64_t currentThreadId();
};

}  // namespace platform
}  // namespace ov
