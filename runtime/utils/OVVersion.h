#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/utils/OVArch.h"

namespace ov {

// A three-part version number read out of text with a regular expression, compared
// field by field and printed with a {fmt} pattern. A plain value.
class OV_API OVVersion {
 public:
  // Reads the server's version: "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2}).*". The dots are
  // regular-expression wildcards, so any character separates the numbers.
  static const char* const FormatVersionArch;
  // The same without the trailing ".*"; used for the settings file's version.
  static const char* const FormatVersion;

  OVVersion() = default;
  OVVersion(int32_t major, int32_t minor, int32_t patch);
  // 0.0.0, then assign(text, pattern).
  OVVersion(const std::string& text, const std::string& pattern);

  // Searches `text` for the first match of `pattern` (ECMAScript grammar) and takes
  // capture groups 1 to 3 as major, minor and patch. Without a match nothing changes; a
  // group that did not match or is not a number leaves its field unchanged. An invalid
  // pattern throws std::regex_error.
  void assign(const std::string& text, const std::string& pattern);

  // -1, 0 or 1 comparing major, then minor, then patch; the architecture does not count.
  int compare(const OVVersion& other) const;
  bool operator==(const OVVersion& other) const { return compare(other) == 0; }
  bool operator!=(const OVVersion& other) const { return compare(other) != 0; }
  bool operator<(const OVVersion& other) const { return compare(other) < 0; }
  bool operator<=(const OVVersion& other) const { return compare(other) <= 0; }
  bool operator>(const OVVersion& other) const { return compare(other) > 0; }
  bool operator>=(const OVVersion& other) const { return compare(other) >= 0; }

  // `pattern` formatted with {0} = major, {1} = minor, {2} = patch ("{0}.{1}.{2}").
  // Throws fmt::format_error for a pattern that does not fit.
  std::string toString(const std::string& pattern) const;
  // The low eight bits of major, minor and patch in bits 16-23, 8-15 and 0-7.
  uint32_t toNumber() const;

  int32_t getMajor() const { return _major; }
  int32_t getMinor() const { return _minor; }
  int32_t getPatch() const { return _patch; }
  const OVArch& arch() const { return _arch; }

 private:
  int32_t _major = 0;
  int32_t _minor = 0;
  int32_t _patch = 0;
  OVArch _arch;
};

}  // namespace ov
