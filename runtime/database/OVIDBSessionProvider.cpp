/*
 * Base part of a driver connection: it keeps the connection string and timeout, and builds
 * reconnecting from the driver's own close() and open().
 */
#include "runtime/database/OVIDBSessionProvider.h"

#include "runtime/base/OVException.h"
#include "runtime/database/OVIDBStatement.h"

namespace ov {
namespace db {

OVIDBSessionProvider::OVIDBSessionProvider(const std::string& connectionString, uint64_t timeout)
    : _connectionString(connectionString), _timeout(timeout) {}

OVIDBSessionProvider::~OVIDBSessionProvider() = default;

void OVIDBSessionProvider::reconnect() {
  close();
  open(std::string());
}

void OVIDBSessionProvider::setConnectionString(const std::string& connectionString) {
  // Refusing here keeps the stored string naming the database that is open.
  if (isConnected()) throw OVException("Session already exists!", 0);
  _connectionString = connectionString;
}

}  // namespace db
}  // namespace ov
