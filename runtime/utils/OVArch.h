#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// A processor architecture, and the one this library was built for. A plain value.
class OV_API OVArch {
 public:
  enum OVArchType : int32_t {
    UNKNOWN = 0,
    X86 = 1,
    X64 = 2,
    ARMV7 = 3,
    ARMV7A = 4,
    ARM64 = 5,
    MIPS = 6,
  };

  // The architecture of the build, from the compiler's target macros.
  static constexpr OVArchType CompiledArch =
#if defined(__x86_64__) || defined(_M_X64)
      X64;
#elif defined(__i386__) || defined(_M_IX86)
      X86;
#elif defined(__aarch64__) || defined(_M_ARM64)
      ARM64;
#elif defined(__ARM_ARCH_7A__)
      ARMV7A;
#elif defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH == 7
      ARMV7;
#elif defined(__mips__)
      MIPS;
#else
      UNKNOWN;
#endif

  OVArch() = default;
  OVArch(OVArchType type) : _type(type) {}  // NOLINT(google-explicit-constructor)
  // The architecture whose text ("x86", "x64", "ARMV7", "ARMV7A", "ARM64", "MIPS") equals
  // `text` exactly; UNKNOWN for any other text.
  explicit OVArch(const std::string& text);

  OVArchType type() const { return _type; }
  // The architecture's text; "UNKNOWN" for a value outside the table.
  std::string toString() const;
  operator std::string() const { return toString(); }  // NOLINT(google-explicit-constructor)

  bool operator==(const OVArch& other) const { return _type == other._type; }
  bool operator!=(const OVArch& other) const { return _type != other._type; }

 private:
  OVArchType _type = UNKNOWN;
};

}  // namespace ov
