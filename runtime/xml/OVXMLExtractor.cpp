/*
 * Keeps the texts of one element occurrence in a sorted map and reads them back as typed values.
 * The get overloads share find, and assign the value only after it has found a text. Repeated
 * paths depend on the way in: store keeps the first text, set the latest.
 */
#include "runtime/xml/OVXMLExtractor.h"

#include <charconv>

#include "runtime/utils/OVURI.h"

namespace ov {
namespace xml {
namespace {

// The whole text must be the number: "12px", " 12", "+12", an empty text and a value too large for
// the type all give 0, as does "-5" for an unsigned type.
template <class Number>
Number parseDecimal(const std::string& text) {
  Number value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto result = std::from_chars(first, last, value, 10);
  if (result.ec != std::errc() || result.ptr != last) return 0;
  return value;
}

}  // namespace

OVXMLAbstractExtractor::~OVXMLAbstractExtractor() = default;

OVXMLExtractor::OVXMLExtractor() = default;

OVXMLExtractor::~OVXMLExtractor() = default;

const std::string* OVXMLExtractor::find(const std::string& path) const {
  auto it = _values.find(path);
  return it == _values.end() ? nullptr : &it->second;
}

bool OVXMLExtractor::getTree(const std::string& prefix,
                             std::map<std::string, std::string>& tree) const {
  // Starts behind the prefix itself, so its own text is left out. Paths sharing a prefix are
  // neighbours in the map, hence the first mismatch ends the search.
  for (auto it = _values.upper_bound(prefix); it != _values.end(); ++it) {
    const std::string& path = it->first;
    if (path.compare(0, prefix.size(), prefix) != 0) break;
    // Siblings must be skipped without stopping: for "/a", the path "/a-b" sorts before "/a/b",
    // which is added as "/b".
    if (path.size() > prefix.size() && path[prefix.size()] == '/') {
      tree[path.substr(prefix.size())] = it->second;
    }
  }
  return true;
}

bool OVXMLExtractor::get(const std::string& path, OVURI& value) const {
  const std::string* text = find(path);
  if (!text) return false;
  value = *text;
  return true;
}

bool OVXMLExtractor::get(const std::string& path, uint64_t& value) const {
  const std::string* text = find(path);
  if (!text) return false;
  value = parseDecimal<uint64_t>(*text);
  return true;
}

bool OVXMLExtractor::get(const std::string& path, int32_t& value) const {
  const std::string* text = find(path);
  if (!text) return false;
  value = parseDecimal<int32_t>(*text);
  return true;
}

bool OVXMLExtractor::get(const std::string& path, int64_t& value) const {
  const std::string* text = find(path);
  if (!text) return false;
  value = parseDecimal<int64_t>(*text);
  return true;
}

bool OVXMLExtractor::get(const std::string& path, bool& value) const {
  const std::string* text = find(path);
  if (!text) return false;
  // The comparison is exact, so "TRUE" or " true" reads as false.
  value = *text == "1" || *text == "true";
  return true;
}

bool OVXMLExtractor::get(const std::string& path, std::string& value) const {
  const std::string* text = find(path);
  if (!text) return false;
  value = *text;
  return true;
}

bool OVXMLExtractor::has(const std::string& path) const { return find(path) != nullptr; }

void OVXMLExtractor::store(const std::string& path, const std::string& text) {
  // emplace leaves an existing entry as it is, which makes the first text stay.
  _values.emplace(path, text);
}

void OVXMLExtractor::set(const std::string& path, const std::string& text) { _values[path] = text; }

void OVXMLExtractor::clear() { _values.clear(); }

}  // namespace xml
}  // namespace ov
