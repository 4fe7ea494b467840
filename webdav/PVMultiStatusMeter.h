#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

// Watches a multi-status answer as its body streams by, before and beside any XML
// parser: the responses it holds (multistatus/response, any namespace prefix), each
// with its href and whether it carries a propstat, and the longest href in raw bytes
// (entities undecoded, so never less than what a parser hands on). Hrefs inside
// property values are no addresses of the listing and are not looked at.
//
// It only finds tags: comments, processing instructions and CDATA sections are
// stepped over, so an href written in a CDATA section reads as empty here. Callers use
// what it saw to tell whether a parser's records stand for every response, never as
// the records themselves. One request, one thread.
class OV_API PVMultiStatusMeter {
 public:
  struct Response {
    // The href's text, character and the five predefined entities decoded, blanks
    // around it trimmed; cut at kMaxKeptHref bytes.
    std::string href;
    bool propstat = false;
  };
  static constexpr size_t kMaxKeptHref = 64u * 1024u;

  // A neon body reader: `userdata` is the meter. Never fails.
  static int read(void* userdata, const char* block, size_t length);
  void feed(const char* block, size_t length);

  size_t longest() const { return _longest; }
  const std::vector<Response>& responses() const { return _responses; }

  // `text` with character references and the predefined entities decoded; an entity
  // it does not know is kept as written.
  static std::string decodeEntities(const std::string& text);

 private:
  void element(const std::string& tag);
  void endHref();

  bool _inTag = false;
  bool _inResponse = false;
  bool _inHref = false;
  size_t _depth = 0;
  size_t _count = 0;
  size_t _longest = 0;
  std::string _tag;
  std::string _href;
  std::vector<Response> _responses;
};
