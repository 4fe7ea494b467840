/*
 * Scans a multi-status body byte by byte and records each response without building a tree. The
 * read callback hands blocks to feed, which collects tag text and href text; element follows the
 * nesting depth and decides which tag opens a response or an href, and endHref stores the finished
 * address. All scanning state lives in members, so a tag or href may be split across blocks, and
 * one meter serves one body, fed in order.
 */
#include "webdav/PVMultiStatusMeter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "runtime/utils/OVString.h"

namespace {

// Writes one code point as one to four UTF-8 bytes: 0xE9 becomes C3 A9 and 0x20AC becomes E2 82
// AC. The caller limits the code to 0x10FFFF.
void appendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

int PVMultiStatusMeter::read(void* userdata, const char* block, size_t length) {
  static_cast<PVMultiStatusMeter*>(userdata)->feed(block, length);
  return 0;
}

void PVMultiStatusMeter::feed(const char* block, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char c = block[i];
    if (!_inTag) {
      if (c == '<') {
        _inTag = true;
        _tag.clear();
        // Any tag ends the href text, so the address is stored before the new tag is read.
        if (_inHref) endHref();
      } else if (_inHref) {
        // The count goes on past the kept part, so longest() stays exact for an href that was cut.
        ++_count;
        if (_href.size() < kMaxKeptHref) _href.push_back(c);
      }
      continue;
    }
    if (c != '>') {
      if (_tag.size() < 64) _tag.push_back(c);
      continue;
    }
    _inTag = false;
    element(_tag);
  }
}

void PVMultiStatusMeter::endHref() {
  _longest = std::max(_longest, _count);
  _inHref = false;
  // The length is recorded above even if there is no response to receive the text.
  if (_responses.empty()) return;
  std::string href = decodeEntities(_href);
  ov::OVString::trim(href, [](unsigned char c) { return std::isspace(c) != 0; });
  _responses.back().href = std::move(href);
  _href.clear();
}

void PVMultiStatusMeter::element(const std::string& tag) {
  if (tag.empty() || tag[0] == '?' || tag[0] == '!') return;
  if (tag[0] == '/') {
    if (_depth > 0) --_depth;
    return;
  }
  const bool empty = tag.back() == '/';
  std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
  const size_t colon = name.rfind(':');
  if (colon != std::string::npos) name = name.substr(colon + 1);
  // Depth counts the open elements: the root opens at 0, a response at 1 and its href at 2.
  // Checking the depth keeps out an href nested inside a property, which opens deeper.
  if (_depth == 1) {
    _inResponse = name == "response";
    if (_inResponse) _responses.emplace_back();
  }
  if (_depth == 2 && _inResponse && name == "propstat" && !_responses.empty()) {
    _responses.back().propstat = true;
  }
  // A self-closed element has no content and no end tag, so it must not raise the depth.
  if (empty) return;
  _inHref = _depth == 2 && _inResponse && name == "href";
  _href.clear();
  _count = 0;
  ++_depth;
}

std::string PVMultiStatusMeter::decodeEntities(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Decoding is a single pass: "&amp;lt;" gives "&lt;", because the scan resumes after the
    // semicolon. An ampersand whose semicolon is missing or more than 12 bytes away is ordinary
    // text.
    const size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
    if (end == std::string::npos || end - i > 12) {
      out.push_back(text[i]);
      continue;
    }
    const std::string name = text.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out.push_back('&');
    } else if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits = name.substr(hex ? 2 : 1);
      char* stop = nullptr;
      const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      // A number with stray characters or beyond the Unicode range is kept as written.
      if (digits.empty() || !stop || *stop != '\0' || code > 0x10FFFF) {
        out.append(text, i, end - i + 1);
      } else {
        appendUtf8(out, code);
      }
    } else {
      out.append(text, i, end - i + 1);
    }
    i = end;
  }
  return out;
}
