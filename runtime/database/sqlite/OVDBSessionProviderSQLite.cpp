/*
 * Runs one SQLite connection: opening and closing its database, waiting on locks, and reusing
 * compiled statements. take() lends out a compiled handle and keep() receives it back into a
 * bounded cache. Live statements are registered through attach() and detach(), so that reconnect()
 * can make them let go of their handles before the connection closes. The cache, the statement set
 * and the process-wide default wait have a mutex each.
 */
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/database/sqlite/OVDBSQLiteConnectionLock.h"
#include "runtime/database/sqlite/OVDBStatementSQLite.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace db {

namespace {

std::mutex g_defaultWaitMutex;
OVDBSessionProviderSQLite::BusyWait g_defaultWait;

// SQLite counts every allocation of the process under one process-wide mutex for
// sqlite3_memory_used(), sqlite3_memory_highwater() and the soft heap limit, none of
// which this program uses: the count is switched off once, before SQLite initialises
// (once SQLite is initialised the call is refused and changes nothing).
void withoutMemoryStatistics() {
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(configured);
}

void sqliteSleep(std::chrono::milliseconds wait) { sqlite3_sleep(static_cast<int>(wait.count())); }

OVDBSessionProviderSQLite::BusyWait defaultWait() {
  std::lock_guard<std::mutex> lock(g_defaultWaitMutex);
  return g_defaultWait ? g_defaultWait : OVDBSessionProviderSQLite::BusyWait(sqliteSleep);
}

}  // namespace

OVDBSessionProviderSQLite::OVDBSessionProviderSQLite(const std::string& path, uint64_t timeout)
    : OVIDBSessionProvider(path, timeout), _busyWait(defaultWait()) {
  open(std::string());
}

OVDBSessionProviderSQLite::~OVDBSessionProviderSQLite() {
  try {
    close();
  } catch (...) {
  }
}

OVAutoPtr<OVIDBStatement> OVDBSessionProviderSQLite::createStatement() {
  return OVAutoPtr<OVIDBStatement>(new OVDBStatementSQLite(this));
}

void OVDBSessionProviderSQLite::open(const std::string& path) {
  // With a.db stored and connected, open("a.db") returns quietly, while an empty path or b.db
  // throws. When not connected, b.db replaces the stored string and an empty path keeps it.
  if (path != getConnectionString()) {
    if (_connected) throw OVException("SQLite session already exists!", 0);
    if (!path.empty()) setConnectionString(path);
  } else if (_connected) {
    return;
  }
  // FULLMUTEX gives the connection the mutex that OVDBSQLiteConnectionLock takes; URI makes SQLite
  // parse names that begin with file: as URIs.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  // Callers name the file with the runtime's path text (Windows form); the file is
  // opened at its native place.
  const std::string& connection = getConnectionString();
  // A database holds the names of the user's files: a new file is the user's alone.
  // SQLite gives its journal, WAL and shared-memory files the database's mode.
  if (!connection.empty() && connection != ":memory:" && connection.compare(0, 5, "file:") != 0) {
    ov::platform::fs::OVNativeFile::createOwnerOnly(connection);
  }
  const std::string file = ov::platform::fs::OVNativePath::toNative(connection);
  withoutMemoryStatistics();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Stored before the result is checked: SQLite usually returns a handle even when opening fails,
  // and close() must release it.
  _db = db;
  if (rc != SQLITE_OK) {
    try {
      close();
    } catch (...) {
    }
    throw OVException("Cannot connect to SQLite database!", 0);
  }
  sqlite3_busy_handler(_db, &OVDBSessionProviderSQLite::onBusy, this);
  _connected = true;
}

// A cached handle leaves the cache while it is lent out, so two callers never share one. The text
// comes back with it because keep() needs it as the key.
void OVDBSessionProviderSQLite::take(const char* sql, sqlite3_stmt*& statement, std::size_t& used,
                                     std::string& text) {
  // Most kept texts differ in length; those that do not often share a long start.
  const std::size_t length = std::strlen(sql);
  {
    std::lock_guard<std::mutex> lock(_keptMutex);
    for (auto it = _kept.rbegin(); it != _kept.rend(); ++it) {
      if (it->sql.size() == length && std::memcmp(it->sql.data(), sql, length) == 0) {
        statement = it->statement;
        used = it->used;
        text = std::move(it->sql);
        // A reverse iterator's base() lies one past its element, so the extra step is needed to
        // erase the matched entry.
        _kept.erase(std::next(it).base());
        return;
      }
    }
  }
  sqlite3* db = _db.load();
  if (!db) throw OVException(getConnectionString(), 0);
  statement = nullptr;
  const char* tail = sql;
  OVDBSQLiteConnectionLock lock(db);
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, &tail);
  if (rc != SQLITE_OK) {
    if (statement) sqlite3_finalize(statement);
    statement = nullptr;
    throw OVException(sqlite3_errmsg(db), rc);
  }
  // For SELECT 1; SELECT 2 the tail starts right after the semicolon, so used is 9.
  used = static_cast<std::size_t>(tail - sql);
  text.assign(sql, length);
}

