/*
 * Formats numbers through fmt and parses them with the C conversion functions. The three parsers
 * share one pattern: clear errno, convert, then reject the text if nothing was read or the range
 * was exceeded, and only then write the output.
 */
#include "runtime/utils/OVNumber.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ov {

std::string OVNumber::to_string(int value) { return fmt::format("{}", value); }

std::string OVNumber::formatHex(int value, int width, bool prefix) {
  // The width covers the digits but not the prefix: 255 with width 4 and prefix gives "0x00ff".
  std::string digits = fmt::format("{:0{}x}", value, width);
  return prefix ? "0x" + digits : digits;
}

// The standard conversions (strtol and friends) with their errors turned into a false
// result, as std::stoi would report them by exception.
bool OVNumber::tryParseInt(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older ERANGE would look like a
  // failure here.
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  // Where long is 64 bits wide, 3000000000 converts without ERANGE, so the int limits are checked
  // as well.
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool OVNumber::tryParseLongLong(const std::string& text, int64_t& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  value = static_cast<int64_t>(parsed);
  return true;
}

bool OVNumber::tryParseDouble(const std::string& text, double& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE) return false;
  value = parsed;
  return true;
}

}  // namespace ov
