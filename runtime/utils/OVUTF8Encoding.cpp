/*
 * Converts single code points to UTF-8 bytes and back. classLength judges by the lead byte alone,
 * while wellFormedPrefix also checks the following bytes, and decode accepts a sequence only when
 * both give the same length. After a negative result from decode, invalidSequenceLength tells the
 * caller how many of the tried bytes to skip. Nothing is kept between calls.
 */
#include "runtime/utils/OVUTF8Encoding.h"

#include <algorithm>

// C0, C1 and F5 to FD get a length here although no well-formed sequence starts with them;
// wellFormedPrefix is what turns them down.
int OVUTF8Encoding::classLength(unsigned char lead) {
  if (lead < 0xC0) return 1;  // ASCII, or a following byte that cannot lead
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 1;  // FE, FF
}

int OVUTF8Encoding::wellFormedPrefix(const unsigned char* bytes, int length, int& needed) {
  needed = 0;
  if (length < 1) return 0;
  const unsigned char lead = bytes[0];
  if (lead < 0x80) {
    needed = 1;
    return 1;
  }
  // The range the second byte must lie in; it rules out overlong forms, surrogates and
  // values above 10FFFF (RFC 3629, section 4).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    // E0 A0 80 is 800, the first value that needs three bytes; E0 9F BF would be 7FF in overlong
    // form.
    if (lead == 0xE0) low = 0xA0;
    // ED 9F BF is D7FF, the last value before the surrogates.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is 10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  int matched = 1;
  const int available = std::min(length, needed);
  for (int i = 1; i < available; ++i) {
    const unsigned char b = bytes[i];
    const bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++matched;
  }
  return matched;
}

int OVUTF8Encoding::encode(int codePoint, unsigned char* buffer, int length) const {
  int needed = 0;
  if (codePoint < 0) return 0;
  if (codePoint <= 0x7F) {
    needed = 1;
  } else if (codePoint <= 0x7FF) {
    needed = 2;
  } else if (codePoint <= 0xFFFF) {
    needed = 3;
  } else if (codePoint <= 0x10FFFF) {
    needed = 4;
  } else {
    return 0;
  }
  // Nothing is written unless the whole sequence fits, so a null buffer serves to ask for the
  // size.
  if (buffer == nullptr || length < needed) return needed;
  const auto c = static_cast<unsigned int>(codePoint);
  switch (needed) {
    case 1:
      buffer[0] = static_cast<unsigned char>(c);
      break;
    case 2:
      buffer[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      buffer[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      break;
    case 3:
      // For 20AC the three bytes are E2 82 AC.
      buffer[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      buffer[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      buffer[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      break;
    default:
      buffer[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      buffer[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      buffer[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      buffer[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      break;
  }
  return needed;
}

int OVUTF8Encoding::decode(const unsigned char* bytes, int length) const {
  if (bytes == nullptr || length < 1) return -1;
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return lead;
  if (lead < 0xC0 || lead >= 0xFE) return -1;
  const int size = classLength(lead);
  // Tested before the following bytes are looked at: E2 with one more byte gives -3 even if that
  // byte is a bad one.
  if (size > length) return -size;
  int needed = 0;
  // Five- and six-byte classes end here, since wellFormedPrefix leaves needed at 0 for them;
  // kLeadMask therefore has no entry beyond index 4.
  if (wellFormedPrefix(bytes, size, needed) != size || needed != size) return -1;
  static const unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  int value = lead & kLeadMask[size];
  for (int i = 1; i < size; ++i) value = (value << 6) | (bytes[i] & 0x3F);
  return value;
}

int OVUTF8Encoding::sequenceLength(const unsigned char* bytes, int length) const {
  if (bytes == nullptr || length < 1) return -1;
  return classLength(bytes[0]);
}

int OVUTF8Encoding::invalidSequenceLength(const unsigned char* bytes, int tried) const {
  int needed = 0;
  const int matched = wellFormedPrefix(bytes, tried, needed);
  // For E2 82 41 two bytes match, so 41 is decoded afresh as "A". The lower bound of 1 keeps a
  // caller's loop moving when the first byte cannot lead.
  return std::max(1, std::min(matched, tried));
}
