#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/xml/OVXmlSAX.h"

struct XML_ParserStruct;

namespace ov {
namespace xml {

// Feeds an OVXmlSAX from expat, with namespace processing on so that the SAX sees
// local names. The document may arrive in pieces.
//
// Not thread-safe: one parse on one thread. The SAX must outlive the parser.
class OV_API OVXmlExpatParser {
 public:
  explicit OVXmlExpatParser(OVXmlSAX& sax);
  OVXmlExpatParser(const OVXmlExpatParser&) = delete;
  OVXmlExpatParser& operator=(const OVXmlExpatParser&) = delete;
  ~OVXmlExpatParser();

  // Parses the next piece; `final` marks the last one. Malformed XML throws
  // OVSyntaxException ("XML error at line {0}, column {1}: {2}", code 0); an
  // exception raised by the SAX or an extraction stops the parse and is rethrown
  // here. After a failure every further call throws again.
  void parse(const char* data, size_t size, bool final);
  void parse(const std::string& data, bool final) { parse(data.data(), data.size(), final); }

 private:
  static void onStart(void* userData, const char* name, const char** attributes);
  static void onEnd(void* userData, const char* name);
  static void onText(void* userData, const char* data, int length);
  void fail(std::exception_ptr error);

  OVXmlSAX& _sax;
  XML_ParserStruct* _handle;
  std::exception_ptr _error;
};

}  // namespace xml
}  // namespace ov
