#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/src/storage/PVFileStorageSql.h"
#include "modules/core/src/storage/PVFirstRowMapExtraction.h"
#include "runtime/base/OVException.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"

namespace pv {

namespace {

using namespace fileStorageSql;

// Rows of two text columns, in their order. A NULL in either column sets `nulls`.
class TextPairsExtraction : public ov::db::OVDBAbstractExtraction {
 public:
  TextPairsExtraction(std::vector<std::pair<std::string, std::string>>& rows, bool& nulls)
      : _rows(&rows), _nulls(&nulls) {}
  uint64_t columnsUsed() const override { return 2; }
  uint64_t rowsExtracted() override { return _rows->size(); }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw ov::OVNullPointerException(0);
    std::pair<std::string, std::string> row;
    if (!_extractor->readString(pos, row.first) || !_extractor->readString(pos + 1, row.second)) {
      *_nulls = true;
    }
    _rows->push_back(std::move(row));
    return 1;
  }

 private:
  std::vector<std::pair<std::string, std::string>>* _rows;
  bool* _nulls;
};

// Rows getDisplayPathInFolder reads of one folder at most; a larger folder is looked
// up path by path.
constexpr int64_t kFolderReadRows = 2000;

// The texts of the root and of each folder prefix of `path`, from the top down;
// the file name is never one of them.
std::vector<std::string> prefixTexts(const ov::fs::OVPath& path) {
  std::vector<std::string> texts;
  for (auto it = path.begin(); it != path.end(); ++it) texts.push_back(it->toString());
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

std::string PVFileStorage::getItemPath(const ov::fs::OVPath& path) {
  return itemPathOf(path.toString());
}

std::string PVFileStorage::getItemPath(const PVRecordPath& path) { return itemPathOf(path.text()); }

std::string PVFileStorage::itemPathOf(const std::string& text) {
  std::vector<std::string> found =
      queryTexts("SELECT path FROM files_view_indexed WHERE " + identifierPathIs() + " OR " +
                     displayPathIs() + " OR (pathRename = ? AND pathRename != '' )LIMIT 1",
                 {text, text, text, text, text, text, text});
  return found.empty() ? std::string() : found.back();
}

ov::fs::OVPath PVFileStorage::getDisplayPath2(const ov::fs::OVPath& path) {
  return displayPathOf(path.toString());
}

ov::fs::OVPath PVFileStorage::getDisplayPath2(const PVRecordPath& path) {
  return displayPathOf(path.text());
}

ov::fs::OVPath PVFileStorage::displayPathOf(const std::string& text) {
  std::vector<std::string> found = queryTexts("SELECT pathOrig FROM files_view_indexed WHERE " +
                                                  identifierPathIs() + " OR " + displayPathIs(),
                                              {text, text, text, text, text, text});
  return PVFile::relativePath(found.empty() ? std::string() : found.back());
}

ov::fs::OVPath PVFileStorage::getDisplayPathInFolder(const ov::fs::OVPath& path) {
  return displayPathInFolderOf(path.toString());
}

ov::fs::OVPath PVFileStorage::getDisplayPathInFolder(const PVRecordPath& path) {
  return displayPathInFolderOf(path.text());
}

ov::fs::OVPath PVFileStorage::displayPathInFolderOf(const std::string& text) {
  const std::size_t end = !text.empty() && text.back() == '\\' ? text.size() - 1 : text.size();
  const std::size_t cut = text.rfind('\\', end == 0 ? 0 : end - 1);
  // The folder of a top-level item is the whole tree.
  if (cut == std::string::npos || end == 0) return displayPathOf(text);
  const std::string folder = text.substr(0, cut + 1);

  std::lock_guard<std::recursive_mutex> lock(_sqlMutex);
  // Rows waiting for their chains are joined first, as before any statement.
  joinPendingRows();
  const int64_t dataVersion = sqliteConnection(_session).dataVersion();
  if (folder != _folderRead || _folderReadAt != _pathWrites || _folderDataVersion != dataVersion) {
    // Every row at a path of the folder (or below it), and every row shown at one:
    // the rows getDisplayPath2 finds for each of those paths, counted per path.
    std::vector<std::pair<std::string, std::string>> rows;
    bool nulls = false;
    ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(
        new TextPairsExtraction(rows, nulls));
    const std::string sql =
        "SELECT path, pathOrig FROM files_view_indexed WHERE (path >= ?1 COLLATE NOCASE AND "
        "path < ?2 COLLATE NOCASE) OR (pathOrig >= ?1 COLLATE NOCASE AND pathOrig < ?2 COLLATE "
        "NOCASE AND pathOrig != path) LIMIT ?3";
    beforeStatement(sql);
    PVSqlRunner::run(_session, sql, {folder, prefixEnd(folder), kFolderReadRows + 1}, extraction);
    std::unordered_map<std::string, int> found;
    _folderDisplay.clear();
    _folderShared.clear();
    for (const auto& row : rows) {
      if (++found[row.first] == 1) _folderDisplay[row.first] = row.second;
      if (row.second != row.first && ++found[row.second] == 1) {
        _folderDisplay[row.second] = row.second;
      }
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
    _folderRead = folder;
    _folderReadAt = _pathWrites;
    _folderDataVersion = dataVersion;
  }
  if (_folderShared.count(std::string()) != 0 || _folderShared.count(text) != 0) {
    return displayPathOf(text);
  }
  auto shown = _folderDisplay.find(text);
  return PVFile::relativePath(shown == _folderDisplay.end() ? std::string() : shown->second);
}

ov::fs::OVPath PVFileStorage::getDisplayPath3(const ov::fs::OVPath& path) {
  return identifierPathOf(path.toString());
}

ov::fs::OVPath PVFileStorage::getDisplayPath3(const PVRecordPath& path) {
  return identifierPathOf(path.text());
}

ov::fs::OVPath PVFileStorage::identifierPathOf(const std::string& text) {
  std::vector<std::string> found = queryTexts(
      "SELECT path FROM files_view_indexed WHERE " + identifierPathIs() + " OR " + displayPathIs(),
      {text, text, text, text, text, text});
  return PVFile::relativePath(found.empty() ? std::string() : found.back());
}

ov::fs::OVPath PVFileStorage::getDisplayPath(const ov::fs::OVPath& path) {
  if (path.getDirs().empty()) {
    return path.isAbsolute() ? ov::fs::OVPath::parse(path.toString())
                             : PVFile::relativePath(path.toString());
  }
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

  ov::fs::OVPath result;
  for (const std::string& prefix : prefixes) {
    auto found = names.find(prefix);
    if (found != names.end()) result.pushDirectory(found->second);
  }
  return result;
}

std::string PVFileStorage::getDisplayPathByName(const ov::fs::OVPath& path) {
  if (path.getDirs().empty()) return path.toString();
  std::vector<std::string> prefixes;
  for (const std::string& prefix : prefixTexts(path)) {
    if (!prefix.empty()) prefixes.push_back(prefix);
  }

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

  ov::fs::OVPath result;
  for (auto it = path.begin(); it != path.end(); ++it) {
    const std::string text = it->toString();
    auto found = items.find(text);
    if (found != items.end()) {
      result.pushDirectory(found->second);
    } else if (!text.empty()) {
      result.pushDirectory(it->getDir());
    }
  }
  return result.toString() + path.getFileName();
}

std::string PVFileStorage::getDisplayPathAfterMove(const std::string& itemId,
                                                   const std::string& newParentId) {
  // Each walk climbs from the item to the top through the rows named by the
  // parent identifiers. A folder holding a folder of the same name would let a
  // walk climb forever, so a walk never enters a row twice and never climbs higher
  // than the deepest stored path.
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
      " AND full_path.depth <= (SELECT COALESCE(MAX(LENGTH(path) - LENGTH(REPLACE(path, '\\', "
      "''))), 0) + 1 FROM files_journal)"
      ") SELECT fullpathname FROM full_path WHERE parent = ''",
      {itemId, newParentId, itemId, itemId, newParentId});
  return found.size() == 1 ? found.front() : std::string();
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
