#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "modules/core/src/storage/PVFileExtraction.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/src/storage/PVFileStorageList.h"
#include "modules/core/src/storage/PVFileStorageSchema.h"
#include "modules/core/src/storage/PVFileStorageSql.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace pv {

namespace {

using Schema = PVFileStorageSchema;
using namespace fileStorageSql;

// The record reader takes 25 columns. A list without the placeholder flag gets a
// NULL in its place, so those records keep the default flag (0).
std::string selectFrom(const char* columns, const std::string& rest) {
  std::string sql = std::string("SELECT ") + columns;
  if (columns != Schema::RECORD_COLUMNS_PLACEHOLDER) sql += ", NULL";
  return sql + " " + rest;
}

int64_t stateValue(PVFile::State state) { return static_cast<int32_t>(state); }

// pathOrig LIKE ? without wildcards: equal without regard to ASCII case (the value
// twice).
std::string displayPathLike() {
  return "((path = ? COLLATE NOCASE AND pathOrig = path) OR "
         "(pathOrig = ? COLLATE NOCASE AND pathOrig != path))";
}
// dir = ? OR dirOrig = ? (the value twice).
std::string inFolder() { return "(dir = ? OR (dirOrig = ? AND dirOrig != dir))"; }

}  // namespace

// --- Writes ----------------------------------------------------------------------

namespace {

// The time a write stores as modified: a file's own non-empty time, otherwise now.
std::string modificationTime(const PVFile& record) {
  if (!record.isDirectory && !record.modified.empty()) return record.modified;
  return "NOW";
}

// One column of a record's row that both the insert and the update write: its name,
// the SQL that takes its value, and the value. A column the row gains is added here
// once, so neither statement can leave it out or bind it differently.
struct RowColumn {
  const char* name;
  // How the column takes its value in SQL.
  const char* takes;
  PVSqlValue value;
  // Display name and identifiers: the update leaves them out when they stay.
  bool identifies;
};

std::vector<RowColumn> rowColumns(const PVFile& record) {
  static const std::string date = std::string("STRFTIME('") + Schema::DATE_FORMAT + "', ?)";
  // Built in place: each value is copied from the record once.
  std::vector<RowColumn> columns;
  columns.reserve(16);
  auto column = [&columns](const char* name, const char* takes, PVSqlValue value, bool identifies) {
    columns.push_back(RowColumn{name, takes, std::move(value), identifies});
  };
  column("hash", "?", record.hash.packedHash(), false);
  column("localState", "?", int64_t{static_cast<int32_t>(record.localState)}, false);
  column("etag", "?", record.etag.packedHash(), false);
  column("size", "?", int64_t{record.size}, false);
  column("remoteState", "?", int64_t{static_cast<int32_t>(record.remoteState)}, false);
  column("modified", date.c_str(), modificationTime(record), false);
  column("storeState", "?", int64_t{static_cast<int32_t>(record.storeState)}, false);
  column("collectionOwner", "?", record.collectionOwner, false);
  column("collectionId", "?", record.collectionId, false);
  column("shareLink", "?", record.shareLink, false);
  column("displayName", "?", record.displayName, true);
  column("displayNameRename", "?", record.displayNameRename, false);
  column("resourceType", "?", record.resourceType, false);
  column("parentId", "?", record.parentId, true);
  column("itemId", "?", record.itemId, true);
  column("pathRename", "?", record.pathRename, false);
  return columns;
}

// A directory path with its separator, so that a prefix match never reaches a
// sibling whose name merely begins the same way ("a\" against "ab\").
std::string directoryPrefix(std::string path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path;
}

}  // namespace

void PVFileStorage::add(const PVFile& record) {
  // The new row's chains in the indexed rows are joined with the next statement on
  // the connection (at the latest the commit) inside a transaction, so that a batch
  // of inserts joins them in a few statements; outside one, at once, and the row
  // and its chains are written together or not at all.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  bool batched = false;
  {
    std::lock_guard<std::mutex> transaction(_transactionMutex);
    batched = _transactionOpen;
  }
  if (batched) {
    insertRow(record);
    return;
  }
  exec("SAVEPOINT add_row");
  try {
    insertRow(record);
    joinPendingRows();
    exec("RELEASE add_row");
  } catch (...) {
    _rowsInserted = false;
    _insertedRows.clear();
    try {
      exec("ROLLBACK TO add_row");
      exec("RELEASE add_row");
    } catch (...) {
    }
    throw;
  }
}

