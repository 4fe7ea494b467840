#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/database/sqlite/OVDBSQLiteHelper.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The table path_ignore of the state database "filecache.db": the user's selective-
// sync rules and the folders the engine keeps away from. Each operation opens the file
// (creating or upgrading the table), does its work and closes it again, so several
// stores may hold their own connections on the same file.
//
// Every value from outside travels as a bound parameter, never inside the SQL text.
// Thread-safe: operations on one object are serialised by its own mutex.
class OV_API PathIgnore : public ov::db::OVDBSQLiteHelper {
 public:
  enum IgnoreRecordType { Plain = 0, Folder = 1 };

  explicit PathIgnore(const std::string& databasePath);
  PathIgnore(const PathIgnore&) = delete;
  PathIgnore& operator=(const PathIgnore&) = delete;
  ~PathIgnore() override;

  // Stores a rule for the relative Windows path text `path`, replacing a rule of the
  // same path. The folder's uid comes from folders_map (empty when the table or the
  // row is missing). A folder rule (type 1) first removes the folder rules whose path
  // or uid begins with that uid (ASCII case ignored); an empty uid removes none.
  // Database failures are thrown.
  void insertRule(const std::string& path, IgnoreRecordType type);
  // Appends every rule path, then every non-empty uid. Rows that do not parse as a
  // path are skipped with a log line. Failures are thrown.
  void loadPatterns(std::vector<ov::fs::OVPath>& patterns);
  // The same for the folder rules (type 1) only.
  void loadFolderRules(std::vector<ov::fs::OVPath>& rules);
  // loadPatterns, then loadFolderRules, through one opening of the file: the same
  // statements in the same order, without opening (and checking the table of) the
  // file a second time. A failure leaves what was appended up to it.
  void loadRules(std::vector<ov::fs::OVPath>& patterns, std::vector<ov::fs::OVPath>& rules);
  // Deletes the plain rules (type 0) on this store's connection.
  void removePlainRules();
  // Deletes the rule of `path` on a connection of its own. Failures are thrown.
  static void removePath(const std::string& databasePath, const std::string& path);
  // Deletes every rule on a connection of its own. Failures are thrown.
  static void removeAll(const std::string& databasePath);

 protected:
  void createSchema(ov::db::OVDBSession& session) override;
  // Adds the columns of later versions; a column that exists already makes its
  // statement fail, which is ignored.
  void upgradeSchema(ov::db::OVDBSession& session) override;

 private:
  // Appends the texts of the one column `sql` selects: rule paths (`rulePaths`) name
  // by name, uids parsed as Windows paths (a text that does not parse is skipped).
  void loadColumn(const char* sql, std::vector<ov::fs::OVPath>& out, bool rulePaths);
  // The statements of loadPatterns and loadFolderRules, on the open connection.
  void appendPatterns(std::vector<ov::fs::OVPath>& patterns);
  void appendFolderRules(std::vector<ov::fs::OVPath>& rules);

  std::mutex _mutex;
};

}  // namespace pv
