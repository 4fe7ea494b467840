/*
 * Rebuilds stale journal keys in two phases: one query collects the candidate rows and their keys
 * are recomputed in memory, then the ones that differ are rewritten under a savepoint. With
 * nothing stale, the run ends before it writes.
 */
#include "modules/core/src/storage/PVLookupKeyRepair.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/database/OVDBExtraction.h"

namespace pv {

uint64_t PVLookupKeyRepair::run(ov::db::OVDBSession& session) {
  // SQLite's length counts characters, so it differs from the byte length exactly for
  // the texts with multi-byte characters.
  std::map<std::string, std::string> rows;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
      new ov::db::OVDBExtraction<std::map<std::string, std::string>>(&rows));
  PVSqlRunner::run(session,
                   "SELECT pathReverse, path FROM files_journal "
                   "WHERE length(path) != length(CAST(path AS BLOB))",
                   {}, extraction);

  std::vector<std::pair<std::string, std::string>> stale;  // old key, new key
  for (const auto& row : rows) {
    std::string key = PVFile::reversePath(row.second);
    // Reversed byte by byte, "é" (C3 A9) is stored as A9 C3; reversed by characters it stays C3
    // A9, so such a row is stale.
    if (key != row.first) stale.emplace_back(row.first, std::move(key));
  }
  if (stale.empty()) return 0;

  uint64_t changed = 0;
  // A savepoint also works inside a transaction the session already has open, where BEGIN would
  // fail.
  PVSqlRunner::run(session, "SAVEPOINT lookup_key_repair", {});
  try {
    for (const auto& keys : stale) {
      changed += PVSqlRunner::run(session,
                                  "DELETE FROM files_journal WHERE pathReverse = ? AND EXISTS "
                                  "(SELECT 1 FROM files_journal WHERE pathReverse = ?)",
                                  {keys.first, keys.second});
      // If the DELETE above removed the row, nothing is left under the old key and this matches no
      // row.
      changed += PVSqlRunner::run(
          session, "UPDATE OR IGNORE files_journal SET pathReverse = ? WHERE pathReverse = ?",
          {keys.second, keys.first});
    }
    PVSqlRunner::run(session, "RELEASE lookup_key_repair", {});
  } catch (...) {
    try {
      PVSqlRunner::run(session, "ROLLBACK TO lookup_key_repair", {});
      // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE is what ends it.
      PVSqlRunner::run(session, "RELEASE lookup_key_repair", {});
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_INFO, "rolling back the lookup key repair");
    }
    throw;
  }
  OV_LOG(ov::OV_LOG_INFO, "PVFileStorage: repaired {0} lookup keys\n", stale.size());
  return changed;
}

}  // namespace pv
