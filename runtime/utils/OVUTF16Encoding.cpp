/*
 * Converts between code points and UTF-16 with the low byte first. Decoding reports missing input
 * as a negative byte count, -2 for a unit and -4 for a surrogate pair, and -1 for a surrogate
 * without its partner.
 */
#include "runtime/utils/OVUTF16Encoding.h"

namespace {

int unitAt(const unsigned char* bytes) { return bytes[0] | (bytes[1] << 8); }

void putUnit(unsigned char* buffer, int unit) {
  buffer[0] = static_cast<unsigned char>(unit & 0xFF);
  buffer[1] = static_cast<unsigned char>((unit >> 8) & 0xFF);
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Returns the size needed even when the buffer is null or too short and nothing was written, so
// callers compare it with their length.
int OVUTF16Encoding::encode(int codePoint, unsigned char* buffer, int length) const {
  if (codePoint < 0) return 0;
  if (codePoint <= 0xFFFF) {
    if (buffer != nullptr && length >= 2) putUnit(buffer, codePoint);
    return 2;
  }
  if (buffer != nullptr && length >= 4) {
    // Example: 0x1F600 leaves 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits
    // 0x200 give 0xDE00.
    const int bits = codePoint - 0x10000;
    putUnit(buffer, 0xD800 + ((bits >> 10) & 0x3FF));
    putUnit(buffer + 2, 0xDC00 + (bits & 0x3FF));
  }
  return 4;
}

int OVUTF16Encoding::decode(const unsigned char* bytes, int length) const {
  if (bytes == nullptr || length < 2) return -2;
  const int first = unitAt(bytes);
  if (isLowSurrogate(first)) return -1;  // a low surrogate has no high one before it
  if (!isHighSurrogate(first)) return first;
  if (length < 4) return -4;
  const int second = unitAt(bytes + 2);
  if (!isLowSurrogate(second)) return -1;
  return 0x10000 + ((first & 0x3FF) << 10) + (second & 0x3FF);
}

int OVUTF16Encoding::sequenceLength(const unsigned char* bytes, int length) const {
  if (bytes == nullptr || length < 2) return -2;
  return isHighSurrogate(unitAt(bytes)) ? 4 : 2;
}

// A result of 1 covers a single odd byte at the end.
int OVUTF16Encoding::invalidSequenceLength(const unsigned char*, int tried) const {
  // An unpaired surrogate is one unit: the unit after it, which could not complete the
  // pair, is decoded on its own.
  return tried >= 2 ? 2 : (tried < 1 ? 1 : tried);
}
