#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBExtraction.h"
#include "runtime/database/OVDBSession.h"

namespace pv {

// A value bound to one "?" of a statement: an integer or a text.
using PVSqlValue = std::variant<int64_t, std::string>;
using PVSqlValues = std::vector<PVSqlValue>;

// Runs one statement text of the sync core's stores with its values bound, in
// order, to the "?" placeholders of the text. Values never become part of the SQL
// text, so no name or path can change what a statement does.
class OV_API PVSqlRunner {
 public:
  // Runs `sql` (one or more statements; values are bound to the first one that has
  // placeholders) on `session`; the rows go to `extraction` when it holds one.
  // Returns the rows handled. Throws ov::OVException (closed connection, SQLite
  // error) and ov::OVNullPointerException (session without connection).
  static uint64_t run(ov::db::OVDBSession& session, const std::string& sql,
                      const PVSqlValues& values,
                      const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>& extraction =
                          ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>());
  // The same, the texts moved into the statement instead of copied.
  static uint64_t run(ov::db::OVDBSession& session, const std::string& sql, PVSqlValues&& values,
                      const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>& extraction =
                          ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>());

  // `text` made safe as the pattern of LIKE ... ESCAPE '^': "%", "_" and "^" stand
  // for themselves.
  static std::string escapeLike(const std::string& text);
  // The escape character to name in "ESCAPE" clauses that take escapeLike texts.
  static const char* const LIKE_ESCAPE;
};

}  // namespace pv
