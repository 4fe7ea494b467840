#pragma once

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {
namespace desktops {

// A crash reporter the program may install through OVDesktops::setCrashManager. The
// system itself installs none.
class OV_API OVICrashManager {
 public:
  virtual ~OVICrashManager() = default;
  // Writes a crash dump of the process and sends it.
  virtual void createMinidumpAndSend() = 0;
};

}  // namespace desktops
}  // namespace platform
}  // namespace ov
