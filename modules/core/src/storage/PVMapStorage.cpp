/*
 * Keeps uid and path pairs in one SQLite table; each operation is a single statement run through
 * PVSqlRunner on the session set up at construction.
 */
#include "modules/core/src/storage/PVMapStorage.h"

#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"

namespace pv {

namespace {

const char* const CREATE_FOLDERS_MAP =
    "CREATE TABLE IF NOT EXISTS folders_map (   uid VARCHAR NOT NULL,    path VARCHAR NOT NULL, "
    "   ignore INTEGER NOT NULL DEFAULT 0,    type INTEGER NOT NULL DEFAULT 0,    PRIMARY KEY "
    "(uid))";

}  // namespace

PVMapStorage::PVMapStorage(const ov::fs::OVPath& databaseFile)
    : _tableName("folders_map"),
      _session(ov::db::OVDBSQLiteConnector::NAME, databaseFile.toString(), 0) {
  // IF NOT EXISTS lets every construction run this and keeps the rows stored earlier.
  PVSqlRunner::run(_session, CREATE_FOLDERS_MAP, {});
}

PVMapStorage::PVMapStorage(const PVMapStorage& other) = default;

PVMapStorage& PVMapStorage::operator=(const PVMapStorage& other) = default;

PVMapStorage::~PVMapStorage() = default;

void PVMapStorage::removeAll() { PVSqlRunner::run(_session, "DELETE FROM " + _tableName, {}); }

void PVMapStorage::setMap(const std::string& uid, const std::string& path) {
  // REPLACE deletes the old row and inserts a new one, so ignore and type return to their default
  // 0.
  PVSqlRunner::run(_session, "INSERT OR REPLACE INTO " + _tableName + " (uid, path) VALUES (?, ?)",
                   {uid, path});
}

}  // namespace pv
