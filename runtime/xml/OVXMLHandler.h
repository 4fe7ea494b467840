#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/xml/OVXMLAbstractExtraction.h"
#include "runtime/xml/OVXMLExtraction.h"
#include "runtime/xml/OVXMLExtractor.h"

namespace ov {
namespace xml {

// The extractions registered for a parse, by absolute element path
// ("/multistatus/response"). Filled before the parse, read by the SAX front end.
class OV_API OVXMLHandler {
 public:
  using Entry = std::pair<std::string, OVSharedPtr<OVXMLAbstractExtraction>>;

  OVXMLHandler();
  virtual ~OVXMLHandler();

  // Looks `path` up; on a hit copies the path and the extraction into `entry` and
  // returns true, otherwise returns false and leaves `entry` alone.
  bool find(const std::string& path, Entry& entry) const;

  // Registers `extraction` for `path`, replacing an earlier registration.
  void add(const std::string& path, const OVSharedPtr<OVXMLAbstractExtraction>& extraction);

  // Empties `target` and registers an extraction filling it, with a fresh
  // OVXMLExtractor, for `path`. `target` must outlive the parse. A std::vector
  // target gets one element per occurrence of the element.
  template <class T>
  void addExtraction(const std::string& path, T& target) {
    target = T();
    OVSharedPtr<OVXMLAbstractExtractor> extractor(new OVXMLExtractor());
    add(path, OVSharedPtr<OVXMLAbstractExtraction>(new OVXMLExtraction<T>(target, extractor)));
  }

  std::map<std::string, OVSharedPtr<OVXMLAbstractExtraction>> extractions;
};

}  // namespace xml
}  // namespace ov
