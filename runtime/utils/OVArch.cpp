/*
 * Converts architectures to text and back through one table indexed by enum value, so the names
 * must stay in OVArchType order.
 */
#include "runtime/utils/OVArch.h"

namespace ov {
namespace {

const char* const kArchNames[] = {"UNKNOWN", "x86", "x64", "ARMV7", "ARMV7A", "ARM64", "MIPS"};
constexpr int kArchCount = static_cast<int>(sizeof kArchNames / sizeof kArchNames[0]);

}  // namespace

OVArch::OVArch(const std::string& text) {
  // Starts at 1 because unmatched text, "UNKNOWN" included, already leaves _type at UNKNOWN.
  for (int i = 1; i < kArchCount; ++i) {
    if (text == kArchNames[i]) {
      _type = static_cast<OVArchType>(i);
      return;
    }
  }
}

std::string OVArch::toString() const {
  const int index = static_cast<int>(_type);
  return (index > 0 && index < kArchCount) ? kArchNames[index] : kArchNames[0];
}

}  // namespace ov