void PVFileStorage::insertRow(const PVFile& record) {
  // The text names the columns and how each takes its value, never a value: the
  // same for every record, so it is written once.
  static const std::string sql = [] {
    std::string columns = "pathReverse, path, dir, isDirectory, localUid, updated, created";
    std::string takes = "?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP";
    for (const RowColumn& column : rowColumns(PVFile())) {
      columns += std::string(", ") + column.name;
      takes += std::string(", ") + column.takes;
    }
    return "INSERT INTO files_journal (" + columns + ") VALUES (" + takes + ")";
  }();
  std::vector<RowColumn> columns = rowColumns(record);
  PVSqlValues values;
  values.reserve(5 + columns.size());
  values.insert(values.end(), {record.pathReverse, record.path, record.dir,
                               int64_t{record.isDirectory ? 1 : 0}, record.localUid});
  for (RowColumn& column : columns) values.push_back(std::move(column.value));
  // The file's trigger on inserts notes the rows of other connections for the join;
  // this store notes its own, and inserts without the file's triggers: compiled into
  // the insert they cost a trigger program and a statement journal per row. They are
  // switched on again before the next statement that changes the journal.
  if (!_triggersOff) {
    sqliteConnection(_session).setTriggersEnabled(false);
    _triggersOff = true;
  }
  // Rows waiting for their chains stay waiting: inserts joined together give the
  // rows they give one by one.
  ov::db::OVDBSessionProviderSQLite& connection = sqliteConnection(_session);
  PVSqlRunner::run(_session, sql, std::move(values));
  ++_pathWrites;
  // Read under the statement lock, right after the insert that set it.
  _insertedRows.push_back(connection.lastInsertRowid());
  _rowsInserted = true;
}

void PVFileStorage::remove(const PVFile& record) {
  // Only this record's row: the one at its path, or the one with its identifiers
  // in its own folder. Identifiers alone are not unique (two folders of the same
  // name may each hold a file of the same name).
  exec("DELETE FROM files_journal WHERE path = ? OR (itemId = ? AND parentId = ? AND dir = ?)",
       {record.path, record.itemId, record.parentId, record.dir});
}

void PVFileStorage::removeDirectory(const PVFile& record) {
  // An empty path would be the prefix of every row.
  if (record.path.empty()) return;
  std::string prefix = directoryPrefix(record.path);
  exec(
      "DELETE FROM files_journal WHERE path = ? OR (path >= ? AND path < ? AND "
      "substr(path, 1, length(?)) = ?)",
      {record.path, prefix, prefixEnd(prefix), prefix, prefix});
}

void PVFileStorage::setDeletedFile(const PVFile& record, bool local) {
  exec(std::string("UPDATE OR IGNORE files_journal set updated = CURRENT_TIMESTAMP, ") +
           (local ? "localState" : "remoteState") + " = 4 WHERE path = ?",
       {record.path});
}

void PVFileStorage::setDeletedDirectory(const PVFile& record, bool local) {
  exec(std::string("UPDATE OR IGNORE files_journal SET updated = CURRENT_TIMESTAMP, ") +
           (local ? "localState" : "remoteState") +
           " = 4 WHERE path = (SELECT path FROM files_view_indexed WHERE " + displayPathIs() + ")",
       {record.pathOrig, record.pathOrig, record.pathOrig, record.pathOrig});
}

void PVFileStorage::takeBackServerDeletionsBelow(const PVFile& folder) {
  // An empty path would be the prefix of every row.
  if (folder.path.empty()) return;
  const std::string prefix = directoryPrefix(folder.path);
  exec(
      "UPDATE OR IGNORE files_journal SET remoteState = 2 WHERE remoteState = 4 AND path != ? "
      "AND path >= ? AND path < ? AND substr(path, 1, length(?)) = ?",
      {prefix, prefix, prefixEnd(prefix), prefix, prefix});
}

void PVFileStorage::touchUnsettledBelow(const PVRecordPath& folder) {
  if (folder.isRoot()) return;
  const std::string prefix = directoryPrefix(folder.text());
  exec(
      "UPDATE OR IGNORE files_journal SET updated = CURRENT_TIMESTAMP WHERE NOT (localState = 1 "
      "AND remoteState = 2) AND path != ? AND path >= ? AND path < ? AND substr(path, 1, "
      "length(?)) = ?",
      {prefix, prefix, prefixEnd(prefix), prefix, prefix});
}

