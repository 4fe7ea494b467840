#include "runtime/platform/cloudfiles/OVCfContentAttributes.h"

namespace ov {
namespace platform {
namespace cloudfiles {

bool OVCfContentAttributes::setContentAbsent(int /*fd*/, bool /*absent*/) { return true; }

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
