#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {

// Text helpers shared by the libraries. Texts are UTF-8 in std::string unless a function
// says otherwise; wide texts are UTF-16. All functions are reentrant.
struct OV_API OVString {
  using BytePredicate = std::function<bool(unsigned char)>;

  // Remove, in place, the leading (ltrim), trailing (rtrim) or both (trim) bytes for
  // which `predicate` is true; return `text`. An empty predicate throws
  // std::bad_function_call when it is called.
  static std::string& ltrim(std::string& text, const BytePredicate& predicate);
  static std::string& rtrim(std::string& text, const BytePredicate& predicate);
  static std::string& trim(std::string& text, const BytePredicate& predicate);

  // A copy of `text` with every occurrence of `search` replaced; the inserted
  // replacement is not searched again. An empty `search` leaves the text unchanged.
  static std::string replace(std::string text, std::string search, std::string replacement);

  // Calls `callback` with each piece of `text` between occurrences of `delimiter`, empty
  // pieces included ('a,b,,c' gives a, b, "", c), and returns the number of pieces (at
  // least 1). An empty delimiter gives the whole text as the one piece.
  static uint64_t split(const std::string& text, const std::string& delimiter,
                        const std::function<void(const std::string&)>& callback);
  // The non-empty pieces of `text` between the `delimiter` characters.
  static std::vector<std::u16string> split(const std::u16string& text, char16_t delimiter);
  // The pieces with `separator` between each two; empty pieces are kept.
  static std::u16string join(const std::vector<std::u16string>& pieces, char16_t separator);

  // A copy of `text` in which each byte that is a key of `replacements` is replaced by
  // its mapped text.
  static std::string escape(const std::string& text,
                            const std::map<char, std::string>& replacements);

  // True when `text` begins with `prefix` (always for an empty prefix).
  static bool startsWith(const std::string& text, const std::string& prefix);

  // Percent-encodes every byte outside A-Z a-z 0-9 "-_.~" as "%" and two upper-case
  // hexadecimal digits.
  static std::string urlencode(const std::string& text);
  // Turns "+" into a space and "%" with two hexadecimal digits into that byte; a "%"
  // without two digits after it is kept as it is. Never throws.
  static std::string urldecode(const std::string& text);

  // Standard Base64 (RFC 4648 alphabet, "=" padding) of the bytes of `bytes`.
  static std::string base64encode(const std::string& bytes);
  // The bytes of a Base64 text. Throws OVInvalidArgumentException (code 0) when the
  // length is not a multiple of 4, a character is outside the alphabet (white space
  // included) or "=" stands before the last two characters.
  static std::string base64decode(const std::string& text);

  // The Unicode upper-case form of `text` (full case mapping in the default locale, so
  // one character may become several). The text is read up to its first NUL byte.
  static std::string toUpper(const std::string& text);

  // Turns the ASCII letters A-Z of `text` into lower case, in place; every other byte,
  // multi-byte UTF-8 sequences included, stays as it is.
  static void toLowerAsciiInPlace(std::string& text);
};

}  // namespace ov
