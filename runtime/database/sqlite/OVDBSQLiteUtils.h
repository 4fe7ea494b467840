#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBColumnMetadata.h"
#include "runtime/database/OVDBSession.h"

struct sqlite3_stmt;

namespace ov {
namespace db {

class OV_API OVDBSQLiteUtils {
 public:
  OVDBSQLiteUtils() = delete;

  // The type code of a result column's declared type: upper-cased, cut before the
  // first blank or "(", looked up in the declared-type table. No declared type (an
  // expression) and names the table does not know give FDT_STRING.
  static OVDBColumnMetadata::OVColumnDataType getColumnType(sqlite3_stmt* stmt, int column);
  // The code for a declared type name, by the same rules.
  static OVDBColumnMetadata::OVColumnDataType typeOfDeclaration(const std::string& declared);

  // Whether `table` has a column named `column`. Driver errors are thrown.
  static bool columnExists(const std::string& table, const std::string& column,
                           OVDBSession& session);
};

}  // namespace db
}  // namespace ov
