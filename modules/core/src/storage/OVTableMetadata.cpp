/*
 * Keeps the name/value pairs of ovmeta in a map and goes to the database only in init and commit,
 * each over a session of its own. init has to come first: it sets the path that commit opens and
 * loads the pairs that get and createIfNotExists look up. set changes the map alone, so its value
 * reaches the file with the next commit.
 */
#include "modules/core/src/storage/OVTableMetadata.h"

#include "modules/core/src/storage/PVFirstRowMapExtraction.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVException.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"

namespace pv {

namespace {

const char* const CREATE_OVMETA =
    "CREATE TABLE IF NOT EXISTS ovmeta (name VARCHAR NOT NULL, value VARCHAR NOT NULL, PRIMARY "
    "KEY (name))";

ov::db::OVDBSession openSession(const ov::fs::OVPath& path) {
  ov::db::OVDBSession session(ov::db::OVDBSQLiteConnector::NAME, path.toString(), 0);
  // Turns a session without a provider or a live connection into an exception naming the file;
  // init converts it to false, commit passes it on.
  if (session.provider() == nullptr || !session.provider()->isConnected()) {
    throw ov::OVException(path.toString(), 0);
  }
  return session;
}

}  // namespace

OVTableMetadata::OVTableMetadata() = default;

bool OVTableMetadata::init(const ov::fs::OVPath& databaseFile) {
  _path = databaseFile;
  _values.clear();
  try {
    ov::db::OVDBSession session = openSession(_path);
    // The table has to exist before the SELECT, which would otherwise fail on a new file and make
    // init return false.
    PVSqlRunner::run(session, CREATE_OVMETA, {});
    ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
        new PVFirstRowMapExtraction(_values));
    PVSqlRunner::run(session, "SELECT name, value FROM ovmeta", {}, extraction);
    return true;
  } catch (...) {
    return false;
  }
}

std::string OVTableMetadata::get(const std::string& name, const std::string& defaultValue) const {
  auto found = _values.find(name);
  return found == _values.end() ? defaultValue : found->second;
}

void OVTableMetadata::set(const std::string& name, const std::string& value) {
  _values[name] = value;
}

std::string OVTableMetadata::createIfNotExists(const std::string& name, const std::string& value) {
  auto found = _values.find(name);
  if (found != _values.end()) return found->second;
  _values[name] = value;
  commit();
  return value;
}

void OVTableMetadata::commit() {
  ov::db::OVDBSession session = openSession(_path);
  for (const auto& pair : _values) {
    // The primary key on name makes this overwrite the row of a known name. Rows whose name is not
    // in the map stay as they are.
    PVSqlRunner::run(session, "INSERT OR REPLACE INTO ovmeta (name, value) VALUES (? , ?)",
                     {pair.first, pair.second});
  }
}

}  // namespace pv