void OVDBSessionProviderSQLite::keep(std::string&& text, std::size_t used,
                                     sqlite3_stmt* statement) {
  if (!statement) return;
  // The reset ends the run, so an idle handle holds no lock; clearing drops bound values whose
  // memory may go away with their statement.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  std::lock_guard<std::mutex> lock(_keptMutex);
  // A handle of another connection must not enter the cache, or take() would hand it out for this
  // one.
  if (sqlite3_db_handle(statement) != _db.load()) {
    sqlite3_finalize(statement);
    return;
  }
  _kept.push_back(KeptStatement{std::move(text), used, statement});
  if (_kept.size() > STATEMENT_CACHE_SIZE) {
    // Entries join at the back, so the front is the one returned longest ago.
    sqlite3_finalize(_kept.front().statement);
    _kept.pop_front();
  }
}

void OVDBSessionProviderSQLite::finalizeKept() {
  std::lock_guard<std::mutex> lock(_keptMutex);
  for (KeptStatement& kept : _kept) sqlite3_finalize(kept.statement);
  _kept.clear();
}

void OVDBSessionProviderSQLite::close() {
  // sqlite3_close refuses while a statement is unfinalised, cached ones included. On refusal the
  // handle and the connected flag stay as they were.
  finalizeKept();
  if (sqlite3* db = _db.load()) {
    if (sqlite3_close(db) != SQLITE_OK) throw OVException(sqlite3_errmsg(db), 0);
    _db = nullptr;
  }
  _connected = false;
}

void OVDBSessionProviderSQLite::reconnect() {
  {
    // releaseHandle() must not call attach() or detach() on this thread, since they take this same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(_statementsMutex);
    for (OVDBStatementSQLite* statement : _statements) statement->releaseHandle();
  }
  OVIDBSessionProvider::reconnect();
}

void OVDBSessionProviderSQLite::attach(OVDBStatementSQLite* statement) {
  std::lock_guard<std::mutex> lock(_statementsMutex);
  _statements.insert(statement);
}

void OVDBSessionProviderSQLite::detach(OVDBStatementSQLite* statement) {
  std::lock_guard<std::mutex> lock(_statementsMutex);
  _statements.erase(statement);
}

void OVDBSessionProviderSQLite::setBusyWait(BusyWait wait) {
  _busyWait = wait ? std::move(wait) : defaultWait();
}

void OVDBSessionProviderSQLite::setTriggersEnabled(bool enabled) {
  sqlite3* const db = _db;
  if (!db) throw OVException(getConnectionString(), 0);
  int now = 0;
  const int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, enabled ? 1 : 0, &now);
  // now receives the setting in force after the call, so a switch that did not take effect is
  // noticed even when the result is OK.
  if (rc != SQLITE_OK || (now != 0) != enabled) {
    throw OVException("Cannot switch the triggers of the SQLite connection", rc);
  }
}

int64_t OVDBSessionProviderSQLite::lastInsertRowid() const {
  sqlite3* const db = _db;
  return db ? static_cast<int64_t>(sqlite3_last_insert_rowid(db)) : 0;
}

int64_t OVDBSessionProviderSQLite::changes() const {
  sqlite3* const db = _db;
  return db ? static_cast<int64_t>(sqlite3_changes64(db)) : 0;
}

int64_t OVDBSessionProviderSQLite::totalChanges() const {
  // Counts from the opening of the connection and includes rows changed by triggers, which
  // changes() leaves out.
  sqlite3* const db = _db;
  return db ? static_cast<int64_t>(sqlite3_total_changes64(db)) : 0;
}

void OVDBSessionProviderSQLite::setDefaultBusyWait(BusyWait wait) {
  std::lock_guard<std::mutex> lock(g_defaultWaitMutex);
  g_defaultWait = std::move(wait);
}

int OVDBSessionProviderSQLite::onBusy(void* self, int count) noexcept {
  // SQLite calls this from C: nothing may be thrown through it.
  try {
    // count starts at 0 for each lock event, so there are up to BUSY_RETRIES waits. Returning 1
    // makes SQLite try again; 0 makes it give up with a busy error.
    if (count >= BUSY_RETRIES) return 0;
    OV_LOG(OV_LOG_INFO, "Database locked, retry {0}x\n", count);
    auto* provider = static_cast<OVDBSessionProviderSQLite*>(self);
    if (provider->_busyWait) provider->_busyWait(BUSY_WAIT);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace db
}  // namespace ov
