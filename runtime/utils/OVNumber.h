#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// Number formatting and parsing shared by the libraries. The parse functions report
// failure by their result instead of throwing, and write the output only on success.
// All functions are reentrant.
struct OV_API OVNumber {
  // The decimal text of `value`.
  static std::string to_string(int value);
  // "0x" when `prefix` is set, then `value` in lower-case hexadecimal, zero-padded to at
  // least `width` characters (a negative value is "-" and the digits of its magnitude,
  // the sign counting in the width). A negative width throws fmt::format_error.
  static std::string formatHex(int value, int width, bool prefix);

  // Skips leading white space, reads an optional sign and decimal digits, ignores what
  // follows them ("12abc" gives 12). False when no digit is read or the value does not
  // fit; `value` is left unchanged then.
  static bool tryParseInt(const std::string& text, int& value);
  static bool tryParseLongLong(const std::string& text, int64_t& value);
  // As above for the decimal and hexadecimal floating-point forms, "inf" and "nan";
  // false on a range error (overflow or underflow of the conversion).
  static bool tryParseDouble(const std::string& text, double& value);
};

}  // namespace ov