void PVFileStorage::setFixNameFolder(const std::string& path, PVFile::State state) {
  exec(
      "UPDATE OR IGNORE files_journal SET localState = ?, pathRename = '' "
      "WHERE (itemId, parentId) = (SELECT itemId, parentId FROM files_view_indexed "
      "WHERE " +
          identifierPathIs() + ")",
      {int64_t{static_cast<int32_t>(state)}, path, path});
}

PVFile PVFileStorage::update(const PVFile& record, Mutator mutator, bool touch) {
  return updateRow(record, mutator, touch, nullptr, nullptr);
}

PVFile PVFileStorage::updateWithUID(const PVFile& record, Mutator mutator, bool touch,
                                    const std::string& uid) {
  return updateRow(record, mutator, touch, &uid, nullptr);
}

std::optional<PVFile> PVFileStorage::updateStored(const PVFile& record, Mutator mutator,
                                                  bool touch) {
  bool stored = false;
  PVFile written = updateRow(record, mutator, touch, nullptr, &stored);
  if (!stored) return std::nullopt;
  return written;
}

PVFile PVFileStorage::updateRow(const PVFile& record, const Mutator& mutator, bool touch,
                                const std::string* uid, bool* onlyStored) {
  // The read and the write are one step: no other thread's statement on the
  // connection comes between them, so no change of theirs is overwritten.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  PVFile result;
  if (!tryGetRecord(record, result)) {
    if (onlyStored) return record;
    result = record;
    mutator(result);
    if (!result.itemId.empty()) add(result);
    if (uid) updateUID(*uid, result);
    return result;
  }

  if (onlyStored) *onlyStored = true;
  const auto storedLocalState = result.localState;
  const PVFile stored = result;
  mutator(result);
  // A local state of 5 is only left through the statements that name it directly.
  if (storedLocalState == PVFile::ON_NAME_FIXED) result.localState = storedLocalState;

  // The statement's SET list over the row's columns (without the display name and the
  // identifiers unless `identities`), its values appended to `values`.
  const std::vector<RowColumn> columns = rowColumns(result);
  // Both statements below write every row at the path, the rows updateUID writes: the
  // identity joins their SET list. No column of the row can refuse its value (none is
  // unique or checked, and no value bound is NULL), so OR IGNORE drops no row that the
  // separate write of the identity would have reached.
  auto assignments = [&](bool identities, PVSqlValues& values) {
    std::string sql = "UPDATE OR IGNORE files_journal SET ";
    if (touch) sql += "updated = CURRENT_TIMESTAMP, ";
    if (uid) {
      sql += "localUid = ?, ";
      values.push_back(*uid);
    }
    for (const RowColumn& column : columns) {
      if (column.identifies && !identities) continue;
      sql += std::string(column.name) + " = " + column.takes + ", ";
      values.push_back(column.value);
    }
    values.push_back(int64_t{result.isPlaceholder});
    return sql + "isPlaceholder = ? ";
  };
  if (result.displayName == stored.displayName && result.parentId == stored.parentId &&
      result.itemId == stored.itemId) {
    // Writing a column again rewrites its index entries and wakes the triggers on
    // it even when the value stays. When every row at the path already holds the
    // display name and both identifiers, those three are left out; otherwise (a
    // row at the path that is not the one read) nothing is written here and the
    // whole statement below runs.
    // Whether it wrote is read from the connection's count of changed rows, under the
    // statement lock held since the read: a RETURNING clause would cost the statement
    // a temporary table for its rows.
    PVSqlValues guarded;
    const std::string set = assignments(false, guarded);
    guarded.insert(guarded.end(),
                   {result.path, result.path, result.displayName, result.parentId, result.itemId});
    ov::db::OVDBSessionProviderSQLite& connection = sqliteConnection(_session);
    joinPendingRows();
    const uint64_t pathWrites = _pathWrites;
    const int64_t totalChanges = connection.totalChanges();
    exec(set +
             "WHERE path = ? AND NOT EXISTS (SELECT 1 FROM files_journal WHERE path = ? "
             "AND (displayName IS NOT ? OR parentId IS NOT ? OR itemId IS NOT ?))",
         guarded);
    const int64_t changed = connection.lastChanges();
    // The statement sets no column a display path is made of but the pending rename,
    // whose change rewrites the indexed rows through the trigger: when no row beside
    // those it wrote itself changed, every display path is as it was.
    if (connection.totalChanges() - totalChanges == changed) _pathWrites = pathWrites;
    if (changed != 0) return result;
  }
  PVSqlValues values;
  const std::string set = assignments(true, values);
  values.push_back(result.path);
  exec(set + "WHERE path = ?", values);
  return result;
}

