#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {
namespace desktops {

// The desktop style the user interface runs under, as the resource manager sees
// it. The program may install its own adapter; the runtime's default is named
// "universal".
class OV_API OVIWindowManagerBase {
 public:
  virtual ~OVIWindowManagerBase() = default;
  // The style name, used as a resource sub-folder.
  virtual std::string name() const = 0;
  // Sets the application icon where the platform needs it done by hand.
  virtual void setIcon(const std::string& iconPath) = 0;
};

}  // namespace desktops
}  // namespace platform
}  // namespace ov
