#pragma once

#include "runtime/utils/OVIEncoding.h"

// UTF-16 in 16-bit units of little-endian byte order. A lone low surrogate decodes to
// itself; a high surrogate must be followed by a low one. Holds no state.
class OV_API OVUTF16Encoding : public OVIEncoding {
 public:
  // Up to FFFF one unit (2 bytes), above it a surrogate pair (4 bytes) of the low twenty
  // bits above 10000; 0 for negative values.
  int encode(int codePoint, unsigned char* buffer, int length) const override;
  // -2 with fewer than 2 bytes; -4 for a high surrogate with fewer than 4 bytes; -1 for a
  // high surrogate followed by anything but a low surrogate.
  int decode(const unsigned char* bytes, int length) const override;
  // -2 with fewer than 2 bytes, 4 for a high surrogate, else 2.
  int sequenceLength(const unsigned char* bytes, int length) const override;
};
