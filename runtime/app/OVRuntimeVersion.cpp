#include "runtime/app/OVRuntimeVersion.h"

#include "runtime/base/OVLog.h"

namespace ov {
namespace {

constexpr int32_t kMajor = 1;
constexpr int32_t kMinor = 0;
constexpr int32_t kPatch = 1;

}  // namespace

int32_t version() { return (kMajor << 16) | (kMinor << 8) | kPatch; }

std::string versionString() {
  internal::logFormatted("Orvane v. {0}\n", version(), __FILE__, __LINE__);
  return std::to_string(kMajor) + "." + std::to_string(kMinor) + "." + std::to_string(kPatch);
}

}  // namespace ov