bool PVFileStorage::updateFileStates(const std::string& path, PVFile::State localState,
                                     PVFile::State remoteState, const std::string& modified,
                                     const std::string& uid, bool placeholder) {
  // What update() writes of a row found at its own path when its mutator sets these three:
  // the other columns keep what they hold, so they are not named. A file's path never ends
  // with the separator a folder's row has, so no folder's row is written.
  static const std::string sql = std::string(
                                     "UPDATE OR IGNORE files_journal SET updated = "
                                     "CURRENT_TIMESTAMP, localUid = ?, localState = CASE WHEN "
                                     "localState = ") +
                                 std::to_string(stateValue(PVFile::ON_NAME_FIXED)) +
                                 " THEN localState ELSE ? END, remoteState = ?, modified = "
                                 "STRFTIME('" +
                                 Schema::DATE_FORMAT +
                                 "', ?), isPlaceholder = CASE WHEN ? THEN 1 ELSE isPlaceholder "
                                 "END WHERE path = ?";
  if (path.empty() || path.back() == '\\' || modified.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  ov::db::OVDBSessionProviderSQLite& connection = sqliteConnection(_session);
  joinPendingRows();
  const uint64_t pathWrites = _pathWrites;
  const int64_t totalChanges = connection.totalChanges();
  exec(sql, {uid, stateValue(localState), stateValue(remoteState), modified,
             int64_t{placeholder ? 1 : 0}, path});
  const int64_t changed = connection.lastChanges();
  // No column a display path is made of is set: when no row beside those written
  // changed, every display path is as it was.
  if (connection.totalChanges() - totalChanges == changed) _pathWrites = pathWrites;
  return changed != 0;
}

void PVFileStorage::updateChildrenPaths(const ov::fs::OVPath& oldPath,
                                        const ov::fs::OVPath& newPath) {
  const std::string o = oldPath.toString();
  const std::string n = newPath.toString();
  if (o.empty()) return;
  PVFile probe;
  probe.path = n;
  const std::string rn = PVFile::generateLookupKey(probe);

  ov::fs::OVPath newParent(newPath);
  if (newPath.isDirectory()) {
    newParent.removeLastDir();
  } else {
    newParent.setFileName("");
  }
  const std::string np = newParent.toString();

  // Only the leading old path changes; the same text deeper in a path stays. The
  // reversed path ends with the reversed old path, and is cut by bytes so that the
  // byte order of its characters does not matter.
  std::string sql =
      "UPDATE OR IGNORE files_journal SET "
      "dir = CASE WHEN path = ? THEN ? ELSE ? || substr(dir, length(?) + 1) END, ";
  PVSqlValues values{o, np, n, o};
  if (newPath.isDirectory()) {
    sql +=
        "collectionId = CASE WHEN substr(collectionId, 1, length(?)) = ? "
        "THEN ? || substr(collectionId, length(?) + 1) ELSE collectionId END, ";
    values.insert(values.end(), {o, o, n, o});
  }
  sql +=
      "pathReverse = CAST(substr(CAST(pathReverse AS BLOB), 1, "
      "length(CAST(pathReverse AS BLOB)) - length(CAST(? AS BLOB))) AS TEXT) || ?, "
      "path = ? || substr(path, length(?) + 1) ";
  values.insert(values.end(), {o, rn, n, o});
  if (oldPath.isDirectory()) {
    sql += "WHERE path >= ? AND path < ? AND substr(path, 1, length(?)) = ?";
    values.insert(values.end(), {o, prefixEnd(o), o, o});
  } else {
    sql += "WHERE path = ?";
    values.push_back(o);
  }
  exec(sql, values);
}

void PVFileStorage::updateChildrenPaths(const PVRecordPath& oldPath, const PVRecordPath& newPath) {
  updateChildrenPaths(oldPath.toRelative(), newPath.toRelative());
}

void PVFileStorage::updateDirectory(const PVFile& record, Mutator mutator, bool touch) {
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  PVFile stored;
  if (!tryGetRecord(record, stored)) return;
  mutator(stored);
  // The states go to the folder and everything below it; the display name only to
  // the folder's own row.
  const std::string& path = stored.path.empty() ? record.path : stored.path;
  if (path.empty()) return;
  std::string prefix = directoryPrefix(path);
  exec(std::string("UPDATE OR IGNORE files_journal SET modified = STRFTIME('") +
           Schema::DATE_FORMAT + "', 'NOW'), " + (touch ? "updated = CURRENT_TIMESTAMP, " : "") +
           "localState = ?, remoteState = ?, "
           "displayName = CASE WHEN path = ? THEN ? ELSE displayName END "
           "WHERE path = ? OR (dir >= ? AND dir < ? AND substr(dir, 1, length(?)) = ?)",
       {int64_t{static_cast<int32_t>(stored.localState)},
        int64_t{static_cast<int32_t>(stored.remoteState)}, path, stored.displayName, path, prefix,
        prefixEnd(prefix), prefix, prefix});
}

void PVFileStorage::updateParent(const std::string& displayName, const std::string& oldParentId,
                                 const std::string& newParentId) {
  exec(
      "UPDATE OR IGNORE files_journal SET localState = 6, updated = CURRENT_TIMESTAMP, "
      "parentId = ? WHERE displayName = ? AND parentId = ?",
      {newParentId, displayName, oldParentId});
}

void PVFileStorage::updateUID(const std::string& uid, const PVFile& record) {
  exec("UPDATE OR IGNORE files_journal SET localUid = ? WHERE path = ?;", {uid, record.path});
}

void PVFileStorage::touchRows(const std::vector<std::string>& paths) {
  constexpr size_t kPerStatement = 500;
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  for (size_t begin = 0; begin < paths.size(); begin += kPerStatement) {
    const size_t end = std::min(paths.size(), begin + kPerStatement);
    std::string sql =
        "UPDATE OR IGNORE files_journal SET updated = CURRENT_TIMESTAMP WHERE path IN (";
    PVSqlValues values;
    for (size_t i = begin; i < end; ++i) {
      sql += i == begin ? "?" : ", ?";
      values.push_back(paths[i]);
    }
    exec(sql + ")", values);
  }
}

void PVFileStorage::setPlaceholder(const PVFile& record) {
  exec("UPDATE OR IGNORE files_journal SET isPlaceholder = 1 WHERE path = ?;", {record.path});
}

void PVFileStorage::deleteAll() {
  {
    // Emptied first in the same transaction, the indexed rows leave the journal's
    // delete triggers nothing to look for.
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    exec("SAVEPOINT delete_all");
    try {
      exec(std::string("DELETE FROM ") + Schema::INDEXED_ROWS);
      exec("DELETE FROM files_journal");
      exec("DELETE FROM files_hash_cache");
      exec("DELETE FROM files_view_inserted");
      exec("RELEASE delete_all");
    } catch (...) {
      try {
        exec("ROLLBACK TO delete_all");
        exec("RELEASE delete_all");
      } catch (...) {
      }
      throw;
    }
  }
  _metadata.set(IDENTITY_KEY, newIdentity());
  _metadata.commit();
}

void PVFileStorage::cleanup() {
  exec(
      "UPDATE OR IGNORE files_journal SET localState = 0, remoteState = 0, "
      "updated = CURRENT_TIMESTAMP WHERE dir != '' and dir NOT IN "
      "(SELECT path FROM files_journal WHERE isDirectory == 1)");
}

void PVFileStorage::cleanRename(const std::string& path) {
  exec(
      "UPDATE OR IGNORE files_journal SET pathRename = '', localState = 1, remoteState = 2 "
      "WHERE pathRename = ?",
      {path});
}

// --- Queries ---------------------------------------------------------------------

namespace {

const char* directoryFlag(bool directories) { return directories ? "1" : "0"; }

}  // namespace

bool PVFileStorage::tryGetRecord(const PVFile& record, PVFile& out) {
  // An empty path would match every row without a pending rename, and an empty
  // itemId would turn the folder-and-identifier route into a match of the folder
  // itself: those routes are only taken with a value.
  // In the view dir followed by itemId is always the row's path, and dirOrig
  // followed by itemId is kept as origItem.
  // The statement's four forms (with or without each of the two routes), made once.
  static const std::array<std::string, 4> statements = [] {
    std::array<std::string, 4> forms;
    for (std::size_t form = 0; form < forms.size(); ++form) {
      std::string rest =
          "FROM files_view_indexed WHERE " + identifierPathIs() + " OR " + displayPathIs() + " ";
      if (form & 1) rest += "OR " + identifierPathIs() + " OR (origItem = ? AND origItem != path) ";
      if (form & 2) rest += "OR (pathRename = ? AND pathRename != '') ";
      // One folder's display path may be another's stored path (a folder the server
      // renamed, whose old name a new folder took): the row stored at the record's own
      // folder and identifier (else at its path) is the one it stands for.
      forms[form] =
          selectFrom(Schema::RECORD_COLUMNS_PLACEHOLDER, rest + "ORDER BY path = ? DESC LIMIT 1");
    }
    return forms;
  }();
  PVSqlValues values{record.path, record.path, record.path, record.path, record.path, record.path};
  std::size_t form = 0;
  std::string own = record.path;
  if (!record.itemId.empty()) {
    const std::string dirItem = record.dir + record.itemId;
    values.insert(values.end(), {dirItem, dirItem, dirItem});
    form |= 1;
    own = dirItem;
  }
  if (!record.path.empty()) {
    values.emplace_back(record.path);
    form |= 2;
  }
  values.emplace_back(own);
  return queryRecord(statements[form], values, out) == 1;
}

bool PVFileStorage::holdsNoRow() {
  return queryTexts("SELECT 'row' FROM files_journal LIMIT 1", {}).empty();
}

PVFile PVFileStorage::getByUID(const std::string& uid) {
  // "+dir": the rows are few, sorting them beats walking the folder index.
  PVFile result;
  queryRecord(selectFrom(Schema::RECORD_COLUMNS,
                         std::string("FROM files_view_indexed WHERE localUid = ? ") +
                             (uid.empty() ? "" : "AND localUid != '' ") + "ORDER BY +dir DESC;"),
              {uid}, result);
  return result;
}

std::vector<PVFile> PVFileStorage::getUIDListView() {
  std::vector<PVFile> out;
  getUIDListView([&out](PVFile&& record) { out.push_back(std::move(record)); });
  return out;
}

void PVFileStorage::getUIDListView(const std::function<void(PVFile&&)>& each) {
  queryEachRecord(selectFrom(Schema::RECORD_COLUMNS,
                             "FROM files_view_indexed WHERE localUid = '' ORDER BY dir DESC;"),
                  {}, each);
}

std::vector<PVFile> PVFileStorage::getFullListView(bool directories) {
  return queryRecords(selectFrom(Schema::RECORD_COLUMNS_PLACEHOLDER,
                                 std::string("FROM files_view_indexed WHERE isDirectory = ") +
                                     directoryFlag(directories) + " ORDER BY dir ASC;"),
                      {});
}

std::vector<PVFile> PVFileStorage::getPlaceholderListView(bool directories) {
  std::vector<PVFile> out;
  getPlaceholderListView(directories,
                         [&out](PVFile&& record) { out.push_back(std::move(record)); });
  return out;
}

void PVFileStorage::getPlaceholderListView(bool directories,
                                           const std::function<void(PVFile&&)>& each) {
  queryEachRecord(
      selectFrom(Schema::RECORD_COLUMNS,
                 std::string("FROM files_view_indexed WHERE isPlaceholder = 0 AND isDirectory = ") +
                     directoryFlag(directories) + " ORDER BY dir ASC;"),
      {}, each);
}

PVFile PVFileStorage::getFolderView(const ov::fs::OVPath& path) {
  return folderViewOf(path.toString());
}

PVFile PVFileStorage::getFolderView(const PVRecordPath& path) { return folderViewOf(path.text()); }

PVFile PVFileStorage::folderViewOf(const std::string& text) {
  // LIKE compares without regard to ASCII case; the name's own "%" and "_" must
  // not act as wildcards.
  // Without wildcards LIKE is equality without regard to ASCII case. Of folders whose
  // names differ in case only, the one spelt exactly as asked comes last and is taken.
  PVFile result;
  queryRecord(
      selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed WHERE isDirectory = '1' AND " +
                                             displayPathLike() + " ORDER BY pathOrig = ?;"),
      {text, text, text}, result);
  return result;
}

