#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVIDBSessionProvider.h"

struct sqlite3;

namespace ov {
namespace db {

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

  // Opens `path`, creating the file (readable by its owner only) when missing. Throws OVException "Cannot
  // connect to SQLite database!" when it cannot be opened. `timeout` is kept only.
  OVDBSessionProviderSQLite(const std::string& path, uint64_t timeout);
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

  // Replaces the wait of this connection's busy handler; empty restores the default.
  void setBusyWait(BusyWait wait);
  // The wait new connections start with; empty restores SQLite's own sleep. Meant
  // for tests and start-up, before connections are opened.
  static void setDefaultBusyWait(BusyWait wait);

  // The SQLite handle, null when closed; owned by the provider.
  sqlite3* handle() const { return _db; }

 private:
  static int onBusy(void* self, int count) noexcept;

  // Read by statements that other threads run on a shared connection.
  std::atomic<sqlite3*> _db{nullptr};
  std::atomic<bool> _connected{false};
  BusyWait _busyWait;
};

}  // namespace db
}  // namespace ov
