/*
 * Passes session calls on to the shared connection and refuses them when there is none. Streaming
 * SQL into a session creates a new statement each time, and further streaming then goes to that
 * statement.
 */
#include "runtime/database/OVDBSession.h"

#include "runtime/database/OVDBConnectionFactory.h"

namespace ov {
namespace db {

OVDBSession::OVDBSession(const OVAutoPtr<OVIDBSessionProvider>& provider) : _provider(provider) {}

OVDBSession::OVDBSession(const std::string& connector, const std::string& connectionString,
                         uint64_t timeout)
    : OVDBSession(OVDBConnectionFactory::instance().create(connector, connectionString, timeout)) {}

OVDBSession::~OVDBSession() = default;

OVAutoPtr<OVIDBStatement> OVDBSession::createStatement() {
  if (!_provider) throw OVNullPointerException(0);
  return _provider->createStatement();
}

OVDBStatement OVDBSession::startStatement(const char* sql) {
  if (!_provider) throw OVNullPointerException(0);
  // Tested before a statement is created; createStatement does not make this check itself.
  if (!_provider->isConnected()) throw OVException(_provider->getConnectionString(), 0);
  OVDBStatement statement(_provider->createStatement());
  // A null `sql` leaves the text empty.
  if (sql) statement.impl()->appendSql(sql);
  return statement;
}

}  // namespace db
}  // namespace ov
