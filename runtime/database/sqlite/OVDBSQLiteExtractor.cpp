#include "runtime/database/sqlite/OVDBSQLiteExtractor.h"

#include <sqlite3.h>

#include <climits>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace db {

OVDBSQLiteExtractor::OVDBSQLiteExtractor(sqlite3_stmt* stmt) : _stmt(stmt) {}

OVDBSQLiteExtractor::~OVDBSQLiteExtractor() = default;

int OVDBSQLiteExtractor::column(uint64_t pos) const {
  if (!_stmt) throw OVNullPointerException(0);
  if (pos >= static_cast<uint64_t>(sqlite3_column_count(_stmt))) {
    throw OVInvalidArgumentException("Column index out of range", 0);
  }
  return static_cast<int>(pos);
}

bool OVDBSQLiteExtractor::isNull(uint64_t pos, uint64_t) {
  return sqlite3_column_type(_stmt, column(pos)) == SQLITE_NULL;
}

// Each read checks its column once and asks SQLite for the value's type once.
int OVDBSQLiteExtractor::valueColumn(uint64_t pos) const {
  const int col = column(pos);
  return sqlite3_column_type(_stmt, col) == SQLITE_NULL ? -1 : col;
}

bool OVDBSQLiteExtractor::readUInt64(uint64_t pos, uint64_t& value) {
  const int col = valueColumn(pos);
  if (col < 0) return false;
  value = static_cast<uint64_t>(sqlite3_column_int64(_stmt, col));
  return true;
}

bool OVDBSQLiteExtractor::readInt64(uint64_t pos, int64_t& value) {
  const int col = valueColumn(pos);
  if (col < 0) return false;
  value = sqlite3_column_int64(_stmt, col);
  return true;
}

bool OVDBSQLiteExtractor::readInt32(uint64_t pos, int32_t& value) {
  const int col = valueColumn(pos);
  if (col < 0) return false;
  value = sqlite3_column_int(_stmt, col);
  return true;
}

bool OVDBSQLiteExtractor::readUInt32(uint64_t pos, uint32_t& value) {
  const int col = valueColumn(pos);
  if (col < 0) return false;
  value = static_cast<uint32_t>(sqlite3_column_int(_stmt, col));
  return true;
}

bool OVDBSQLiteExtractor::readBool(uint64_t pos, bool& value) {
  const int col = valueColumn(pos);
  if (col < 0) return false;
  // The full 64-bit value, so that a large stored number is not cut to 0.
  value = sqlite3_column_int64(_stmt, col) != 0;
  return true;
}

bool OVDBSQLiteExtractor::readString(uint64_t pos, std::string& value) {
  const int col = column(pos);
  // The text first: only when there is none is the type asked, to tell NULL apart
  // (each call on the connection takes its mutex).
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, col));
  if (!text) {
    if (sqlite3_column_type(_stmt, col) == SQLITE_NULL) return false;
    value.clear();
    return true;
  }
  value.assign(text, static_cast<size_t>(sqlite3_column_bytes(_stmt, col)));
  return true;
}

bool OVDBSQLiteExtractor::readPath(uint64_t pos, ov::fs::OVPath& value) {
  const int col = valueColumn(pos);
  if (col < 0) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, col));
  if (!text) {
    value.clear();
    return true;
  }
  // Parsed as text only: a stored path says nothing about the disk of today.
  value = ov::fs::OVPath(text);
  return true;
}

}  // namespace db
}  // namespace ov
