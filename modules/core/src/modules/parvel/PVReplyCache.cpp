/*
 * Keeps string replies in an SQLite table and lets SQL itself judge their age. The constructor
 * creates the table that both later statements rely on; reads and writes then take turns on one
 * connection under the mutex. Neither lets a failure out, so a caller sees a miss or loses a
 * write.
 */
#include "modules/core/src/modules/parvel/PVReplyCache.h"

#include "modules/core/src/modules/parvel/PVCacheResult.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/database/OVDBExtraction.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"

namespace pv {

namespace {

// The primary key makes a second write of the same pair replace the row; the fixed-width time text
// sorts in time order, so comparing it as text works.
const char* const CREATE_CACHE =
    "CREATE TABLE IF NOT EXISTS pv_cache (id VARCHAR NOT NULL,key VARCHAR NOT NULL,value "
    "VARCHAR NOT NULL,modified DATETIME DEFAULT(STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW')),PRIMARY "
    "KEY (id, key));";

const char* const WRITE_ENTRY =
    "INSERT OR REPLACE INTO pv_cache (id, key, value, modified) VALUES (?, ?, ?, "
    "STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW'))";

// The row's value and whether it was written after now minus the validity span.
const char* const READ_ENTRY =
    "SELECT value, modified > STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW', ?) FROM pv_cache WHERE id = ? "
    "AND key = ?";

}  // namespace

PVReplyCache::PVReplyCache(const ov::fs::OVPath& databaseFile, const std::string& validity)
    : _validity(validity),
      _database(ov::db::OVDBSQLiteConnector::NAME, databaseFile.toString(), 0) {
  PVSqlRunner::run(_database, CREATE_CACHE, {});
}

PVReplyCache::~PVReplyCache() = default;

bool PVReplyCache::getFromCache(const std::string& id, const std::string& key,
                                std::string& value) const {
  try {
    PVCacheResult result;
    std::lock_guard<std::mutex> lock(_mutex);
    // The span is bound first because its placeholder comes first. With "1 hour" at 12:00:00 the
    // limit is 11:00:00: a row of 11:00:01 is fresh, one of 11:00:00 is not.
    PVSqlRunner::run(_database, READ_ENTRY, {"-" + _validity, id, key}, ov::db::into(result));
    value = result.value;
    return result.isValid;
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "reading the reply cache");
  }
  // Reached only after an exception; drops whatever the caller's string held before.
  value.clear();
  return false;
}

void PVReplyCache::setToCache(const std::string& id, const std::string& key,
                              const std::string& value) {
  try {
    std::lock_guard<std::mutex> lock(_mutex);
    PVSqlRunner::run(_database, WRITE_ENTRY, {id, key, value});
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "writing the reply cache");
  }
}

}  // namespace pv
