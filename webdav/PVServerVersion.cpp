/*
 * Turns dotted version texts into vectors of numbers and compares those, the first differing field
 * deciding.
 */
#include "webdav/PVServerVersion.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

const char* const PVJsonProtocolVersion = "14.3.0";

namespace {

// The numeric fields of a dotted version; empty when the first field has no digit.
std::vector<uint64_t> versionFields(const std::string& text) {
  std::vector<uint64_t> fields;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('.', at);
    if (end == std::string::npos) end = text.size();
    uint64_t value = 0;
    size_t digits = 0;
    for (size_t i = at; i < end && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      // Near the top of the range further digits are counted but no longer added, so the value
      // cannot wrap round to a small one.
      if (value < UINT64_MAX / 10 - 9) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      ++digits;
    }
    if (digits == 0 && fields.empty()) return {};
    fields.push_back(value);
    at = end + 1;
  }
  return fields;
}

}  // namespace

bool PVIsVersionBefore(const std::string& version, const std::string& reference) {
  std::vector<uint64_t> ours = versionFields(version);
  if (ours.empty()) return true;
  std::vector<uint64_t> theirs = versionFields(reference);
  const size_t count = std::max(ours.size(), theirs.size());
  // Vector comparison puts a prefix first, so without the padding {14, 3} would come before {14,
  // 3, 0}.
  ours.resize(count, 0);
  theirs.resize(count, 0);
  return ours < theirs;
}
