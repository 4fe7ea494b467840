#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

class OVURI;

namespace xml {

// The texts gathered for one occurrence of a registered XML element, keyed by
// element path relative to that element ("" for the element itself, "/href" for
// an href child, "/propstat/prop/displayname" further down). Extractions read it
// to fill their targets; the SAX front end fills it.
//
// Not thread-safe: one parse on one thread uses it.
class OV_API OVXMLAbstractExtractor {
 public:
  virtual ~OVXMLAbstractExtractor();

  // Adds to `tree` every stored path below `prefix` ("/a" covers "/a/b", not
  // "/ab"), taken relative to it, with its text. Always true.
  virtual bool getTree(const std::string& prefix,
                       std::map<std::string, std::string>& tree) const = 0;
  // The typed reads: false, with `value` untouched, when `path` has no text.
  // Otherwise true; a number that is not entirely decimal reads as 0, a bool is
  // true for "1" or "true" and false for anything else, and a URI is parsed by
  // assignment (a malformed one throws OVSyntaxException).
  virtual bool get(const std::string& path, OVURI& value) const = 0;
  virtual bool get(const std::string& path, uint64_t& value) const = 0;
  virtual bool get(const std::string& path, int32_t& value) const = 0;
  virtual bool get(const std::string& path, int64_t& value) const = 0;
  virtual bool get(const std::string& path, bool& value) const = 0;
  virtual bool get(const std::string& path, std::string& value) const = 0;
  // True when `path` has a text (possibly empty).
  virtual bool has(const std::string& path) const = 0;
  // Stores `text` under `path` unless the path already has one: the first text
  // stays until clear(). The SAX front end stores through this.
  virtual void store(const std::string& path, const std::string& text) = 0;
  // Stores or replaces the text of `path`.
  virtual void set(const std::string& path, const std::string& text) = 0;
  // Forgets every text.
  virtual void clear() = 0;
};

}  // namespace xml
}  // namespace ov
