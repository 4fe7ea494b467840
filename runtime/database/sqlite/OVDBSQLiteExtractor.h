#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBAbstractExtractor.h"

struct sqlite3_stmt;

namespace ov {
namespace db {

// Reads the current row of one compiled SQLite statement, which it does not own.
class OV_API OVDBSQLiteExtractor : public OVDBAbstractExtractor {
 public:
  explicit OVDBSQLiteExtractor(sqlite3_stmt* stmt);
  ~OVDBSQLiteExtractor() override;

  // A null text gives an empty path.
  bool readPath(uint64_t pos, ov::fs::OVPath& value) override;
  bool readUInt64(uint64_t pos, uint64_t& value) override;
  bool readInt64(uint64_t pos, int64_t& value) override;
  bool readInt32(uint64_t pos, int32_t& value) override;
  bool readUInt32(uint64_t pos, uint32_t& value) override;
  bool readBool(uint64_t pos, bool& value) override;
  // The column's bytes as stored, zero bytes included.
  bool readString(uint64_t pos, std::string& value) override;
  bool isNull(uint64_t pos, uint64_t row = UINT64_MAX) override;

 private:
  int column(uint64_t pos) const;
  // The checked column of `pos`, or -1 when its value is NULL.
  int valueColumn(uint64_t pos) const;

  sqlite3_stmt* _stmt;
};

}  // namespace db
}  // namespace ov
