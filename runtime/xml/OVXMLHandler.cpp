/*
 * Keeps extractions under their exact paths: find compares the whole path, so a parent or child of
 * a registered element is no hit by itself.
 */
#include "runtime/xml/OVXMLHandler.h"

namespace ov {
namespace xml {

OVXMLHandler::OVXMLHandler() = default;

OVXMLHandler::~OVXMLHandler() = default;

bool OVXMLHandler::find(const std::string& path, Entry& entry) const {
  auto it = extractions.find(path);
  if (it == extractions.end()) return false;
  entry.first = it->first;
  entry.second = it->second;
  return true;
}

void OVXMLHandler::add(const std::string& path,
                       const OVSharedPtr<OVXMLAbstractExtraction>& extraction) {
  extractions[path] = extraction;
}

}  // namespace xml
}  // namespace ov