PVFile PVFileStorage::getFolderView(const PVFile& record) {
  // The two conditions lie on different tables of the view, so one OR of them would
  // read every row: each half gets its own select (and its own index), the second
  // leaving out the rows the first already gave. Only a single row is an answer, so
  // the order of the rows does not matter.
  const std::string uidIs = "(localUid != '' AND localUid = ?)";
  const std::string path = record.collectionId + "\\";
  return queryExactlyOne(
      selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed WHERE " + uidIs) + " UNION ALL " +
          selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed WHERE " + identifierPathIs() +
                                                 " AND collectionOwner = ? AND NOT " + uidIs) +
          " LIMIT 2",
      {record.localUid, path, path, record.collectionOwner, record.localUid});
}

PVFile PVFileStorage::getFolderByTag(const std::string& tagValue) {
  if (tagValue.empty()) return PVFile();
  // Packed as "value:counter": the rows of one value lie between "value:" and "value;".
  return queryExactlyOne(
      selectFrom(Schema::RECORD_COLUMNS,
                 "FROM files_view_indexed WHERE isDirectory = 1 AND etag >= ? AND etag < ? "
                 "LIMIT 2;"),
      {tagValue + ":", tagValue + ";"});
}

std::vector<PVFile> PVFileStorage::getFolderListView() {
  return queryRecords(
      selectFrom(Schema::RECORD_COLUMNS,
                 "FROM files_view_indexed WHERE isDirectory = '1' ORDER BY dir DESC;"),
      {});
}

