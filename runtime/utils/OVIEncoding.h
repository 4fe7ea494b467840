#pragma once

#include "runtime/base/OVExport.h"

// A character encoding seen as a mapping between code points and byte sequences.
// Implementations hold no state: every operation is reentrant and may be called from
// any thread.
class OV_API OVIEncoding {
 public:
  virtual ~OVIEncoding();

  // Writes the bytes of `codePoint` into `buffer` when it is given and at least as long as
  // needed. Returns the number of bytes the code point needs, or 0 when this encoding
  // cannot represent it (nothing is written then).
  virtual int encode(int codePoint, unsigned char* buffer, int length) const = 0;

  // Decodes the sequence that starts at `bytes`, of which `length` bytes are available.
  // Returns the code point (0 or more), -1 for an invalid sequence, or -n (n >= 2) when
  // the sequence needs n bytes and fewer are available.
  virtual int decode(const unsigned char* bytes, int length) const = 0;

  // The length in bytes of the sequence starting at `bytes`; negative when the available
  // bytes do not tell (see the implementations).
  virtual int sequenceLength(const unsigned char* bytes, int length) const = 0;

  // How many of the `tried` bytes at `bytes` an invalid sequence covers, so that a
  // converter knows where to resume after it (1 to `tried`). The base covers all of them.
  virtual int invalidSequenceLength(const unsigned char* bytes, int tried) const;
};
