#include "runtime/utils/OVVersion.h"

#include <fmt/format.h>

#include <regex>

#include "runtime/utils/OVNumber.h"

namespace ov {

const char* const OVVersion::FormatVersionArch = "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2}).*";
const char* const OVVersion::FormatVersion = "([0-9]{1,2}).([0-9]{1,2}).([0-9]{1,2})";

OVVersion::OVVersion(int32_t major, int32_t minor, int32_t patch)
    : _major(major), _minor(minor), _patch(patch) {}

OVVersion::OVVersion(const std::string& text, const std::string& pattern) { assign(text, pattern); }

namespace {

// `pattern` without a trailing ".*". That tail only stretches a match to the end of
// its line: it changes neither whether the pattern matches nor what its groups take.
// The standard engine, though, recurses once per character it takes there, and a long
// line after the version (a server's reply) would exhaust the stack. Patterns with
// alternatives are left as they are.
std::string withoutTrailingAnyText(std::string pattern) {
  if (pattern.find('|') != std::string::npos) return pattern;
  while (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    size_t backslashes = 0;
    for (size_t i = pattern.size() - 2; i > 0 && pattern[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 != 0) break;  // "\.*" stands for any number of dots
    pattern.resize(pattern.size() - 2);
  }
  return pattern;
}

}  // namespace

void OVVersion::assign(const std::string& text, const std::string& pattern) {
  const std::regex expression(withoutTrailingAnyText(pattern));
  std::smatch match;
  if (!std::regex_search(text, match, expression)) return;
  int32_t* const fields[] = {&_major, &_minor, &_patch};
  for (size_t group = 1; group <= 3 && group < match.size(); ++group) {
    if (!match[group].matched) continue;
    int value = 0;
    if (OVNumber::tryParseInt(match[group].str(), value)) *fields[group - 1] = value;
  }
}

int OVVersion::compare(const OVVersion& other) const {
  if (_major != other._major) return _major < other._major ? -1 : 1;
  if (_minor != other._minor) return _minor < other._minor ? -1 : 1;
  if (_patch != other._patch) return _patch < other._patch ? -1 : 1;
  return 0;
}

std::string OVVersion::toString(const std::string& pattern) const {
  return fmt::format(fmt::runtime(pattern), _major, _minor, _patch);
}

uint32_t OVVersion::toNumber() const {
  return ((static_cast<uint32_t>(_major) & 0xFF) << 16) |
         ((static_cast<uint32_t>(_minor) & 0xFF) << 8) | (static_cast<uint32_t>(_patch) & 0xFF);
}

}  // namespace ov
