/*
 * Cuts an XML body into head, children and tail by tracking tag depth, without checking that names
 * match. split walks from one "<" to the next, using tagEnd to find where each tag stops, and
 * copies the bytes unchanged. For "<m><r/><r>x</r></m>" the head is "<m>", the children are "<r/>"
 * and "<r>x</r>", and the tail is "</m>". textOf then reads a single text out of such a part.
 */
#include "webdav/PVMultiStatusParts.h"

namespace {

// The position of the ">" that ends the tag opened at `at`, stepping over quoted
// attribute values; npos when the tag does not end.
size_t tagEnd(const std::string& body, size_t at) {
  // Holds the quote character that opened the current value, so the other kind of quote and any
  // ">" inside it are plain text.
  char quote = 0;
  for (size_t i = at + 1; i < body.size(); ++i) {
    const char c = body[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string::npos;
}

// The local part of the name a tag's text begins with ("D:href a='b'" -> "href").
std::string localName(const std::string& tag) {
  size_t begin = tag.empty() || tag[0] != '/' ? 0 : 1;
  size_t end = tag.find_first_of(" \t\r\n/", begin);
  if (end == std::string::npos) end = tag.size();
  std::string name = tag.substr(begin, end - begin);
  const size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::optional<PVMultiStatusParts> PVMultiStatusParts::split(const std::string& body) {
  PVMultiStatusParts parts;
  size_t depth = 0;
  size_t childStart = 0;
  bool rootSeen = false;
  size_t at = 0;
  while ((at = body.find('<', at)) != std::string::npos) {
    // Markup that holds no tags: stepped over whole.
    const struct {
      // These are tried before tagEnd because their content follows no attribute rules: an
      // apostrophe in a comment would otherwise look like an open quote and swallow the following
      // tags.
      const char* open;
      const char* close;
    } skipped[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    bool stepped = false;
    for (const auto& skip : skipped) {
      const std::string open(skip.open);
      if (body.compare(at, open.size(), open) != 0) continue;
      const size_t close = body.find(skip.close, at + open.size());
      // Markup that never closes means the body was cut short, so nothing is returned.
      if (close == std::string::npos) return std::nullopt;
      at = close + std::string(skip.close).size();
      stepped = true;
      break;
    }
    if (stepped) continue;
    const size_t end = tagEnd(body, at);
    if (end == std::string::npos) return std::nullopt;
    const std::string tag = body.substr(at + 1, end - at - 1);
    if (!tag.empty() && tag[0] == '!') {  // a document type declaration
      at = end + 1;
      continue;
    }
    const bool closing = !tag.empty() && tag[0] == '/';
    const bool empty = !closing && !tag.empty() && tag.back() == '/';
    if (closing) {
      if (depth == 0) return std::nullopt;
      --depth;
      // Back at depth 1 a direct child of the root has just closed. Text between children is in no
      // part.
      if (depth == 1) parts.children.push_back(body.substr(childStart, end + 1 - childStart));
      if (depth == 0) {
        parts.tail = body.substr(at);
        return parts;
      }
    } else if (depth == 0) {
      if (rootSeen || empty) return std::nullopt;
      rootSeen = true;
      parts.head = body.substr(0, end + 1);
      ++depth;
    } else {
      // Remembered only for direct children; deeper tags must not move the start.
      if (depth == 1) childStart = at;
      if (empty) {
        if (depth == 1) parts.children.push_back(body.substr(at, end + 1 - at));
      } else {
        ++depth;
      }
    }
    at = end + 1;
  }
  // The input ended before the root element closed.
  return std::nullopt;
}

std::string PVMultiStatusParts::textOf(const std::string& part, const std::string& local) {
  size_t at = 0;
  while ((at = part.find('<', at)) != std::string::npos) {
    const size_t end = tagEnd(part, at);
    if (end == std::string::npos) return std::string();
    const std::string tag = part.substr(at + 1, end - at - 1);
    // End tags and self-closed elements hold no text, so the search goes on to a later element of
    // the same name.
    if (!tag.empty() && tag[0] != '/' && tag.back() != '/' && localName(tag) == local) {
      const size_t next = part.find('<', end + 1);
      // The text is returned raw, with entities undecoded and blanks kept.
      return part.substr(end + 1, (next == std::string::npos ? part.size() : next) - end - 1);
    }
    at = end + 1;
  }
  return std::string();
}
