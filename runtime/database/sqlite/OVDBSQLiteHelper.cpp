/*
 * Opens a database on demand and keeps one session for later calls. An opening runs in a fixed
 * order: configure, begin, schema steps, commit or rollback, then onOpen, and only then is the
 * session stored. The hooks must work on the session they are given, since calling getDatabase()
 * inside one would start another opening.
 */
#include "runtime/database/sqlite/OVDBSQLiteHelper.h"

#include <exception>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"

namespace ov {
namespace db {

OVDBSQLiteHelper::OVDBSQLiteHelper(const std::string& path) : _path(path) {}

OVDBSQLiteHelper::~OVDBSQLiteHelper() = default;

void OVDBSQLiteHelper::onOpen(OVDBSession&) {}

void OVDBSQLiteHelper::onConfigure(OVDBSession&) {}

OVDBSession& OVDBSQLiteHelper::getDatabase() {
  if (_session.provider() && _session.provider()->isConnected()) return _session;
  _session = OVDBSession();

  OVDBSession session =
      OVDBConnectionFactory::instance().create(OVDBSQLiteConnector::NAME, _path, 0);
  onConfigure(session);
  beginTransaction(session);
  bool failed = false;
  std::string failure;
  try {
    createSchema(session);
    upgradeSchema(session);
    commitTransaction(session);
  } catch (const OVException& e) {
    failed = true;
    failure = e.message();
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
    failure = "unknown exception";
  }
  // A failed commit lands here too, not just a failed schema step.
  if (failed) {
    OV_LOG(OV_LOG_ERROR, "Cannot create or upgrade the database schema of {0}: {1}\n", _path,
           failure);
    rollbackTransaction(session);
  }
  onOpen(session);
  _session = session;
  return _session;
}

void OVDBSQLiteHelper::close() {
  OVIDBSessionProvider* provider = _session.provider();
  if (provider && provider->isConnected()) {
    provider->close();
    // A refused close throws before this, which leaves the session in use.
    _session = OVDBSession();
  }
}

void OVDBSQLiteHelper::beginTransaction(OVDBSession& session) { session << _begin << now; }

void OVDBSQLiteHelper::commitTransaction(OVDBSession& session) { session << _commit << now; }

void OVDBSQLiteHelper::rollbackTransaction(OVDBSession& session) { session << _rollback << now; }

}  // namespace db
}  // namespace ov
