#pragma once

#include "runtime/utils/OVIEncoding.h"

// UTF-8 as RFC 3629 defines it. Decoding is strict: overlong forms, encoded surrogates
// (D800-DFFF), values above 10FFFF, the five- and six-byte forms and sequences whose
// following bytes are not 10xxxxxx are invalid (-1), so no ASCII character such as "/"
// can be smuggled in through an overlong form. Holds no state.
class OV_API OVUTF8Encoding : public OVIEncoding {
 public:
  // Up to 7F one byte, up to 7FF two, up to FFFF three, up to 10FFFF four; 0 for
  // negative values and values above 10FFFF.
  int encode(int codePoint, unsigned char* buffer, int length) const override;
  // An ASCII byte gives itself; a lead byte whose class needs more bytes than `length`
  // gives minus the class length (2 to 6); everything that is not a well-formed sequence
  // gives -1.
  int decode(const unsigned char* bytes, int length) const override;
  // 1 for an ASCII or invalid lead byte (80-BF, FE, FF), the class length (2 to 6) of
  // the lead byte otherwise; -1 when no byte is available.
  int sequenceLength(const unsigned char* bytes, int length) const override;
  // The maximal part of the tried bytes that could begin a well-formed sequence, at least
  // 1: a bad following byte is never swallowed with the invalid sequence before it.
  int invalidSequenceLength(const unsigned char* bytes, int tried) const override;

  // The class length of a lead byte: 1 for ASCII and for bytes that cannot lead.
  static int classLength(unsigned char lead);
  // How many of the `length` bytes form the beginning of a well-formed sequence; 0 when
  // the first byte cannot lead one. `needed` receives the complete length (0 then).
  static int wellFormedPrefix(const unsigned char* bytes, int length, int& needed);
};
