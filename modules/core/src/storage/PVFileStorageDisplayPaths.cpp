#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/src/storage/PVFileStorageSql.h"
#include "modules/core/src/storage/PVFirstRowMapExtraction.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace pv {

namespace {

using namespace fileStorageSql;

// Rows of `columns` text columns, in their order. A NULL reads as "" and sets `nulls`.
class TextRowsExtraction : public ov::db::OVDBAbstractExtraction {
 public:
  TextRowsExtraction(uint64_t columns, std::vector<std::vector<std::string>>& rows, bool& nulls)
      : _columns(columns), _rows(&rows), _nulls(&nulls) {}
  uint64_t columnsUsed() const override { return _columns; }
  uint64_t rowsExtracted() override { return _rows->size(); }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw ov::OVNullPointerException(0);
    std::vector<std::string> row(_columns);
    for (uint64_t column = 0; column < _columns; ++column) {
      if (!_extractor->readString(pos + column, row[column])) *_nulls = true;
    }
    _rows->push_back(std::move(row));
    return 1;
  }

 private:
  uint64_t _columns;
  std::vector<std::vector<std::string>>* _rows;
  bool* _nulls;
};

// The columns a path is checked with, after the path itself: the row's lineage and
// whether it is a folder ("1").
const char* const kChainColumns = "lineage, CASE WHEN isDirectory = 1 THEN '1' ELSE '' END";

// The record path of a view row's stored path `text` (its identifier or display path),
// checked against the row's chain: one safe name per level of `lineage` ("/jid/" per
// level), and, for a display path (`display`), in folder form exactly when the row is
// a folder (`folder` "1"). A name that is "..", empty or holds a "\" fails one of these.
// A refusal is logged.
std::optional<PVRecordPath> chainPath(const std::string& text, const std::string& lineage,
                                      const std::string& folder, bool display) {
  const auto levels = std::count(lineage.begin(), lineage.end(), '/') - 1;
  std::optional<PVRecordPath> path = PVRecordPath::fromRecord(text, "stored path");
  if (!path) return std::nullopt;
  const bool formMatches = !display || path->isDirectory() == (folder == "1");
  if (static_cast<std::ptrdiff_t>(path->names().size()) != levels || !formMatches) {
    OV_LOG(ov::OV_LOG_ERROR, "Refused stored path '{0}': not one plain name per level\n", text);
    return std::nullopt;
  }
  return path;
}

// Rows getDisplayPathInFolder reads of one folder at most; a larger folder is looked
// up path by path.
constexpr int64_t kFolderReadRows = 2000;

// The texts of the root and of each folder prefix of `path`, from the top down; a
// file's own path is never one of them, a folder's is the last.
std::vector<std::string> prefixTexts(const PVRecordPath& path) {
  std::vector<std::string> texts = {std::string()};
  const std::vector<std::string> names = path.names();
  std::string prefix;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i + 1 == names.size() && !path.isDirectory()) break;
    prefix += names[i] + "\\";
    texts.push_back(prefix);
  }
  return texts;
}

// path IN (texts) OR pathOrig IN (texts), one indexed condition per text; the
// values are appended to `values`.
std::string anyPath(const std::vector<std::string>& texts, PVSqlValues& values) {
  std::string condition;
  for (const std::string& text : texts) {
    if (!condition.empty()) condition += " OR ";
    condition += identifierPathIs() + " OR " + displayPathIs();
    values.insert(values.end(), {text, text, text, text, text, text});
  }
  return condition.empty() ? std::string("0") : condition;
}

}  // namespace

// --- Display paths -----------------------------------------------------------------

std::optional<PVRecordPath> PVFileStorage::pathOfRow(const std::string& where,
                                                     const PVSqlValues& values, bool display) {
  std::vector<std::vector<std::string>> rows;
  bool nulls = false;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
      new TextRowsExtraction(3, rows, nulls));
  const std::string sql = std::string("SELECT ") + (display ? "pathOrig" : "path") + ", " +
                          kChainColumns + " FROM files_view_indexed WHERE " + where;
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    beforeStatement(sql);
    PVSqlRunner::run(_session, sql, values, extraction);
  }
  if (rows.empty()) return PVRecordPath();
  const std::vector<std::string>& row = rows.back();
  return chainPath(row[0], row[1], row[2], display);
}

std::optional<PVRecordPath> PVFileStorage::getItemPath(const PVRecordPath& path) {
  const std::string& text = path.text();
  return pathOfRow(identifierPathIs() + " OR " + displayPathIs() +
                       " OR (pathRename = ? AND pathRename != '' )LIMIT 1",
                   {text, text, text, text, text, text, text}, false);
}

