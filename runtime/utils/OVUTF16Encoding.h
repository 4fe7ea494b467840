#pragma once

#include "runtime/utils/OVIEncoding.h"

// UTF-16 in 16-bit units of little-endian byte order. A high surrogate must be followed
// by a low one, and a low one preceded by a high one; an unpaired surrogate is invalid
// and spans one unit only. Holds no state.
class OV_API OVUTF16Encoding : public OVIEncoding {
 public:
  // Up to FFFF one unit (2 bytes), above it a surrogate pair (4 bytes) of the low twenty
  // bits above 10000; 0 for negative values.
  int encode(int codePoint, unsigned char* buffer, int length) const override;
  // -2 with fewer than 2 bytes; -4 for a high surrogate with fewer than 4 bytes; -1 for a
  // high surrogate followed by anything but a low surrogate, and for a low surrogate.
  int decode(const unsigned char* bytes, int length) const override;
  // 2 (one unit): an invalid sequence never swallows the unit after an unpaired
  // surrogate.
  int invalidSequenceLength(const unsigned char* bytes, int tried) const override;
  // -2 with fewer than 2 bytes, 4 for a high surrogate, else 2.
  int sequenceLength(const unsigned char* bytes, int length) const override;
};
