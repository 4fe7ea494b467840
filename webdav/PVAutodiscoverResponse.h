#pragma once

#include <string>
#include <vector>

#include "runtime/base/OVErrorType.h"
#include "runtime/base/OVExport.h"
#include "runtime/utils/OVURI.h"
#include "runtime/utils/OVVersion.h"
#include "runtime/xml/OVXMLExtraction.h"
#include "runtime/xml/OVXmlSAX.h"

namespace pv {

// One Protocol element of an autodiscover answer. A missing child leaves the empty text
// or the empty URI.
struct OV_API PVAccountProtocol {
  std::string type;
  ov::OVURI server;
};

// What an autodiscover answer says: its protocols in document order and its error
// (status 0 for none).
struct OV_API AutodiscoverResponse {
  std::vector<PVAccountProtocol> protocols;
  ov::OVErrorType error;

  // Registers on `sax` the readings of "/Autodiscover/Response/Error" into `error` and
  // of every "/Autodiscover/Response/Account/Protocol" into `protocols` (emptied).
  // `this` must outlive the parse.
  void addAutodiscoverReadings(ov::xml::OVXmlSAX& sax);
  // Registers the Error reading and "/Autodiscover/Response/Version", read into
  // `version` with OVVersion::FormatVersionArch. Both must outlive the parse.
  void addVersionReadings(ov::xml::OVXmlSAX& sax, ov::OVVersion& version);

  // "scheme://host[:port]" of the first protocol whose type is exactly "DAV"; a port is
  // kept unless it is the scheme's own. Empty when there is none.
  std::string davServer() const;
};

}  // namespace pv

namespace ov {
namespace xml {

template <>
struct OV_API OVXMLExtractionTraits<ov::OVErrorType> {
  static void fill(const OVXMLAbstractExtractor& texts, ov::OVErrorType& target);
};

template <>
struct OV_API OVXMLExtractionTraits<pv::PVAccountProtocol> {
  static void fill(const OVXMLAbstractExtractor& texts, pv::PVAccountProtocol& target);
};

template <>
struct OV_API OVXMLExtractionTraits<ov::OVVersion> {
  static void fill(const OVXMLAbstractExtractor& texts, ov::OVVersion& target);
};

}  // namespace xml
}  // namespace ov
