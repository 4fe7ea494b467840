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
  explicit OVCfReportChange(std::string path) : _path(std::move(path)) {}
  ~OVCfReportChange() {
    const int saved = errno;
    try {
      ov::platform::fs::OVNativePath::changed(_path);
    } catch (...) {
      OV_LOG_IGNORED(OV_LOG_INFO, "reporting a change");
    }
    errno = saved;
  }
  OVCfReportChange(const OVCfReportChange&) = delete;
  OVCfReportChange& operator=(const OVCfReportChange&) = delete;

 private:
  std::string _path;
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
