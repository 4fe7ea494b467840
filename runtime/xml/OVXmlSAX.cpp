/*
 * Keeps one path string and one text buffer for the whole parse. start() lengthens the path and
 * may activate an extraction, cdata() fills the buffer, and end() hands the trimmed text to the
 * active extractions, then shortens the path and empties the buffer. Each end() must therefore
 * match an earlier start().
 */
#include "runtime/xml/OVXmlSAX.h"

#include <cctype>

#include "runtime/base/OVException.h"
#include "runtime/utils/OVString.h"

namespace ov {
namespace xml {
namespace {

// White space as the C library classifies it, removed at both ends.
std::string trimmed(std::string text) {
  return OVString::trim(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

// `path` without its longest common prefix with `base`.
std::string relativePath(const std::string& path, const std::string& base) {
  // Compares characters, not path segments: "/a/b/c" against "/a/b" gives "/c", with its slash,
  // and equal paths give "".
  size_t common = 0;
  while (common < path.size() && common < base.size() && path[common] == base[common]) ++common;
  return path.substr(common);
}

OVXMLAbstractExtractor& extractorOf(const OVSharedPtr<OVXMLAbstractExtraction>& extraction) {
  if (!extraction || !extraction->extractor()) throw OVNullPointerException(0);
  return *extraction->extractor();
}

}  // namespace

OVXmlSAX::OVXmlSAX() : _handler(new OVXMLHandler()) {}

OVXmlSAX::~OVXmlSAX() = default;

int OVXmlSAX::start(const char*, const char* name, const char**) {
  // Checked before any state changes: 256 open elements are accepted and the next start throws
  // with the path intact.
  if (_lengths.size() >= kMaxDepth) {
    throw OVSyntaxException(
        "XML elements nested deeper than " + std::to_string(kMaxDepth) + " levels", 0);
  }
  if (!_handler) throw OVNullPointerException(0);
  // Saved before the append: opening "b" under "/a" stores 2, and closePath() later cuts "/a/b"
  // back to those 2 characters.
  _lengths.push_back(_path.size());
  _path += '/';
  if (name) _path += name;
  OVXMLHandler::Entry entry;
  if (_handler->find(_path, entry)) {
    bool alreadyOpen = false;
    for (const Active& active : _active) {
      if (active.extraction.get() == entry.second.get()) alreadyOpen = true;
    }
    // One extraction object registered under two nested paths collects for the
    // outer one only: clearing it here would lose the outer element's texts.
    if (!alreadyOpen) {
      try {
        extractorOf(entry.second).clear();
      } catch (...) {
        // Undoes the path step above, so path and lengths still agree when the exception leaves.
        closePath();
        throw;
      }
      _active.push_back(Active{_path, entry.second});
    }
  }
  return 1;
}

int OVXmlSAX::cdata(const char* data, size_t length) {
  if (data && length) _text.write(data, static_cast<std::streamsize>(length));
  return 0;
}

int OVXmlSAX::end(const char*, const char*) {
  if (_lengths.empty()) return 0;
  if (!_active.empty()) {
    if (!_handler) throw OVNullPointerException(0);
    const std::string text = trimmed(_text.str());
    for (const Active& active : _active) {
      extractorOf(active.extraction).store(relativePath(_path, active.path), text);
    }
    if (_active.back().path == _path) {
      // Taken off the list before extract() runs, with path and buffer already reset, so an
      // exception from it leaves this element fully closed.
      Active closing = std::move(_active.back());
      _active.pop_back();
      extractorOf(closing.extraction).store(_path, text);
      closePath();
      _text.str(std::string());
      closing.extraction->extract(std::string());
      return 0;
    }
  }
  closePath();
  // Emptied even when no extraction is active; otherwise this text would run into the next
  // element's.
  _text.str(std::string());
  return 0;
}

void OVXmlSAX::closePath() {
  _path.resize(_lengths.back());
  _lengths.pop_back();
}

}  // namespace xml
}  // namespace ov