std::vector<PVFile> PVFileStorage::getItemListView(const ov::fs::OVPath& path, bool directories) {
  const std::string text = path.toString();
  return queryRecords(
      selectFrom(Schema::RECORD_COLUMNS,
                 std::string("FROM files_view_indexed WHERE isDirectory = '") +
                     directoryFlag(directories) + "' AND " + inFolder() + " ORDER BY +dir DESC;"),
      {text, text});
}

std::vector<PVFile> PVFileStorage::getItemListViews(const ov::fs::OVPath& path) {
  const std::string text = path.toString();
  // Rows whose display path begins with the text lie in one range of the
  // case-blind path indexes; the byte-exact prefix decides.
  const std::string end = prefixEnd(text);
  return queryRecords(
      selectFrom(Schema::RECORD_COLUMNS,
                 "FROM files_view_indexed WHERE ((path >= ? COLLATE NOCASE AND path < ? COLLATE "
                 "NOCASE AND pathOrig = path) OR (pathOrig >= ? COLLATE NOCASE AND pathOrig < ? "
                 "COLLATE NOCASE AND pathOrig != path)) AND substr(pathOrig, 1, length(?)) = ? "
                 "ORDER BY dir ASC, isDirectory DESC, path ASC;"),
      {text, end, text, end, text, text});
}