std::optional<PVRecordPath> PVFileStorage::getDisplayPath2(const PVRecordPath& path) {
  const std::string& text = path.text();
  return pathOfRow(identifierPathIs() + " OR " + displayPathIs(),
                   {text, text, text, text, text, text}, true);
}

std::optional<PVRecordPath> PVFileStorage::getDisplayPathInFolder(const PVRecordPath& path) {
  const std::string& text = path.text();
  // The folder of a top-level item is the whole tree.
  const PVRecordPath parent = path.parent();
  if (parent.isRoot()) return getDisplayPath2(path);
  const std::string& folder = parent.text();

  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  // Rows waiting for their chains are joined first, as before any statement.
  joinPendingRows();
  const int64_t dataVersion = sqliteConnection(_session).dataVersion();
  if (folder != _folderRead || _folderReadAt != _pathWrites || _folderDataVersion != dataVersion) {
    // Every row at a path of the folder (or below it), and every row shown at one:
    // the rows getDisplayPath2 finds for each of those paths, counted per path.
    std::vector<std::vector<std::string>> rows;
    bool nulls = false;
    ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
        new TextRowsExtraction(4, rows, nulls));
    const std::string sql =
        std::string("SELECT path, pathOrig, ") + kChainColumns +
        " FROM files_view_indexed WHERE (path >= ?1 COLLATE NOCASE AND "
        "path < ?2 COLLATE NOCASE) OR (pathOrig >= ?1 COLLATE NOCASE AND pathOrig < ?2 COLLATE "
        "NOCASE AND pathOrig != path) LIMIT ?3";
    beforeStatement(sql);
    PVSqlRunner::run(_session, sql, {folder, prefixEnd(folder), kFolderReadRows + 1}, extraction);
    std::unordered_map<std::string, int> found;
    _folderDisplay.clear();
    _folderShared.clear();
    for (const auto& row : rows) {
      const std::string& identifier = row[0];
      const std::string& shown = row[1];
      const std::optional<PVRecordPath> display = chainPath(shown, row[2], row[3], true);
      if (++found[identifier] == 1) _folderDisplay[identifier] = display;
      if (shown != identifier && ++found[shown] == 1) _folderDisplay[shown] = display;
    }
    for (const auto& count : found) {
      if (count.second > 1) _folderShared.insert(count.first);
    }
    // A folder too large to keep, or holding a row without a path, is marked shared as
    // a whole: looked up path by path.
    if (static_cast<int64_t>(rows.size()) > kFolderReadRows || nulls) {
      _folderDisplay.clear();
      _folderShared = {std::string()};
    }
    ++_keptReads.folders;
    _folderRead = folder;
    _folderReadAt = _pathWrites;
    _folderDataVersion = dataVersion;
  }
  if (_folderShared.count(std::string()) != 0 || _folderShared.count(text) != 0) {
    return getDisplayPath2(path);
  }
  auto shown = _folderDisplay.find(text);
  return shown == _folderDisplay.end() ? PVRecordPath() : shown->second;
}

std::optional<PVRecordPath> PVFileStorage::getDisplayPath3(const PVRecordPath& path) {
  const std::string& text = path.text();
  return pathOfRow(identifierPathIs() + " OR " + displayPathIs(),
                   {text, text, text, text, text, text}, false);
}

std::optional<PVRecordPath> PVFileStorage::getDisplayPath(const PVRecordPath& path) {
  if (path.parent().isRoot() && !path.isDirectory()) return path;
  std::vector<std::string> prefixes = prefixTexts(path);

  PVSqlValues values;
  std::map<std::string, std::string> names;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(new PVFirstRowMapExtraction(names));
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    joinPendingRows();
    PVSqlRunner::run(
        _session,
        "SELECT path, displayName FROM files_view_indexed WHERE " + anyPath(prefixes, values),
        values, extraction);
  }

  std::optional<PVRecordPath> result = PVRecordPath();
  for (const std::string& prefix : prefixes) {
    auto found = names.find(prefix);
    if (found == names.end()) continue;
    result = result->child(found->second, true);
    if (!result) {
      OV_LOG(ov::OV_LOG_ERROR, "Refused stored name '{0}': not a plain name\n", found->second);
      return std::nullopt;
    }
  }
  return result;
}

