/*
 * Converts text one sequence at a time: decode, optional transform, encode, append. The decoder
 * steers the inner loop through its result, which is a code point, -1 for an invalid sequence, or
 * a lower number whose magnitude is the byte count it needs.
 */
#include "runtime/utils/OVTextConverter.h"

OVTextConverter::OVTextConverter(const OVIEncoding& sourceEncoding,
                                 const OVIEncoding& targetEncoding, int replacementChar)
    : _sourceEncoding(sourceEncoding),
      _targetEncoding(targetEncoding),
      _replacementChar(replacementChar) {}

int OVTextConverter::convert(const void* source, int length, std::string& destination) const {
  return convert(source, length, destination, nullptr);
}

int OVTextConverter::convert(const void* source, int length, std::string& destination,
                             const std::function<int(int)>& transform) const {
  if (source == nullptr || length <= 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(source);
  int errors = 0;
  int position = 0;
  while (position < length) {
    const unsigned char* current = bytes + position;
    const int available = length - position;
    int tried = 1;
    // Starts with one byte and grows on request: a UTF-16 surrogate pair answers -2, then -4, then
    // the code point, so tried goes 1, 2, 4.
    int codePoint = _sourceEncoding.decode(current, 1);
    while (codePoint < -1) {
      const int needed = -codePoint;
      if (needed <= tried) {
        // The encoding asks again for what it already had: treat it as invalid.
        codePoint = -1;
        break;
      }
      if (needed > available) {
        // Truncated at the end of the input.
        tried = available;
        codePoint = -1;
        break;
      }
      tried = needed;
      codePoint = _sourceEncoding.decode(current, tried);
    }
    if (codePoint == -1) {
      ++errors;
      tried = _sourceEncoding.invalidSequenceLength(current, tried);
      // Keeps the step between 1 and the bytes left, so the loop advances and stays inside the
      // input.
      if (tried < 1 || tried > available) tried = available;
      codePoint = _replacementChar;
    }
    position += tried;

    if (transform) codePoint = transform(codePoint);
    unsigned char buffer[6];
    int written = _targetEncoding.encode(codePoint, buffer, sizeof buffer);
    if (written <= 0 || written > static_cast<int>(sizeof buffer)) {
      written = _targetEncoding.encode(_replacementChar, buffer, sizeof buffer);
      // If the replacement cannot be encoded either, nothing is appended; position has already
      // moved on.
      if (written <= 0 || written > static_cast<int>(sizeof buffer)) continue;
    }
    destination.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
  }
  return errors;
}
