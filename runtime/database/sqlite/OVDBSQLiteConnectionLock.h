#pragma once

#include <sqlite3.h>

namespace ov {
namespace db {

// Holds a connection's own mutex for a scope. The SQLite calls inside take it again
// (it is recursive); holding it across a call and the reading of its error message
// keeps a statement that another thread runs on the same connection from replacing
// that message in between.
class OVDBSQLiteConnectionLock {
 public:
  explicit OVDBSQLiteConnectionLock(sqlite3* db) : _mutex(db ? sqlite3_db_mutex(db) : nullptr) {
    sqlite3_mutex_enter(_mutex);  // does nothing for null
  }
  ~OVDBSQLiteConnectionLock() { sqlite3_mutex_leave(_mutex); }
  OVDBSQLiteConnectionLock(const OVDBSQLiteConnectionLock&) = delete;
  OVDBSQLiteConnectionLock& operator=(const OVDBSQLiteConnectionLock&) = delete;

 private:
  sqlite3_mutex* _mutex;
};

}  // namespace db
}  // namespace ov
