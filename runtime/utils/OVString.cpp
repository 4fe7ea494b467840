/*
 * Implements byte-wise text helpers: trimming, replacing, splitting, joining, and URL and Base64
 * coding in both directions. Most work on single bytes and never interpret UTF-8; toUpper is the
 * exception and goes through UTF-16 and ICU. The encoders and decoders share the digit tables and
 * value functions at the top, which must stay inverse to each other. Bytes are widened through
 * unsigned char, because a plain char may be negative and would spoil shifts and table indexes.
 */
#include "runtime/utils/OVString.h"

#include <unicode/unistr.h>

#include "runtime/base/OVException.h"
#include "runtime/utils/OVUnicodeConverter.h"

namespace ov {
namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// The index is the 6-bit value of the character; base64Value is the reverse mapping.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isUrlSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1, which callers use as the test
// for a non-digit.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void throwBadBase64() { throw OVInvalidArgumentException(0); }

}  // namespace

std::string& OVString::ltrim(std::string& text, const BytePredicate& predicate) {
  size_t begin = 0;
  while (begin < text.size() && predicate(static_cast<unsigned char>(text[begin]))) ++begin;
  text.erase(0, begin);
  return text;
}

std::string& OVString::rtrim(std::string& text, const BytePredicate& predicate) {
  size_t end = text.size();
  while (end > 0 && predicate(static_cast<unsigned char>(text[end - 1]))) --end;
  text.erase(end);
  return text;
}

std::string& OVString::trim(std::string& text, const BytePredicate& predicate) {
  // Trims the end first, so the erase at the front has fewer bytes to move.
  return ltrim(rtrim(text, predicate), predicate);
}

std::string OVString::replace(std::string text, std::string search, std::string replacement) {
  // find() matches an empty search at every position, so the loop below would not end.
  if (search.empty()) return text;
  size_t position = 0;
  while ((position = text.find(search, position)) != std::string::npos) {
    text.replace(position, search.size(), replacement);
    // Steps over the inserted text. Replacing "a" with "aa" in "aa" gives "aaaa"; without the step
    // it would keep finding its own output.
    position += replacement.size();
  }
  return text;
}

uint64_t OVString::split(const std::string& text, const std::string& delimiter,
                         const std::function<void(const std::string&)>& callback) {
  uint64_t count = 0;
  size_t position = 0;
  if (!delimiter.empty()) {
    size_t match;
    while ((match = text.find(delimiter, position)) != std::string::npos) {
      callback(text.substr(position, match - position));
      ++count;
      position = match + delimiter.size();
    }
  }
  // The piece after the last delimiter. For "a," position equals the text's size here, which
  // substr accepts, so the callback gets "a" and then "".
  callback(text.substr(position));
  return count + 1;
}

std::vector<std::u16string> OVString::split(const std::u16string& text, char16_t delimiter) {
  std::vector<std::u16string> pieces;
  size_t position = 0;
  // Ends by setting position past the size: when no delimiter is left, match becomes the size and
  // position one more.
  while (position <= text.size()) {
    size_t match = text.find(delimiter, position);
    if (match == std::u16string::npos) match = text.size();
    // Adjacent, leading or trailing delimiters give match equal to position, so "a,,b" yields only
    // "a" and "b" and join does not restore the original.
    if (match > position) pieces.push_back(text.substr(position, match - position));
    position = match + 1;
  }
  return pieces;
}

std::u16string OVString::join(const std::vector<std::u16string>& pieces, char16_t separator) {
  std::u16string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.push_back(separator);
    joined += pieces[i];
  }
  return joined;
}

std::string OVString::escape(const std::string& text,
                             const std::map<char, std::string>& replacements) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so replacement texts are not escaped again even when they
  // contain a key.
  for (char c : text) {
    auto found = replacements.find(c);
    if (found == replacements.end()) {
      out.push_back(c);
    } else {
      out += found->second;
    }
  }
  return out;
}

bool OVString::startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string OVString::urlencode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isUrlSafe(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High four bits first, then the low four: byte 0xC3 becomes "%C3".
      out.push_back(kUpperHexDigits[byte >> 4]);
      out.push_back(kUpperHexDigits[byte & 0x0F]);
    }
  }
  return out;
}

std::string OVString::urldecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() &&
               hexValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
               hexValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hexValue(static_cast<unsigned char>(text[i + 2]))));
      // Skips the two digits; the loop's own increment skips the "%".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string OVString::base64encode(const std::string& bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and reads them back as four 6-bit indexes: "Man" gives 19,
    // 22, 5, 46 and so "TWFu".
    const uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
    out.push_back(kBase64Alphabet[group & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills the first index and two bits of the second, the rest being zero: "M" becomes
    // "TQ==".
    const uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    out += "==";
  } else if (rest == 2) {
    // Two bytes fill 16 of the 18 bits in three indexes: "Ma" becomes "TWE=".
    const uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
    out.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
    out.push_back('=');
  }
  return out;
}

std::string OVString::base64decode(const std::string& text) {
  // With whole groups of four guaranteed, the loop cannot run out in the middle of a group. Empty
  // text passes and gives empty output.
  if (text.size() % 4 != 0) throwBadBase64();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  size_t inGroup = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding ends the input: "xyz=" gives two bytes, "xy=?" one; any other place of
      // the pad is malformed.
      const size_t after = text.size() - 1 - i;
      if (after == 0 && inGroup == 3) {
        // Three characters hold 18 bits, of which the top 16 are the two bytes: "TWE=" gives
        // 79236, and the shifts by 10 and 2 yield 77 and 97, "Ma".
        out.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.push_back(static_cast<char>((group >> 2) & 0xFF));
      } else if (after == 1 && inGroup == 2) {
        // Two characters hold 12 bits and the low four are dropped: "TQ==" gives 1232, and 1232 >>
        // 4 is 77, "M".
        out.push_back(static_cast<char>((group >> 4) & 0xFF));
      } else {
        throwBadBase64();
      }
      return out;
    }
    const int value = base64Value(c);
    if (value < 0) throwBadBase64();
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++inGroup == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xFF));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      inGroup = 0;
    }
  }
  return out;
}

std::string OVString::toUpper(const std::string& text) {
  std::u16string wide;
  OVUnicodeConverter::convert(text.c_str(), wide);
  // ICU takes the length in UTF-16 units, not in characters. The result may be longer than the
  // input, as "ß" becomes "SS", so this cannot be done in place.
  icu::UnicodeString unicode(wide.data(), static_cast<int32_t>(wide.size()));
  unicode.toUpper();
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

void OVString::toLowerAsciiInPlace(std::string& text) {
  for (char& c : text) {
    // Bytes of multi-byte UTF-8 sequences have the high bit set and so never fall between A and Z,
    // whether char is signed or not.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace ov
