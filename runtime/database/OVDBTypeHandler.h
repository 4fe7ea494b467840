#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVException.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBAbstractExtractor.h"

namespace ov {
namespace db {

// Reads one column into `value` with the reader matching its type; false for NULL.
inline bool readColumn(OVDBAbstractExtractor& reader, uint64_t pos, int32_t& value) {
  return reader.readInt32(pos, value);
}
inline bool readColumn(OVDBAbstractExtractor& reader, uint64_t pos, uint32_t& value) {
  return reader.readUInt32(pos, value);
}
inline bool readColumn(OVDBAbstractExtractor& reader, uint64_t pos, int64_t& value) {
  return reader.readInt64(pos, value);
}
inline bool readColumn(OVDBAbstractExtractor& reader, uint64_t pos, uint64_t& value) {
  return reader.readUInt64(pos, value);
}
inline bool readColumn(OVDBAbstractExtractor& reader, uint64_t pos, bool& value) {
  return reader.readBool(pos, value);
}
inline bool readColumn(OVDBAbstractExtractor& reader, uint64_t pos, std::string& value) {
  return reader.readString(pos, value);
}
inline bool readColumn(OVDBAbstractExtractor& reader, uint64_t pos, ov::fs::OVPath& value) {
  return reader.readPath(pos, value);
}

// Reads column `pos` of the current row into `value`; a NULL column stores
// `defaultValue` instead. An empty reader throws OVNullPointerException (code 0).
// The reader is taken by value, so the caller's handle is untouched on every path.
template <class T>
void extractValue(uint64_t pos, T& value, const T& defaultValue,
                  OVSharedPtr<OVDBAbstractExtractor> extractor) {
  if (!extractor) throw OVNullPointerException(0);
  if (!readColumn(*extractor, pos, value)) value = defaultValue;
}

// How a value of type T is read from a row: the number of columns it takes and the
// reading itself. Single values take one column; a record type gets its own
// specialisation (next to the record) reading its columns from `pos` onwards.
template <class T>
struct OVDBTypeHandler {
  static constexpr uint64_t size() { return 1; }
  static void extract(uint64_t pos, T& value, const T& defaultValue,
                      const OVSharedPtr<OVDBAbstractExtractor>& extractor) {
    extractValue(pos, value, defaultValue, extractor);
  }
};

}  // namespace db
}  // namespace ov
