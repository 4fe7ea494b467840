#include "runtime/database/sqlite/OVDBStatementSQLite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <climits>
#include <utility>
#include <variant>

#include "runtime/base/OVException.h"
#include "runtime/database/sqlite/OVDBSQLiteConnectionLock.h"
#include "runtime/database/sqlite/OVDBSQLiteExtractor.h"
#include "runtime/database/sqlite/OVDBSQLiteUtils.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace ov {
namespace db {

namespace {

int checkedLength(size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) throw OVInvalidArgumentException("Value too large", 0);
  return static_cast<int>(size);
}

// Texts and blobs are bound in place (SQLITE_STATIC): the statement's values do not
// move while it runs, and the compiled statement has its values cleared before it
// is given back to the connection.
int bindValue(sqlite3_stmt* stmt, int index, const OVDBBinding::Value& value) {
  struct Binder {
    sqlite3_stmt* stmt;
    int index;
    int operator()(std::monostate) const { return sqlite3_bind_null(stmt, index); }
    int operator()(int64_t v) const { return sqlite3_bind_int64(stmt, index, v); }
    int operator()(double v) const { return sqlite3_bind_double(stmt, index, v); }
    int operator()(const std::string& v) const {
      return sqlite3_bind_text(stmt, index, v.data(), checkedLength(v.size()), SQLITE_STATIC);
    }
    int operator()(const OVDBBinding::Blob& v) const {
      // sqlite3_bind_blob with no bytes would bind NULL; an empty blob stays a blob.
      if (v.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
      return sqlite3_bind_blob(stmt, index, v.data(), checkedLength(v.size()), SQLITE_STATIC);
    }
  };
  return std::visit(Binder{stmt, index}, value);
}

}  // namespace

OVDBStatementSQLite::OVDBStatementSQLite(OVDBSessionProviderSQLite* provider)
    : OVIDBStatement(provider), _columns(1), _sqlite(provider) {
  _sqlite->attach(this);
}

sqlite3* OVDBStatementSQLite::db() const {
  sqlite3* handle = _sqlite->handle();
  if (!handle) throw OVException(_sqlite->getConnectionString(), 0);
  return handle;
}

OVDBStatementSQLite::~OVDBStatementSQLite() {
  _sqlite->detach(this);
  try {
    clear();
  } catch (...) {
  }
}

void OVDBStatementSQLite::releaseHandle() {
  clear();
  _remaining.clear();
  _hasRemaining = false;
  _canCompile = true;
  _canBind = false;
  _stepped = false;
  _extractor = OVSharedPtr<OVDBAbstractExtractor>();
  if (getState() != ST_DONE && getState() != ST_INITIALIZED) setState(ST_INITIALIZED);
}

size_t OVDBStatementSQLite::placeholdersAfter(const char* text) const {
  size_t count = 0;
  while (text && *text) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db(), text, -1, &stmt, &tail);
    if (rc != SQLITE_OK) {
      // Most likely a statement on a table that an earlier one creates: the count
      // is then checked statement by statement as the text runs.
      if (stmt) sqlite3_finalize(stmt);
      return kUnknownCount;
    }
    if (stmt) {
      count += static_cast<size_t>(sqlite3_bind_parameter_count(stmt));
      sqlite3_finalize(stmt);
    }
    text = tail;
  }
  return count;
}

void OVDBStatementSQLite::clear() {
  _columns.at(currentDataSet()).clear();
  _rowCount = -1;
  if (_stmt) {
    // Kept by the connection for the next statement of the same text.
    _sqlite->keep(std::move(_stmtText), _stmtUsed, _stmt);
    _stmt = nullptr;
  }
}