PVFile PVFileStorage::getFileView(const std::string& parentId, const std::string& itemId) {
  return queryExactlyOne(
      selectFrom(Schema::RECORD_COLUMNS,
                 "FROM files_view_indexed WHERE parentId = ? AND itemId = ? LIMIT 2;"),
      {parentId, itemId});
}

PVFile PVFileStorage::getFileView(const ov::fs::OVPath& path) {
  return fileViewOf(path.toString());
}

PVFile PVFileStorage::getFileView(const PVRecordPath& path) { return fileViewOf(path.text()); }

PVFile PVFileStorage::fileViewOf(const std::string& text) {
  return queryExactlyOne(
      selectFrom(Schema::RECORD_COLUMNS_PLACEHOLDER,
                 "FROM files_view_indexed WHERE " + displayPathIs() + " LIMIT 2;"),
      {text, text, text, text});
}

int32_t PVFileStorage::filterByState(PVFile::State localState, PVFile::State remoteState,
                                     std::vector<PVFile>& out) {
  out = queryRecords(selectFrom(Schema::RECORD_COLUMNS,
                                "FROM files_view_indexed WHERE remoteState = ? AND localState = ?"),
                     {stateValue(remoteState), stateValue(localState)});
  return static_cast<int32_t>(out.size());
}

