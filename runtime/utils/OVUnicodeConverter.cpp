/*
 * Converts whole texts between UTF-8 and UTF-16, replacing what cannot be decoded instead of
 * failing. Towards UTF-16 the loop here steps through the bytes with OVUTF8Encoding itself;
 * towards UTF-8 the units are laid out as bytes and handed to an OVTextConverter. The public
 * overloads clear the output first, because the helpers do not. Only the direction to UTF-8
 * reports a count of replacements.
 */
#include "runtime/utils/OVUnicodeConverter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/utils/OVTextConverter.h"
#include "runtime/utils/OVUTF16Encoding.h"
#include "runtime/utils/OVUTF8Encoding.h"

namespace ov {
namespace {

// A negative code point stands for an undecodable sequence. Its unit FFFF is also what the valid
// sequence EF BF BF gives, so the output alone does not tell the two apart.
void appendCodePoint(int codePoint, std::u16string& out) {
  if (codePoint < 0) {
    out.push_back(u'\xFFFF');
  } else if (codePoint <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(codePoint));
  } else {
    // 1F600 leaves F600 here, which splits into 3D and 200 and gives the pair D83D DE00.
    const int bits = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + ((bits >> 10) & 0x3FF)));
    out.push_back(static_cast<char16_t>(0xDC00 + (bits & 0x3FF)));
  }
}

void utf8ToUtf16(const char* text, size_t size, std::u16string& out) {
  const OVUTF8Encoding encoding;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // Enough for the whole output: no sequence yields more units than it has bytes.
  out.reserve(size);
  size_t position = 0;
  while (position < size) {
    const unsigned char* current = bytes + position;
    if (*current < 0x80) {
      out.push_back(static_cast<char16_t>(*current));
      ++position;
      continue;
    }
    // Cut to the bytes left, so decode stays inside the text. A final E2 82 is tried as two bytes,
    // gives -3, and both bytes together become one FFFF.
    const int sequence =
        static_cast<int>(std::min<size_t>(OVUTF8Encoding::classLength(*current), size - position));
    int codePoint = encoding.decode(current, sequence);
    int consumed = sequence;
    if (codePoint < 0) {
      codePoint = -1;
      consumed = encoding.invalidSequenceLength(current, sequence);
    }
    appendCodePoint(codePoint, out);
    position += static_cast<size_t>(consumed);
  }
}

int utf16ToUtf8(const char16_t* text, size_t units, std::string& out) {
  // The encoding reads little-endian bytes whatever the machine's order.
  std::vector<unsigned char> bytes(units * 2);
  for (size_t i = 0; i < units; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>((text[i] >> 8) & 0xFF);
  }
  const OVUTF16Encoding source;
  const OVUTF8Encoding target;
  const OVTextConverter converter(source, target, '?');
  out.reserve(units);
  // The converter counts in int: feed very long texts in pieces that never split a
  // surrogate pair.
  constexpr size_t kMaxChunk = size_t{1} << 30;
  int errors = 0;
  size_t offset = 0;
  while (offset < bytes.size()) {
    size_t chunk = std::min(kMaxChunk, bytes.size() - offset);
    if (offset + chunk < bytes.size()) {
      // Pieces have an even size, so this is the high byte of the piece's last unit. D8 to DB
      // marks a high surrogate, which is left to open the next piece together with its partner.
      const unsigned high = bytes[offset + chunk - 1];
      if (high >= 0xD8 && high <= 0xDB) chunk -= 2;
    }
    errors += converter.convert(bytes.data() + offset, static_cast<int>(chunk), out);
    offset += chunk;
  }
  return errors;
}

}  // namespace

void OVUnicodeConverter::convert(const std::string& utf8, std::u16string& utf16) {
  utf16.clear();
  utf8ToUtf16(utf8.data(), utf8.size(), utf16);
}

// The text ends at the first zero byte, whereas the std::string overload converts embedded zeros
// too.
void OVUnicodeConverter::convert(const char* utf8, std::u16string& utf16) {
  utf16.clear();
  if (utf8 == nullptr) return;
  utf8ToUtf16(utf8, std::strlen(utf8), utf16);
}

int OVUnicodeConverter::convert(const std::u16string& utf16, std::string& utf8) {
  utf8.clear();
  return utf16ToUtf8(utf16.data(), utf16.size(), utf8);
}

int OVUnicodeConverter::convert(const char16_t* utf16, std::string& utf8) {
  utf8.clear();
  if (utf16 == nullptr) return 0;
  return utf16ToUtf8(utf16, std::char_traits<char16_t>::length(utf16), utf8);
}

std::u16string OVUnicodeConverter::toUTF16(const std::string& utf8) {
  std::u16string out;
  convert(utf8, out);
  return out;
}

std::string OVUnicodeConverter::toUTF8(const std::u16string& utf16) {
  std::string out;
  convert(utf16, out);
  return out;
}

}  // namespace ov
