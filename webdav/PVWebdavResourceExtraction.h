#pragma once

#include "runtime/xml/OVXMLAbstractExtractor.h"
#include "runtime/xml/OVXMLExtraction.h"
#include "webdav/PVWebdavResource.h"

// One entry of a PROPFIND answer read by our own XML reader.
struct PVWebdavListedResource {
  PVWebdavResource resource;
};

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

// Fills a resource from one DAV:response element of a PROPFIND multistatus: what a
// SEARCH response gives (above), the entity tag without its quotes, getlastmodified,
// getcontenttype, filehash and filepublicurl as received, and the size from
// getcontentlength (0 unless it is a decimal number); a missing property keeps the
// default record's value. The records match those neon's PROPFIND reader makes.
template <>
struct OV_API OVXMLExtractionTraits<PVWebdavListedResource> {
  static void fill(const OVXMLAbstractExtractor& texts, PVWebdavListedResource& target);
};

}  // namespace xml
}  // namespace ov
