#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/xml/OVXMLAbstractExtractor.h"

namespace ov {
namespace xml {

// Turns the texts of one occurrence of a registered element into a target value.
// The SAX front end clears the extractor when the element opens, fills it while
// the element is open and calls extract() when it closes.
class OV_API OVXMLAbstractExtraction {
 public:
  explicit OVXMLAbstractExtraction(OVSharedPtr<OVXMLAbstractExtractor> extractor);
  OVXMLAbstractExtraction(const OVXMLAbstractExtraction&) = delete;
  OVXMLAbstractExtraction& operator=(const OVXMLAbstractExtraction&) = delete;
  virtual ~OVXMLAbstractExtraction();

  // Builds one target value from the extractor's texts (for a list target, appends
  // an element and fills it). `text` is unused by the SAX front end, which passes
  // it empty. Returns 1.
  virtual int extract(const std::string& text) = 0;

  // The extractor; may be empty only for an extraction built without one.
  const OVSharedPtr<OVXMLAbstractExtractor>& extractor() const { return _extractor; }

 protected:
  OVSharedPtr<OVXMLAbstractExtractor> _extractor;
};

}  // namespace xml
}  // namespace ov
