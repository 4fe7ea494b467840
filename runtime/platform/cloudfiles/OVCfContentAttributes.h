#pragma once

namespace ov {
namespace platform {
namespace cloudfiles {

// Keeps the file attributes that tell the rest of the runtime whether a placeholder's
// content is on the disk (recall-on-data-access and offline) in step with the
// cloud-filter state, so that file sizes and attribute tests read as on the platform.
class OVCfContentAttributes {
 public:
  OVCfContentAttributes() = delete;
  // Sets (absent true) or clears both attributes on the open file `fd`; true on success.
  static bool setContentAbsent(int fd, bool absent);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
