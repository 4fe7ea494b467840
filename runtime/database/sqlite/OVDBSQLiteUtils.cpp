/*
 * Turns the type text of a column declaration into a column type code, and asks whether a table
 * has a given column. A lookup goes from getColumnType to typeOfDeclaration and on to one table
 * that is built once and only read afterwards, so it needs no lock. columnExists is separate and
 * runs a query through the caller's session.
 */
#include "runtime/database/sqlite/OVDBSQLiteUtils.h"

#include <sqlite3.h>

#include <cctype>
#include <map>

#include "runtime/database/OVDBBinding.h"
#include "runtime/database/OVDBExtraction.h"

namespace ov {
namespace db {

namespace {

using Type = OVDBColumnMetadata::OVColumnDataType;

const std::map<std::string, Type>& declaredTypes() {
  static const std::map<std::string, Type> table = [] {
    std::map<std::string, Type> t;
    auto add = [&t](std::initializer_list<const char*> names, Type type) {
      // emplace keeps the first entry for a name, so a name repeated further down would be ignored
      // without notice.
      for (const char* name : names) t.emplace(name, type);
    };
    // Matches a column without a declared type, and a declaration that starts with a blank or a
    // bracket.
    add({""}, OVDBColumnMetadata::FDT_STRING);
    add({"BOOL", "BOOLEAN", "BIT"}, OVDBColumnMetadata::FDT_BOOL);
    add({"UINT8", "UTINY", "UINTEGER8"}, OVDBColumnMetadata::FDT_UINT8);
    add({"INT8", "TINY", "INTEGER8"}, OVDBColumnMetadata::FDT_INT8);
    add({"UINT16", "USHORT", "UINTEGER16"}, OVDBColumnMetadata::FDT_UINT16);
    add({"INT16", "SHORT", "INTEGER16"}, OVDBColumnMetadata::FDT_INT16);
    add({"UINT", "UINT32", "UINTEGER32"}, OVDBColumnMetadata::FDT_UINT32);
    add({"INT", "INT32", "INTEGER", "INTEGER32"}, OVDBColumnMetadata::FDT_INT32);
    add({"UINT64"}, OVDBColumnMetadata::FDT_UINT64);
    // ULONG has always been read as signed 64-bit; kept so stored layouts read alike.
    add({"ULONG"}, OVDBColumnMetadata::FDT_INT64);
    add({"UINTEGER64"}, OVDBColumnMetadata::FDT_UINT64);
    add({"INT64", "LONG", "INTEGER64"}, OVDBColumnMetadata::FDT_INT64);
    add({"TINYINT"}, OVDBColumnMetadata::FDT_INT8);
    add({"SMALLINT"}, OVDBColumnMetadata::FDT_INT16);
    add({"BIGINT", "LONGINT"}, OVDBColumnMetadata::FDT_INT64);
    add({"COUNTER", "AUTOINCREMENT"}, OVDBColumnMetadata::FDT_UINT64);
    add({"REAL", "FLOA", "FLOAT", "DOUB", "DOUBLE", "DECIMAL", "NUMERIC"},
        OVDBColumnMetadata::FDT_DOUBLE);
    add({"CHAR", "CLOB", "TEXT", "VARCHAR", "NCHAR", "NCLOB", "NTEXT", "NVARCHAR", "LONGVARCHAR"},
        OVDBColumnMetadata::FDT_STRING);
    add({"BLOB"}, OVDBColumnMetadata::FDT_BLOB);
    add({"DATE"}, OVDBColumnMetadata::FDT_DATE);
    add({"TIME"}, OVDBColumnMetadata::FDT_TIME);
    add({"DATETIME", "TIMESTAMP"}, OVDBColumnMetadata::FDT_TIMESTAMP);
    return t;
  }();
  return table;
}

// Built when the library is loaded, so readers on any thread only look it up.
[[maybe_unused]] const bool g_declaredTypesBuilt = !declaredTypes().empty();

}  // namespace

Type OVDBSQLiteUtils::typeOfDeclaration(const std::string& declared) {
  // varchar(20) gives VARCHAR and the string code; unsigned big int stops at UNSIGNED, which the
  // table lacks, and falls back to string.
  std::string name;
  for (char c : declared) {
    if (c == ' ' || c == '(') break;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative
    // for non-ASCII bytes.
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  const auto& table = declaredTypes();
  auto it = table.find(name);
  return it == table.end() ? OVDBColumnMetadata::FDT_STRING : it->second;
}

Type OVDBSQLiteUtils::getColumnType(sqlite3_stmt* stmt, int column) {
  const char* declared = sqlite3_column_decltype(stmt, column);
  return typeOfDeclaration(declared ? declared : "");
}

bool OVDBSQLiteUtils::columnExists(const std::string& table, const std::string& column,
                                   OVDBSession& session) {
  int count = 0;
  // Both names are bound, so quotes in them need no escaping. An unknown table yields no rows, so
  // the count is 0 and the result false.
  session << "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?" << param(table)
          << param(column) << into(count, 0) << now;
  return count > 0;
}

}  // namespace db
}  // namespace ov
