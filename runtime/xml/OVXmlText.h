#pragma once

#include <string>

namespace ov {
namespace xml {

// `text` as XML character data, safe in element content and in quoted attribute values
// alike: "&", "<", ">", '"' and "'" become their predefined entities.
inline std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace xml
}  // namespace ov
