#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVIDBSessionProvider.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ov {
namespace db {

class OVDBStatementSQLite;

// One SQLite connection (serialised threading mode). While another connection
// holds a lock on the file, a statement waits in the busy handler: up to
// BUSY_RETRIES waits of BUSY_WAIT each, one log line "Database locked, retry {n}x"
// per wait, then the statement fails with SQLite's busy error.
class OV_API OVDBSessionProviderSQLite : public OVIDBSessionProvider {
 public:
  static constexpr int BUSY_RETRIES = 10;
  static constexpr std::chrono::milliseconds BUSY_WAIT{1000};

  // Waits the given time before the next retry. Called on the thread running the
  // statement; exceptions it throws end the retries.
  using BusyWait = std::function<void(std::chrono::milliseconds)>;

  // How the connection opens its file: ReadWrite creates it (readable by its owner only)
  // when missing; ReadOnly opens an existing file only and never writes to it (in WAL
  // mode it reads beside the file's writer, what was committed when each statement
  // began).
  enum class Access { ReadWrite, ReadOnly };

  // Opens `path` with `access`. Throws OVException "Cannot connect to SQLite database!"
  // when it cannot be opened. `timeout` is kept only.
  OVDBSessionProviderSQLite(const std::string& path, uint64_t timeout,
                            Access access = Access::ReadWrite);
  // Closes the connection; a refusal is swallowed.
  ~OVDBSessionProviderSQLite() override;

  OVAutoPtr<OVIDBStatement> createStatement() override;
  // Opens `path`, or the stored path when empty. Throws OVException "SQLite session
  // already exists!" for another path while connected; a connected provider asked
  // for its own path stays as it is.
  void open(const std::string& path) override;
  // Throws OVException with SQLite's message when SQLite refuses (statements still
  // alive), leaving the connection open.
  void close() override;
  bool isConnected() override { return _connected; }
  // Closes and reopens the connection. The compiled statements of live statement
  // objects are finalized first (they compile again on their next execution), so
  // that a statement kept for later does not make the close fail.
  void reconnect() override;

  // Statements register here while they live; called by OVDBStatementSQLite only.
  void attach(OVDBStatementSQLite* statement);
  void detach(OVDBStatementSQLite* statement);

  // Replaces the wait of this connection's busy handler; empty restores the default.
  void setBusyWait(BusyWait wait);
  // The wait new connections start with; empty restores SQLite's own sleep. Meant
  // for tests and start-up, before connections are opened.
  static void setDefaultBusyWait(BusyWait wait);

  // Whether this connection's statements fire the triggers kept in the file (on
  // after opening). A change makes every compiled statement of the connection
  // compile again at its next run, with or without the triggers; other
  // connections keep firing them. Throws OVException when the connection is
  // closed or SQLite refuses.
  void setTriggersEnabled(bool enabled);

  // The rowid of the latest row the connection inserted (SQLite's
  // sqlite3_last_insert_rowid): meaningful only to a caller that serialises its
  // statements and reads it right after its own insert. 0 when closed.
  int64_t lastInsertRowid() const;
  // The rows this connection's INSERT, UPDATE and DELETE statements changed since it
  // opened, those of the trigger programs they ran included; REPLACE's removal of a
  // conflicting row is not counted, the row its statement writes is (SQLite's
  // sqlite3_total_changes64). Other connections' changes are not counted. 0 when closed.
  int64_t totalChanges() const;
  // The rows the latest INSERT, UPDATE or DELETE completed on this connection changed
  // itself, without its triggers' (SQLite's sqlite3_changes64): meaningful only to a
  // caller that serialises its statements and reads it right after its own. 0 when
  // closed.
  int64_t lastChanges() const;
  // Whether a transaction is open on the connection (SQLite's autocommit mode is off).
  bool inTransaction() const;
  // The main database's "PRAGMA data_version": it differs from an earlier call's answer
  // when another connection committed to the file in between; this connection's own
  // commits leave it as it is. Throws OVException when closed or SQLite refuses.
  int64_t dataVersion();

  // The SQLite handle, null when closed; owned by the provider.
  sqlite3* handle() const { return _db; }

  // Compiled statements kept for their next use: compiling a statement (with the
  // triggers its table fires) costs more than running it. `take` hands out a
  // statement compiled from the start of `sql` and the length of the text it used,
  // compiling it when none is kept, and in `text` the text it is kept under (all of
  // `sql`); the caller owns it until it gives it back with `keep` (reset, its values
  // cleared) and that text, which keeps at most STATEMENT_CACHE_SIZE statements and
  // finalizes the others. The text moves between the cache and its caller, never
  // copied but at the first compilation. Thread-safe. Throws OVException with
  // SQLite's message and code when `sql` does not compile; `statement` is then null.
  static constexpr std::size_t STATEMENT_CACHE_SIZE = 64;
  void take(const char* sql, sqlite3_stmt*& statement, std::size_t& used, std::string& text);
  void keep(std::string&& text, std::size_t used, sqlite3_stmt* statement);

 private:
  struct KeptStatement {
    std::string sql;
    std::size_t used;
    sqlite3_stmt* statement;
  };
  void finalizeKept();

  static int onBusy(void* self, int count) noexcept;

  // Constant after construction.
  const Access _access;
  // Read by statements that other threads run on a shared connection.
  std::atomic<sqlite3*> _db{nullptr};
  std::atomic<bool> _connected{false};
  BusyWait _busyWait;
  std::mutex _statementsMutex;
  std::set<OVDBStatementSQLite*> _statements;
  std::mutex _keptMutex;
  // Least recently kept first.
  std::list<KeptStatement> _kept;
};

}  // namespace db
}  // namespace ov
