#pragma once

#include <cerrno>
#include <string>
#include <utility>

#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// Reports the entry at `path` changed (to a mount over its folder) when the call that
// changes it ends, whatever its outcome; errno is kept. Lives on the stack of the
// placeholder layer's operations that change an entry through the real files.
class OVCfReportChange {
 public:
  // With `content` false, the bytes programs read from the entry stay as they were (a
  // fetch marked or completed it): what the kernel holds of them is kept. Dropping it
  // would wait for the reads under way, which may wait for the very fetch that reports.
  explicit OVCfReportChange(std::string path, bool content = true)
      : _path(std::move(path)), _content(content) {}
  ~OVCfReportChange() {
    const int saved = errno;
    try {
      ov::platform::fs::OVNativePath::changed(_path, _content);
    } catch (...) {
      OV_LOG_IGNORED(OV_LOG_INFO, "reporting a change");
    }
    errno = saved;
  }
  OVCfReportChange(const OVCfReportChange&) = delete;
  OVCfReportChange& operator=(const OVCfReportChange&) = delete;

 private:
  std::string _path;
  bool _content;
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