std::optional<PVRecordPath> PVFileStorage::getDisplayPathByName(const PVRecordPath& path) {
  if (path.parent().isRoot() && !path.isDirectory()) return path;
  std::vector<std::string> prefixes = prefixTexts(path);
  prefixes.erase(prefixes.begin());

  PVSqlValues values;
  std::map<std::string, std::string> items;
  ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(new PVFirstRowMapExtraction(items));
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    joinPendingRows();
    PVSqlRunner::run(_session,
                     "SELECT pathOrig, TRIM(itemId, '\\') AS item FROM files_view_indexed WHERE " +
                         anyPath(prefixes, values),
                     values, extraction);
  }

  std::optional<PVRecordPath> result = PVRecordPath();
  const std::vector<std::string> names = path.names();
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    auto found = items.find(prefixes[i]);
    const std::string& name = found != items.end() ? found->second : names[i];
    result = result->child(name, true);
    if (!result) {
      OV_LOG(ov::OV_LOG_ERROR, "Refused stored identifier '{0}': not a plain name\n", name);
      return std::nullopt;
    }
  }
  return path.isDirectory() ? result : result->child(path.name(), false);
}

std::string PVFileStorage::getDisplayPathAfterMove(const std::string& itemId,
                                                   const std::string& newParentId) {
  // Each walk climbs from the item to the top through the rows named by the
  // parent identifiers. A folder holding a folder of the same name would let a
  // walk climb forever, so a walk never enters a row twice and never climbs higher
  // than the deepest stored path. That depth is read from every row: it is kept until
  // a statement may have changed a path (the change notices of a folder's uploads ask
  // for one move each, which would read the whole store every time).
  int64_t deepest = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
    joinPendingRows();
    const int64_t dataVersion = sqliteConnection(_session).dataVersion();
    if (!_deepestKnown || _deepestAt != _pathWrites || _deepestDataVersion != dataVersion) {
      const std::vector<std::string> depth = queryTexts(
          "SELECT COALESCE(MAX(LENGTH(path) - LENGTH(REPLACE(path, '\\', ''))), 0) + 1 FROM "
          "files_journal",
          {});
      ++_keptReads.depths;
      _deepest = depth.empty() ? 1 : std::stoll(depth.front());
      _deepestKnown = true;
      _deepestAt = _pathWrites;
      _deepestDataVersion = dataVersion;
    }
    deepest = _deepest;
  }
  std::vector<std::string> found = queryTexts(
      "WITH RECURSIVE full_path(parent, fullpath, fullpathname, depth, visited) AS ("
      " SELECT CASE WHEN itemId = ? THEN ? ELSE parentId END, itemId,"
      " CASE WHEN isDirectory = 1 THEN displayName || '\\' ELSE displayName END,"
      " 1, ',' || rowid || ','"
      " FROM files_journal WHERE itemId = ?"
      " UNION ALL"
      " SELECT CASE WHEN i.itemId = ? THEN ? ELSE i.parentId END,"
      " i.itemId || full_path.fullpath, i.displayName || '\\' || full_path.fullpathname,"
      " full_path.depth + 1, full_path.visited || i.rowid || ','"
      " FROM files_journal i INNER JOIN full_path ON i.itemId = full_path.parent"
      " WHERE instr(full_path.visited, ',' || i.rowid || ',') = 0"
      " AND full_path.depth <= ?"
      ") SELECT fullpathname FROM full_path WHERE parent = ''",
      {itemId, newParentId, itemId, itemId, newParentId, deepest});
  return found.size() == 1 ? found.front() : std::string();
}

PVFileStorage::KeptReads PVFileStorage::keptReads() {
  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  return _keptReads;
}

std::map<std::string, std::string> PVFileStorage::getFolderDisplayDirs(
    const std::vector<std::string>& paths) {
  std::map<std::string, std::string> dirs;
  if (paths.empty()) return dirs;
  // The paths drive the loop, each looked up by the path index (case-blind, then the
  // exact text). Of several folder rows at one path the first in the order of the
  // whole folder list stays: the greatest dir, and of those the last row added (the
  // list walks the dir index backwards).
  queryOverTexts(
      "SELECT t.path, t.dirOrig FROM json_each(?) AS k JOIN files_view_rows AS t ON t.path = "
      "k.value COLLATE NOCASE AND t.path = k.value JOIN files_journal AS j ON j.rowid = t.jid "
      "WHERE j.isDirectory = '1' ORDER BY t.dir DESC, t.id DESC",
      paths, ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>(new PVFirstRowMapExtraction(dirs)));
  return dirs;
}

}  // namespace pv