void OVDBStatementSQLite::compileInternal() {
  // Only the statements after the first of one execution continue the text; a new
  // execution starts again from its beginning with the first bound value.
  const bool fresh = getState() != ST_BOUND;
  if (fresh) {
    _hasRemaining = false;
    _remaining.clear();
    _nextBinding = 0;
  }
  // The rest of a text of several statements is replaced below: it is moved out first.
  std::string rest;
  if (_hasRemaining) rest = std::move(_remaining);
  const std::string& text = _hasRemaining ? rest : sqlText();
  if (text.empty()) throw OVException("Empty statements are illegal", 0);

  sqlite3_stmt* stmt = nullptr;
  const char* tail = text.c_str();
  std::string compiled;
  std::size_t used = 0;
  db();
  do {
    const char* from = tail;
    _sqlite->take(from, stmt, used, compiled);
    tail = from + used;
  } while (!stmt && tail && *tail);

  const size_t available = bindings().size();
  const size_t wanted = stmt ? static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) : 0;
  if (fresh && tail && *tail) {
    // A text of several statements: the values are counted against the placeholders
    // of all of them before the first one runs, so a mismatch changes nothing.
    const size_t rest = placeholdersAfter(tail);
    if (rest != kUnknownCount && wanted + rest != available) {
      if (stmt) sqlite3_finalize(stmt);
      throw OVException(
          fmt::format("Statement needs {0} bound values, {1} given", wanted + rest, available), 0);
    }
  }

  clear();
  _stmt = stmt;
  _stmtText = std::move(compiled);
  _stmtUsed = used;
  if (tail && *tail) {
    _remaining = tail;
    _hasRemaining = true;
    _canCompile = true;
  } else {
    _remaining.clear();
    _hasRemaining = false;
    _canCompile = false;
  }

  _firstBinding = _nextBinding;
  _nextBinding += wanted;
  // Too few values fail before anything runs; too many are known at the last statement.
  if (_nextBinding > available || (!_canCompile && _nextBinding != available)) {
    throw OVException(
        fmt::format("Statement needs {0} bound values, {1} given", _nextBinding, available), 0);
  }

  _extractor = OVSharedPtr<OVDBAbstractExtractor>(new OVDBSQLiteExtractor(_stmt));

  if (_stmt) {
    auto& columns = _columns.at(currentDataSet());
    const int count = sqlite3_column_count(_stmt);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(_stmt, i);
      columns.push_back(OVDBColumnMetadata{name ? name : "", static_cast<uint64_t>(i),
                                           OVDBSQLiteUtils::getColumnType(_stmt, i)});
    }
  }
}

void OVDBStatementSQLite::bindInternal() {
  _stepped = false;
  _stepCode = 0;
  if (!_stmt) return;
  const auto& values = bindings();
  // One hold of the connection for all the values; each one is bound, as the count
  // of values was checked against the placeholders, so none of an earlier run's is
  // left over.
  sqlite3* const handle = db();
  OVDBSQLiteConnectionLock lock(handle);
  sqlite3_reset(_stmt);
  for (size_t i = _firstBinding; i < _nextBinding; ++i) {
    int rc = bindValue(_stmt, static_cast<int>(i - _firstBinding + 1), values[i]);
    if (rc != SQLITE_OK) throw OVException(sqlite3_errmsg(handle), rc);
  }
  // Every compiled statement runs once with its values.
  _canBind = false;
}

bool OVDBStatementSQLite::hasNext() {
  if (_stepped) return _stepCode == SQLITE_ROW;
  _stepped = true;
  if (!_stmt) {
    _stepCode = SQLITE_DONE;
    return false;
  }
  std::string message;
  if (_rowCount == -1) _rowCount = 0;
  const int32_t counted = _rowCount;
  {
    // Other threads may run statements on the same connection: the change count and
    // the error message read here must be this step's.
    sqlite3* const handle = db();
    OVDBSQLiteConnectionLock lock(handle);
    _stepCode = sqlite3_step(_stmt);
    if (!sqlite3_stmt_readonly(_stmt)) _rowCount += sqlite3_changes(handle);
    if (_stepCode != SQLITE_OK && _stepCode != SQLITE_ROW && _stepCode != SQLITE_DONE) {
      message = sqlite3_errmsg(handle);
      // Reset at once: the failed step releases what it held, and a later execution
      // steps a statement that is ready again.
      sqlite3_reset(_stmt);
    }
  }
  if (_stepCode == SQLITE_OK || _stepCode == SQLITE_ROW || _stepCode == SQLITE_DONE) {
    if (!_extractor) throw OVNullPointerException(0);
    _extractor->prepareStep(counted);
    return _stepCode == SQLITE_ROW;
  }
  throw OVException(message, _stepCode);
}

uint64_t OVDBStatementSQLite::next() {
  if (_stepCode == SQLITE_DONE) throw OVException("No data received", 0);
  if (_stepCode != SQLITE_ROW) {
    throw OVException("Iterator Error: trying to access the next value", _stepCode);
  }
  const Extractions list = extractions();
  uint64_t pos = 0;
  try {
    for (const auto& extraction : list) {
      if (!extraction) throw OVNullPointerException(0);
      extraction->extractRow(pos);
      pos += extraction->columnsUsed();
    }
  } catch (...) {
    // A statement left in the middle of its rows keeps the file's read lock (and, in
    // WAL mode, its connection's snapshot) for as long as the handle lives.
    sqlite3_reset(_stmt);
    throw;
  }
  _stepped = false;
  if (_rowCount == -1) _rowCount = 0;
  if (list.empty()) {
    // Nobody reads the rows: the first one is enough. The statement is reset at once
    // so that it does not hold the read lock of the rows left unread.
    _stepped = true;
    _stepCode = SQLITE_DONE;
    sqlite3_reset(_stmt);
  } else {
    ++_rowCount;
  }
  return 1;
}

}  // namespace db
}  // namespace ov
