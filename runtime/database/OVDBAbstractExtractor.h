#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace fs {
class OVPath;
}

namespace db {

// Reads the columns of a statement's current row. Positions count from 0.
// Every read returns false and leaves the destination untouched when the column is
// NULL, and true after storing the value. Belongs to its statement's thread.
class OV_API OVDBAbstractExtractor {
 public:
  OVDBAbstractExtractor() = default;
  OVDBAbstractExtractor(const OVDBAbstractExtractor&) = delete;
  OVDBAbstractExtractor& operator=(const OVDBAbstractExtractor&) = delete;
  virtual ~OVDBAbstractExtractor();

  // A text column parsed as a Windows path.
  virtual bool readPath(uint64_t pos, ov::fs::OVPath& value) = 0;
  virtual bool readUInt64(uint64_t pos, uint64_t& value) = 0;
  virtual bool readInt64(uint64_t pos, int64_t& value) = 0;
  virtual bool readInt32(uint64_t pos, int32_t& value) = 0;
  virtual bool readUInt32(uint64_t pos, uint32_t& value) = 0;
  // Any stored value other than 0 is true.
  virtual bool readBool(uint64_t pos, bool& value) = 0;
  virtual bool readString(uint64_t pos, std::string& value) = 0;
  // `row` is accepted for drivers that buffer rows; the current row is meant.
  virtual bool isNull(uint64_t pos, uint64_t row = UINT64_MAX) = 0;
  // Called before each row is read with the rows counted so far.
  virtual void prepareStep(int64_t rowCount);
};

}  // namespace db
}  // namespace ov
