/*
 * Holds the extractor for concrete extractions, which read their texts from it in extract().
 */
#include "runtime/xml/OVXMLAbstractExtraction.h"

namespace ov {
namespace xml {

OVXMLAbstractExtraction::OVXMLAbstractExtraction(OVSharedPtr<OVXMLAbstractExtractor> extractor)
    : _extractor(extractor) {}

OVXMLAbstractExtraction::~OVXMLAbstractExtraction() = default;

}  // namespace xml
}  // namespace ov
