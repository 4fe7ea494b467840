#include "platform/PVUserIdentity.h"

#include <unistd.h>

namespace pv {
namespace platform {

unsigned int currentUserId() { return static_cast<unsigned int>(getuid()); }

}  // namespace platform
}  // namespace pv
