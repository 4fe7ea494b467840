#pragma once

#include <functional>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/utils/OVIEncoding.h"

// Converts bytes from one encoding into another, replacing what cannot be decoded or
// encoded. The encodings are owned by the caller and must outlive the converter. A
// converter holds no mutable state; convert may run on several threads at once.
class OV_API OVTextConverter {
 public:
  OVTextConverter(const OVIEncoding& sourceEncoding, const OVIEncoding& targetEncoding,
                  int replacementChar = '?');

  // Decodes `length` bytes of `source`, passes each code point through `transform`,
  // encodes it and appends the bytes to `destination` (which is not cleared). Each
  // undecodable sequence, and each code point the target cannot encode, becomes the
  // replacement character. Returns the number of undecodable sequences; never throws
  // on its input.
  int convert(const void* source, int length, std::string& destination,
              const std::function<int(int)>& transform) const;
  // The same with the identity transform.
  int convert(const void* source, int length, std::string& destination) const;

 private:
  const OVIEncoding& _sourceEncoding;
  const OVIEncoding& _targetEncoding;
  int _replacementChar;
};
