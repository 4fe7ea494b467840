/*
 * Turns an SQL text and a list of values into an executed statement: create it on the session,
 * bind the values in list order, attach the extraction if there is one, execute. Both overloads
 * take these steps and differ in whether the texts are copied or moved.
 */
#include "modules/core/src/storage/PVSqlRunner.h"

#include "runtime/database/OVDBBinding.h"
#include "runtime/database/OVDBStatement.h"

namespace pv {

const char* const PVSqlRunner::LIKE_ESCAPE = "^";

uint64_t PVSqlRunner::run(ov::db::OVDBSession& session, const std::string& sql,
                          const PVSqlValues& values,
                          const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>& extraction) {
  ov::db::OVDBStatement statement = session << sql;
  statement.impl()->reserveBindings(values.size());
  for (const PVSqlValue& value : values) {
    statement.bind(std::visit([](const auto& v) { return ov::db::param(v); }, value));
  }
  if (extraction) statement.addExtract(extraction);
  return statement.execute();
}

uint64_t PVSqlRunner::run(ov::db::OVDBSession& session, const std::string& sql,
                          PVSqlValues&& values,
                          const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>& extraction) {
  ov::db::OVDBStatement statement = session << sql;
  statement.impl()->reserveBindings(values.size());
  for (PVSqlValue& value : values) {
    // v is a non-const reference, so the move can empty the texts in the caller's list; don't read
    // them afterwards.
    statement.bind(std::visit([](auto& v) { return ov::db::param(std::move(v)); }, value));
  }
  if (extraction) statement.addExtract(extraction);
  return statement.execute();
}

std::string PVSqlRunner::escapeLike(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // The escape character is escaped as well: "50%_^" becomes "50^%^_^^".
    if (c == '%' || c == '_' || c == LIKE_ESCAPE[0]) escaped.push_back(LIKE_ESCAPE[0]);
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace pv