int32_t PVFileStorage::getDirectoryList(const ov::fs::OVPath& path, PVFile::State localState,
                                        PVFile::State remoteState, std::vector<PVFile>& out,
                                        const ListFilter& filter) {
  std::string rest =
      "FROM files_view_indexed WHERE dir = ? AND remoteState = ? AND localState = ? ";
  PVSqlValues values{path.toString(), stateValue(remoteState), stateValue(localState)};
  if (filter.kind != ListKind::Any) {
    rest += "AND isDirectory = ? ";
    values.emplace_back(int64_t{filter.kind == ListKind::Directories ? 1 : 0});
  }
  if (filter.orderByPath) rest += "ORDER BY path ASC ";
  if (filter.limit >= 0) {
    rest += "LIMIT ?";
    values.emplace_back(int64_t{filter.limit});
  }
  out = queryRecords(selectFrom(Schema::RECORD_COLUMNS, rest), values);
  return static_cast<int32_t>(out.size());
}

ov::OVAutoPtr<PVIDirectoryList> PVFileStorage::getDirectoryList(const ov::fs::OVPath& directory,
                                                                bool /*recursive*/) {
  const std::string text = directory.toString();
  auto* list = new PVFileStorageList();
  ov::OVAutoPtr<PVIDirectoryList> owned(list);
  const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction =
      PVFileStorageList::rowsInto(*list);
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  joinPendingRows();
  PVSqlRunner::run(_session, PVFileStorageList::QUERY, {text, text}, extraction);
  return owned;
}

ov::OVAutoPtr<PVIDirectoryList> PVFileStorage::getStoredFolderList(
    const ov::fs::OVPath& directory) {
  const std::string text = directory.toString();
  auto* list = new PVFileStorageList();
  ov::OVAutoPtr<PVIDirectoryList> owned(list);
  const ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction =
      PVFileStorageList::rowsInto(*list);
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  joinPendingRows();
  PVSqlRunner::run(_session, PVFileStorageList::STORED_FOLDER_QUERY, {text}, extraction);
  return owned;
}

void PVFileStorage::clearPlaceholders() { exec("UPDATE files_journal SET isPlaceholder = 0;"); }

// --- Delta and search ------------------------------------------------------------

void PVFileStorage::delta(const std::string& time, std::vector<PVFile>& out) {
  out.clear();
  delta(time, [&out](PVFile&& record) { out.push_back(std::move(record)); });
}

void PVFileStorage::delta(const std::string& time, const std::function<void(PVFile&&)>& each) {
  // A row reads as updated later than `time` when its own time is, or when the
  // opening is: then every row is. Asked by the row's own time, the index serves.
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  const bool all = !_openedStamp.empty() && _openedStamp > time;
  // In no order: a sort would hold every row inside SQLite while they are handed on
  // (a first sync's delta is every row).
  const std::string sql =
      all ? selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed")
          : selectFrom(Schema::RECORD_COLUMNS, "FROM files_view_indexed WHERE storedUpdated > ?");
  PVSqlValues values;
  if (!all) values.push_back(time);
  queryEachRecord(sql, values, each);
}

// The newest first by the row's own updated: the time read is never earlier for a
// later own time, so this order is also one by the time read (whose ties, the rows
// from before the opening, come in no particular order either way).
void PVFileStorage::getLastUpdated(int32_t count, std::vector<PVFile>& out) {
  out = queryRecords(
      selectFrom(
          Schema::DISPLAY_COLUMNS,
          "FROM files_view_indexed WHERE isDirectory = 0 ORDER BY storedUpdated DESC LIMIT ?"),
      {int64_t{count}});
}

void PVFileStorage::getListBySearch(const std::string& search, int32_t limit, int32_t offset,
                                    std::vector<PVFile>& out) {
  // LIKE still ignores ASCII case; the user's "%" and "_" are plain characters.
  out = queryRecords(
      selectFrom(Schema::DISPLAY_COLUMNS,
                 std::string("FROM files_view_indexed WHERE isDirectory = 0 AND lower(displayName) "
                             "LIKE '%' || ? || '%' ESCAPE '") +
                     PVSqlRunner::LIKE_ESCAPE + "' ORDER BY storedUpdated DESC LIMIT ? OFFSET ?"),
      {PVSqlRunner::escapeLike(search), int64_t{limit}, int64_t{offset}});
}

}  // namespace pv
