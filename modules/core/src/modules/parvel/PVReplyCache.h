#pragma once

#include <mutex>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The account services' reply cache: the table "pv_cache" of the state database,
// one row per (account e-mail, key) with the value and the UTC time of its last
// write. A row is fresh while it is younger than the validity period.
//
// Values are bound to the statements, never written into their text. Each write is
// one statement in SQLite's auto-commit mode, so a failed write never leaves a
// transaction open on the shared database file; a locked file is waited for by the
// connection's busy handler.
//
// Thread-safe: the account service's worker and the sharing manager's worker use
// one cache at the same time; the connection is used by one of them at a time.
class OV_API PVReplyCache {
 public:
  // Opens a connection to `databaseFile` (SQLite) and creates the table when it is
  // missing. `validity` is an SQLite date-time modifier span such as "1 hour".
  // Throws ov::OVException when the database cannot be opened or the table created.
  PVReplyCache(const ov::fs::OVPath& databaseFile, const std::string& validity);
  PVReplyCache(const PVReplyCache&) = delete;
  PVReplyCache& operator=(const PVReplyCache&) = delete;
  ~PVReplyCache();

  // The value stored under (id, key) goes to `value`, fresh or not; true when it is
  // fresh. Without a row, and when the database fails (logged), `value` is empty and
  // the result false.
  bool getFromCache(const std::string& id, const std::string& key, std::string& value) const;
  // Inserts or replaces the row (id, key) with `value` and the current UTC time.
  // A failure is logged and dropped.
  void setToCache(const std::string& id, const std::string& key, const std::string& value);

  const std::string& validity() const { return _validity; }

 private:
  std::string _validity;
  mutable std::mutex _mutex;
  mutable ov::db::OVDBSession _database;
};

}  // namespace pv
