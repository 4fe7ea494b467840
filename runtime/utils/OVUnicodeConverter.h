#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// Conversions between the UTF-8 text kept inside the system and the UTF-16 text of the
// platform interfaces. Nothing throws; all functions are reentrant.
//
// UTF-8 input is decoded strictly (RFC 3629): each invalid or truncated sequence
// becomes the unit FFFF, and decoding resumes at the first byte that cannot continue
// the sequence. In UTF-16 input each unpaired surrogate, high or low, becomes "?", and
// decoding resumes at the next unit (never valid UTF-8 for a surrogate alone).
struct OV_API OVUnicodeConverter {
  // Clears `utf16` and fills it with the conversion of `utf8`.
  static void convert(const std::string& utf8, std::u16string& utf16);
  // As above; a null or empty C string gives an empty output.
  static void convert(const char* utf8, std::u16string& utf16);
  // Clears `utf8` and fills it with the conversion of `utf16`. Returns the number of
  // undecodable sequences replaced by "?".
  static int convert(const std::u16string& utf16, std::string& utf8);
  // As above, up to the terminating zero unit; a null pointer gives an empty output.
  static int convert(const char16_t* utf16, std::string& utf8);

  // Value-returning forms of the above.
  static std::u16string toUTF16(const std::string& utf8);
  static std::string toUTF8(const std::u16string& utf16);
};

}  // namespace ov
