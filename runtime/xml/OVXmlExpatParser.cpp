#include "runtime/xml/OVXmlExpatParser.h"

#include <expat.h>
#include <fmt/format.h>

#include <climits>
#include <new>
#include <string>

#include "runtime/base/OVException.h"

namespace ov {
namespace xml {
namespace {

// Expat joins a namespace URI and a local name with this character. A namespace
// URI cannot contain a raw line feed after attribute normalisation.
constexpr char kNamespaceSeparator = '\n';

// Splits expat's "uri\nlocal" (or plain "local") into its two halves.
void splitName(const char* qualified, std::string& nspace, std::string& local) {
  std::string name(qualified ? qualified : "");
  size_t separator = name.rfind(kNamespaceSeparator);
  if (separator == std::string::npos) {
    nspace.clear();
    local = name;
  } else {
    nspace = name.substr(0, separator);
    local = name.substr(separator + 1);
  }
}

}  // namespace

OVXmlExpatParser::OVXmlExpatParser(OVXmlSAX& sax)
    : _sax(sax), _handle(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {
  if (!_handle) throw std::bad_alloc();
  XML_SetUserData(_handle, this);
  XML_SetElementHandler(_handle, &OVXmlExpatParser::onStart, &OVXmlExpatParser::onEnd);
  XML_SetCharacterDataHandler(_handle, &OVXmlExpatParser::onText);
}

OVXmlExpatParser::~OVXmlExpatParser() { XML_ParserFree(_handle); }

void OVXmlExpatParser::parse(const char* data, size_t size, bool final) {
  if (_error) std::rethrow_exception(_error);
  XML_Parser handle = _handle;
  // Expat takes int lengths: hand over large pieces in slices.
  do {
    const size_t slice = size > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : size;
    const bool last = final && slice == size;
    if (XML_Parse(handle, data, static_cast<int>(slice), last ? 1 : 0) == XML_STATUS_ERROR) {
      if (!_error) {
        _error = std::make_exception_ptr(OVSyntaxException(
            fmt::format("XML error at line {0}, column {1}: {2}", XML_GetCurrentLineNumber(handle),
                        XML_GetCurrentColumnNumber(handle),
                        XML_ErrorString(XML_GetErrorCode(handle))),
            0));
      }
      std::rethrow_exception(_error);
    }
    data += slice;
    size -= slice;
  } while (size > 0);
}

void OVXmlExpatParser::fail(std::exception_ptr error) {
  // Nothing may be thrown through expat: keep the error and stop the parser, which
  // makes XML_Parse return an error that parse() turns back into this exception.
  if (!_error) _error = error;
  XML_StopParser(_handle, XML_FALSE);
}

void OVXmlExpatParser::onStart(void* userData, const char* name, const char** attributes) {
  auto* self = static_cast<OVXmlExpatParser*>(userData);
  try {
    std::string nspace;
    std::string local;
    splitName(name, nspace, local);
    self->_sax.start(nspace.c_str(), local.c_str(), attributes);
  } catch (...) {
    self->fail(std::current_exception());
  }
}

void OVXmlExpatParser::onEnd(void* userData, const char* name) {
  auto* self = static_cast<OVXmlExpatParser*>(userData);
  try {
    std::string nspace;
    std::string local;
    splitName(name, nspace, local);
    self->_sax.end(nspace.c_str(), local.c_str());
  } catch (...) {
    self->fail(std::current_exception());
  }
}

void OVXmlExpatParser::onText(void* userData, const char* data, int length) {
  auto* self = static_cast<OVXmlExpatParser*>(userData);
  try {
    self->_sax.cdata(data, length > 0 ? static_cast<size_t>(length) : 0);
  } catch (...) {
    self->fail(std::current_exception());
  }
}

}  // namespace xml
}  // namespace ov
