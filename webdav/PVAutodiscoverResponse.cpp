#include "webdav/PVAutodiscoverResponse.h"

#include <cstdint>

#include "runtime/base/OVException.h"
#include "runtime/utils/OVString.h"
#include "runtime/xml/OVXMLHandler.h"

namespace pv {

void AutodiscoverResponse::addAutodiscoverReadings(ov::xml::OVXmlSAX& sax) {
  sax.handler()->addExtraction("/Autodiscover/Response/Error", error);
  sax.handler()->addExtraction("/Autodiscover/Response/Account/Protocol", protocols);
}

void AutodiscoverResponse::addVersionReadings(ov::xml::OVXmlSAX& sax, ov::OVVersion& version) {
  sax.handler()->addExtraction("/Autodiscover/Response/Error", error);
  sax.handler()->addExtraction("/Autodiscover/Response/Version", version);
}

std::string AutodiscoverResponse::davServer() const {
  for (const auto& protocol : protocols) {
    if (protocol.type != "DAV") continue;
    ov::OVURI server = protocol.server;
    // Only an http or https address with a host names a WebDAV server; anything else
    // ("", "dav.example.org", "file:///...") would come out as a bogus address.
    std::string scheme = server.getScheme();
    ov::OVString::toLowerAsciiInPlace(scheme);
    if ((scheme != "https" && scheme != "http") || server.getHost().empty()) return "";
    server.setUserInfo("");
    return scheme + "://" + server.getAuthority();
  }
  return "";
}

}  // namespace pv

namespace ov {
namespace xml {
namespace {
constexpr size_t kVersionTextLimit = 256;
}  // namespace

void OVXMLExtractionTraits<ov::OVErrorType>::fill(const OVXMLAbstractExtractor& texts,
                                                  ov::OVErrorType& target) {
  int32_t status = 0;
  std::string message;
  texts.get("/Status", status);
  texts.get("/Message", message);
  target = ov::OVErrorType(status, message);
}

void OVXMLExtractionTraits<pv::PVAccountProtocol>::fill(const OVXMLAbstractExtractor& texts,
                                                        pv::PVAccountProtocol& target) {
  texts.get("/Type", target.type);
  // A Server text that is no URI leaves the empty URI; the parse goes on.
  try {
    texts.get("/Server", target.server);
  } catch (const ov::OVException&) {
    target.server = ov::OVURI();
  }
}

void OVXMLExtractionTraits<ov::OVVersion>::fill(const OVXMLAbstractExtractor& texts,
                                                ov::OVVersion& target) {
  std::string text;
  texts.get("", text);
  // A version is short: the pattern is tried on the first characters of the trimmed
  // text only, since the regular expression's trailing ".*" backtracks once per
  // character on the stack and an endless line from the server would exhaust it.
  const size_t first = text.find_first_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, kVersionTextLimit);
  target.assign(text, ov::OVVersion::FormatVersionArch);  // no match leaves 0.0.0
}

}  // namespace xml
}  // namespace ov
