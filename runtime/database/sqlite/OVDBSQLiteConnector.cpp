/*
 * Makes SQLite sessions for callers that know only the connector interface, and doubles quotes for
 * SQL text built by hand; the object itself holds no state.
 */
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"

#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"
#include "runtime/utils/OVString.h"

#include <map>

namespace ov {
namespace db {

const std::string OVDBSQLiteConnector::NAME = "sqlite";

OVDBSQLiteConnector::OVDBSQLiteConnector() = default;
OVDBSQLiteConnector::OVDBSQLiteConnector(const OVDBSQLiteConnector&) : OVIDBConnector() {}
OVDBSQLiteConnector::~OVDBSQLiteConnector() = default;

const std::string& OVDBSQLiteConnector::name() const { return NAME; }

OVAutoPtr<OVIDBSessionProvider> OVDBSQLiteConnector::createSession(const std::string& path,
                                                                   uint64_t timeout) {
  // The constructor opens the file, so a failure is thrown before there is a session to return.
  return OVAutoPtr<OVIDBSessionProvider>(new OVDBSessionProviderSQLite(path, timeout));
}

std::string OVDBSQLiteConnector::escape(const std::string& text) {
  // O'Brien becomes O''Brien, which SQL reads as one quote inside a literal.
  static const std::map<char, std::string> quotes = {{'\'', "''"}};
  return OVString::escape(text, quotes);
}

}  // namespace db
}  // namespace ov
