#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/xml/OVXMLAbstractExtraction.h"
#include "runtime/xml/OVXMLHandler.h"

namespace ov {
namespace xml {

// Turns the element and character events of a streaming XML parser into one text
// map per occurrence of a registered element. Element paths are built from local
// names only ("/multistatus/response/href"); namespaces and attributes play no
// part. Register extractions on handler() before the parse, then forward the
// parser's callbacks to start, cdata and end one to one (OVXmlExpatParser does so
// for expat; neon's callbacks have the same shapes).
//
// While a registered element is open, every element closing below it stores its
// trimmed text under its path relative to the registered element; when the
// registered element itself closes, its own text is stored under "" and under its
// absolute path, and its extraction's extract() runs. A registered element nested
// in another one collects for its own extraction in the same way; the outer
// extraction keeps collecting (the inner texts included) and gets its extract()
// when its own element closes.
//
// The text stored for an element is all character data received since the
// previous end tag, so text before a child's start tag counts in the child's
// text. Elements outside every registered element collect nothing.
//
// A document nested deeper than kMaxDepth elements is refused: start() throws
// OVSyntaxException. A server's reply needs a few dozen levels at most, and the depth
// bounds the memory and time that the paths of one document can take.
//
// Not thread-safe: one object serves one parse on one thread.
class OV_API OVXmlSAX {
 public:
  // Empty, with a new handler that has no extractions.
  OVXmlSAX();
  OVXmlSAX(const OVXmlSAX&) = delete;
  OVXmlSAX& operator=(const OVXmlSAX&) = delete;
  virtual ~OVXmlSAX();

  // The deepest nesting of elements accepted.
  static constexpr size_t kMaxDepth = 256;

  // Start-element event. `nspace` and `attributes` are ignored. Returns 1 (accept).
  // Throws OVNullPointerException (code 0) for a registered extraction without an
  // extractor, OVSyntaxException (code 0) for an element nested deeper than kMaxDepth.
  int start(const char* nspace, const char* name, const char** attributes);
  // Character data; appends `length` bytes. Returns 0.
  int cdata(const char* data, size_t length);
  // End-element event for the innermost open element; the arguments are ignored.
  // Returns 0. Exceptions from an extraction's extract() pass through.
  int end(const char* nspace, const char* name);

  // The handler to register extractions on.
  const OVSharedPtr<OVXMLHandler>& handler() const { return _handler; }

 private:
  // Drops the innermost open element from the path.
  void closePath();

  struct Active {
    std::string path;
    OVSharedPtr<OVXMLAbstractExtraction> extraction;
  };

  // The absolute path of the innermost open element; _lengths holds, per open element,
  // the length of its parent's path, so closing one cuts the text back in place.
  std::string _path;
  std::vector<size_t> _lengths;
  std::ostringstream _text;
  OVSharedPtr<OVXMLHandler> _handler;
  // The registered elements open right now, innermost last.
  std::vector<Active> _active;
};

}  // namespace xml
}  // namespace ov
