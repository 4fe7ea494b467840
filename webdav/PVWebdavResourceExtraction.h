#pragma once

#include "runtime/xml/OVXMLAbstractExtractor.h"
#include "runtime/xml/OVXMLExtraction.h"
#include "webdav/PVWebdavResource.h"

namespace ov {
namespace xml {

// Fills a resource from one DAV:response element of a SEARCH multistatus, as the SAX
// front end gathered it (paths relative to the response element, namespaces dropped):
// href, collectionid, collectionowner, displayname and getetag (quotes kept) as
// received; the resource type written as "<name>...</name>" for each child element of
// DAV:resourcetype, siblings in byte order ("<collection></collection>"); path as the
// href percent-decoded. Other fields keep the default record's values.
template <>
struct OV_API OVXMLExtractionTraits<PVWebdavResource> {
  static void fill(const OVXMLAbstractExtractor& texts, PVWebdavResource& target);
};

}  // namespace xml
}  // namespace ov
