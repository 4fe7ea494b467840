#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBSession.h"

namespace ov {
namespace db {

// Base of a class that owns one SQLite database file. The file is opened on the
// first getDatabase() and, at each opening, the subclass configures the connection
// and creates or upgrades its schema inside one transaction, so createSchema and
// upgradeSchema must accept an existing schema. Needs the "sqlite" connector
// registered. Not thread-safe: the owner serialises calls.
class OV_API OVDBSQLiteHelper {
 public:
  explicit OVDBSQLiteHelper(const std::string& path);
  OVDBSQLiteHelper(const OVDBSQLiteHelper& other) = default;
  OVDBSQLiteHelper& operator=(const OVDBSQLiteHelper& other) = default;
  virtual ~OVDBSQLiteHelper();

  // The open session, opening the file first when needed: onConfigure, then
  // createSchema and upgradeSchema in a transaction, then onOpen. A schema step that
  // throws is rolled back and logged at error level; the session is still returned
  // (with the schema as before). Open failures and a failing rollback are thrown.
  OVDBSession& getDatabase();
  OVDBSession& getWriteableDatabase() { return getDatabase(); }
  // Closes the connection; the next getDatabase opens it again. Throws when SQLite
  // refuses because statements of it are still alive.
  void close();

  void beginTransaction(OVDBSession& session);
  void commitTransaction(OVDBSession& session);
  void rollbackTransaction(OVDBSession& session);

  const std::string& getPath() const { return _path; }

 protected:
  virtual void onOpen(OVDBSession& session);
  // Connection settings (pragmas), run outside any transaction.
  virtual void onConfigure(OVDBSession& session);
  virtual void createSchema(OVDBSession& session) = 0;
  virtual void upgradeSchema(OVDBSession& session) = 0;

 private:
  std::string _begin = "BEGIN TRANSACTION";
  std::string _commit = "COMMIT TRANSACTION";
  std::string _rollback = "ROLLBACK";
  std::string _path;
  OVDBSession _session;
};

}  // namespace db
}  // namespace ov
