#pragma once

#include <string>

namespace ov {
namespace xml {

// What escape writes beyond "&", "<", ">" and '"', which always become their
// predefined entities.
enum class OVXmlEscape {
  // "'" becomes "&apos;" too: safe in element content and in attribute values quoted
  // either way.
  kAll,
  // "'" stays as it is: element content and attribute values quoted with '"'.
  kKeepApostrophes,
  // As kKeepApostrophes, and each line break ("\n", "\r") becomes a space: a one-line
  // value (a name, a command line) that its reader would otherwise take apart.
  kOneLine,
};

// `text` as XML character data, as `how` says.
inline std::string escape(const std::string& text, OVXmlEscape how = OVXmlEscape::kAll) {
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
        out += how == OVXmlEscape::kAll ? "&apos;" : "'";
        break;
      case '\n':
      case '\r':
        if (how == OVXmlEscape::kOneLine) {
          out.push_back(' ');
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace xml
}  // namespace ov
