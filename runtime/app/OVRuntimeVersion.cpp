/*
 * Derives the number and the text from one constant, so they cannot disagree; 1.0.1 packs to 65536
 * + 0 + 1 = 65537, the number logged.
 */
#include "runtime/app/OVRuntimeVersion.h"

#include "runtime/base/OVLog.h"
#include "runtime/utils/OVVersion.h"

namespace ov {
namespace {

const OVVersion& runtimeVersion() {
  static const OVVersion value(1, 0, 1);
  return value;
}

}  // namespace

int32_t version() { return static_cast<int32_t>(runtimeVersion().toNumber()); }

std::string versionString() {
  internal::logFormatted("Orvane v. {0}\n", version(), __FILE__, __LINE__);
  return runtimeVersion().toString("{0}.{1}.{2}");
}

}  // namespace ov
