#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBStatement.h"
#include "runtime/database/OVIDBSessionProvider.h"
#include "runtime/database/OVIDBStatement.h"

namespace ov {
namespace db {

// A connection as callers see it. Copies share the connection, which stays open
// until the last session and statement using it are gone. A session and its
// statements belong to one thread at a time.
class OV_API OVDBSession {
 public:
  // An empty session, without connection.
  OVDBSession() = default;
  explicit OVDBSession(const OVAutoPtr<OVIDBSessionProvider>& provider);
  // Opens a connection through the connector registered as `connector`; see
  // OVDBConnectionFactory::create.
  OVDBSession(const std::string& connector, const std::string& connectionString,
              uint64_t timeout = 0);
  OVDBSession(const OVDBSession& other) = default;
  OVDBSession& operator=(const OVDBSession& other) = default;
  ~OVDBSession();

  void swap(OVDBSession& other) noexcept { _provider.swap(other._provider); }

  // Throws OVNullPointerException (code 0) for an empty session.
  OVAutoPtr<OVIDBStatement> createStatement();
  // The connection, or null for an empty session; the session keeps ownership.
  OVIDBSessionProvider* provider() const { return _provider.get(); }

  // Starts a statement with `sql` as the beginning of its text. Throws
  // OVNullPointerException for an empty session and OVException with the
  // connection string when the connection is closed.
  OVDBStatement operator<<(const std::string& sql) { return startStatement(sql.c_str()); }
  OVDBStatement operator<<(const char* sql) { return startStatement(sql); }

 private:
  OVDBStatement startStatement(const char* sql);

  OVAutoPtr<OVIDBSessionProvider> _provider;
};

}  // namespace db
}  // namespace ov
