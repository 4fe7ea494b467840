#pragma once

#include <cstddef>
#include <string>

#include "runtime/base/OVLog.h"
#include "runtime/tests/support/OVTempDir.h"

namespace ov {
namespace test {

// Sends the process-wide log to `name` in a fresh temporary folder for as long as it
// lives; on destruction the log is switched off before the folder goes away.
// Only one may be alive at a time (the log file is process-wide).
class LogCapture {
 public:
  explicit LogCapture(const std::string& name = "test.ovlog") : _path(_dir.nativeOf(name)) {
    ov::internal::OVLogWin::setFile(_path);
  }
  ~LogCapture() { ov::internal::OVLogWin::setFile(""); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The native path of the log file.
  const std::string& path() const { return _path; }
  // The folder holding the log; tests may put their own files beside it.
  const TempDir& dir() const { return _dir; }
  // What has been logged so far.
  std::string contents() const { return readAll(_path); }
  // How often `needle` occurs in the log (overlapping occurrences count).
  size_t count(const std::string& needle) const {
    const std::string text = contents();
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++found;
    }
    return found;
  }

 private:
  TempDir _dir;
  std::string _path;
};

}  // namespace test
}  // namespace ov
