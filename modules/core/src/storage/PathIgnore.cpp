#include "modules/core/src/storage/PathIgnore.h"

#include <cstdint>
#include <exception>

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/database/OVDBExtraction.h"
#include "runtime/database/OVDBStatement.h"

namespace pv {

namespace {

using ov::db::into;
using ov::db::now;
using ov::db::param;

// Closes the store's connection when an operation ends, also by an exception.
class ClosingScope {
 public:
  explicit ClosingScope(ov::db::OVDBSQLiteHelper& helper) : _helper(helper) {}
  ClosingScope(const ClosingScope&) = delete;
  ClosingScope& operator=(const ClosingScope&) = delete;
  ~ClosingScope() {
    try {
      _helper.close();
    } catch (const std::exception&) {
      OV_LOG_IGNORED(ov::OV_LOG_INFO, "closing the ignore list");
    }
  }

 private:
  ov::db::OVDBSQLiteHelper& _helper;
};

// The text a rule below the folder `uid` begins with: the uid followed by its
// separator, so that "acct\F1" never reaches "acct\F10".
std::string folderPrefix(const std::string& uid) {
  if (!uid.empty() && (uid.back() == '\\' || uid.back() == '/')) return uid;
  return uid + "\\";
}

// The uid taken as a path. It comes from the server's folder identifiers, which may hold
// what the path parser refuses (a ":" after a name, as in "\a:b"): such a uid is read
// as plain names, so the rule is still stored and the rules it replaces are not lost.
ov::fs::OVPath parseUid(const std::string& uid) {
  try {
    return ov::fs::OVPath::parse(uid);
  } catch (const ov::OVException&) {
    return PVFile::relativePath(uid);
  }
}

}  // namespace

PathIgnore::PathIgnore(const std::string& databasePath) : OVDBSQLiteHelper(databasePath) {}

PathIgnore::~PathIgnore() = default;

void PathIgnore::createSchema(ov::db::OVDBSession& session) {
  session << "CREATE TABLE IF NOT EXISTS path_ignore (path VARCHAR NOT NULL, PRIMARY KEY (path))"
          << now;
}

void PathIgnore::upgradeSchema(ov::db::OVDBSession& session) {
  static const char* const kUpgrades[] = {
      "ALTER TABLE path_ignore ADD COLUMN type INTEGER DEFAULT 0",
      "ALTER TABLE path_ignore ADD COLUMN uid VARCHAR NOT NULL DEFAULT ''",
      "ALTER TABLE path_ignore ADD COLUMN parentId VARCHAR NOT NULL DEFAULT ''",
      "ALTER TABLE path_ignore ADD COLUMN itemId VARCHAR NOT NULL DEFAULT ''",
  };
  for (const char* sql : kUpgrades) {
    try {
      session << sql << now;
    } catch (const std::exception&) {
      // The column exists already.
    }
  }
}

void PathIgnore::insertRule(const std::string& path, IgnoreRecordType type) {
  std::lock_guard<std::mutex> lock(_mutex);
  ClosingScope closing(*this);
  ov::db::OVDBSession& session = getWriteableDatabase();

  std::string uid;
  int64_t mapTables = 0;
  session << "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'folders_map'"
          << into(mapTables) << now;
  if (mapTables > 0) {
    session << "select uid from folders_map where path = ? LIMIT 1" << param(path) << into(uid)
            << now;
  }

  if (type == Folder && !uid.empty()) {
    // The folder's own rules and those below it, byte for byte: neither letter case
    // nor a longer sibling name ("F1" against "F10") may widen the match.
    const std::string prefix = folderPrefix(uid);
    session
        << "delete from path_ignore where type = ? AND ("
           "path = ? OR substr(CAST(path AS BLOB), 1, length(CAST(? AS BLOB))) = CAST(? AS BLOB)"
           " OR uid = ? OR substr(CAST(uid AS BLOB), 1, length(CAST(? AS BLOB))) = CAST(? AS BLOB))"
        << param(static_cast<int32_t>(Folder)) << param(uid) << param(prefix) << param(prefix)
        << param(uid) << param(prefix) << param(prefix) << now;
  }

  const ov::fs::OVPath uidPath = parseUid(uid);
  const std::string parentId = uidPath.parentName() + "\\";
  const std::string itemId = uidPath.getDir() + "\\";
  session << "insert or replace into path_ignore (path, uid, parentId, itemId, type) VALUES "
             "(?, ?, ?, ?, ?)"
          << param(path) << param(uid) << param(parentId) << param(itemId)
          << param(static_cast<int32_t>(type)) << now;
}

void PathIgnore::loadColumn(const char* sql, std::vector<ov::fs::OVPath>& out, bool rulePaths) {
  std::vector<std::string> rows;
  getWriteableDatabase() << sql << into(rows) << now;
  for (const std::string& row : rows) {
    // A rule path is a record path ("\" between names): a name such as "c:" or "a:b.txt"
    // stays a plain name, never a drive.
    if (rulePaths) {
      out.push_back(PVFile::relativePath(row));
      continue;
    }
    try {
      out.emplace_back(row.c_str());
    } catch (const ov::OVException&) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "reading an ignore rule");
    }
  }
}

void PathIgnore::appendPatterns(std::vector<ov::fs::OVPath>& patterns) {
  loadColumn("SELECT path FROM path_ignore", patterns, true);
  loadColumn("SELECT uid FROM path_ignore WHERE uid != ''", patterns, false);
}

void PathIgnore::appendFolderRules(std::vector<ov::fs::OVPath>& rules) {
  loadColumn("SELECT path FROM path_ignore WHERE type = 1", rules, true);
  loadColumn("SELECT uid FROM path_ignore WHERE uid != '' AND type = 1", rules, false);
}

void PathIgnore::loadPatterns(std::vector<ov::fs::OVPath>& patterns) {
  std::lock_guard<std::mutex> lock(_mutex);
  ClosingScope closing(*this);
  appendPatterns(patterns);
}

void PathIgnore::loadFolderRules(std::vector<ov::fs::OVPath>& rules) {
  std::lock_guard<std::mutex> lock(_mutex);
  ClosingScope closing(*this);
  appendFolderRules(rules);
}

void PathIgnore::loadRules(std::vector<ov::fs::OVPath>& patterns,
                           std::vector<ov::fs::OVPath>& rules) {
  std::lock_guard<std::mutex> lock(_mutex);
  ClosingScope closing(*this);
  appendPatterns(patterns);
  appendFolderRules(rules);
}

void PathIgnore::removePlainRules() {
  std::lock_guard<std::mutex> lock(_mutex);
  ClosingScope closing(*this);
  getWriteableDatabase() << "DELETE FROM path_ignore WHERE type = 0" << now;
}

void PathIgnore::removePath(const std::string& databasePath, const std::string& path) {
  ov::db::OVDBSession session("sqlite", databasePath, 0);
  session << "DELETE FROM path_ignore where path = ?" << param(path) << now;
}

void PathIgnore::removeAll(const std::string& databasePath) {
  ov::db::OVDBSession session("sqlite", databasePath, 0);
  session << "DELETE FROM path_ignore" << now;
}

}  // namespace pv
