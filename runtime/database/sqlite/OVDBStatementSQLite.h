#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBColumnMetadata.h"
#include "runtime/database/OVIDBStatement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ov {
namespace db {

class OVDBSessionProviderSQLite;

// A statement over one SQLite connection. Its text may hold several SQL statements;
// each is compiled, bound with its share of the bound values and stepped in turn.
// A text of blanks and comments runs nothing. One thread at a time.
class OV_API OVDBStatementSQLite : public OVIDBStatement {
 public:
  // Throws OVException with the connection string when the provider is not
  // connected. The connection's handle is looked up at each use, so a statement
  // also works after its provider reconnected.
  explicit OVDBStatementSQLite(OVDBSessionProviderSQLite* provider);
  ~OVDBStatementSQLite() override;

  OVSharedPtr<OVDBAbstractExtractor> extractor() override { return _extractor; }
  bool canCompile() const override { return _canCompile; }
  // Throws OVException "Empty statements are illegal" for an empty text, SQLite's
  // message with its result code when the text does not compile, and OVException
  // when the bound values do not match the placeholders (for a text of several
  // statements, checked over all of them before the first runs).
  void compileInternal() override;
  // Throws OVException with SQLite's message and the step code when a step fails
  // (including a lock the busy handler gave up on).
  bool hasNext() override;
  // Throws "No data received" after the last row.
  uint64_t next() override;
  bool canBind() const override { return _canBind; }
  void bindInternal() override;

  // The result columns of the statement compiled last.
  const std::vector<OVDBColumnMetadata>& columns() const { return _columns.at(currentDataSet()); }

  // Finalizes the compiled SQLite statement, so that its connection can close; the
  // next execution compiles the text again. Called by the provider on reconnect.
  void releaseHandle();

 private:
  static constexpr size_t kUnknownCount = static_cast<size_t>(-1);
  // The placeholders of every statement in `text`, or kUnknownCount when one of them
  // cannot be compiled yet.
  size_t placeholdersAfter(const char* text) const;

  void clear();
  sqlite3* db() const;

  std::vector<std::vector<OVDBColumnMetadata>> _columns;
  std::string _remaining;
  bool _hasRemaining = false;
  OVSharedPtr<OVDBAbstractExtractor> _extractor;
  OVDBSessionProviderSQLite* _sqlite;
  sqlite3_stmt* _stmt = nullptr;
  // The text `_stmt` was compiled from and the length of it that it used.
  std::string _stmtText;
  std::size_t _stmtUsed = 0;
  int32_t _stepCode = 0;
  int32_t _rowCount = -1;
  bool _stepped = false;
  bool _canCompile = true;
  bool _canBind = false;
  // The bound values of the statement compiled last: [_firstBinding, _nextBinding).
  size_t _firstBinding = 0;
  size_t _nextBinding = 0;
};

}  // namespace db
}  // namespace ov
