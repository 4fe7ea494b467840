#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/OVDBExtraction.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVTempDir.h"

namespace pvtest {

// A connection of the test's own to the database file, for setting up rows and
// reading the table behind the store's back.
class RawDatabase {
 public:
  explicit RawDatabase(const std::string& file)
      : _session(ov::db::OVDBSQLiteConnector::NAME, file, 0) {}

  void exec(const std::string& sql, const pv::PVSqlValues& values = {}) {
    pv::PVSqlRunner::run(_session, sql, values);
  }
  std::vector<std::string> texts(const std::string& sql, const pv::PVSqlValues& values = {}) {
    std::vector<std::string> rows;
    pv::PVSqlRunner::run(_session, sql, values, ov::db::into(rows));
    return rows;
  }
  std::string text(const std::string& sql, const pv::PVSqlValues& values = {}) {
    std::vector<std::string> rows = texts(sql, values);
    return rows.empty() ? std::string("<no row>") : rows.front();
  }
  int64_t number(const std::string& sql, const pv::PVSqlValues& values = {}) {
    int64_t value = -1;
    pv::PVSqlRunner::run(_session, sql, values, ov::db::into(value));
    return value;
  }

 private:
  ov::db::OVDBSession _session;
};

// Every journal column of the store file `file` but the times of the writes (and a
// folder's modified, which is the time of its write too), a row a text, by path: what
// two runs meant to write the same rows are compared by.
inline std::vector<std::string> journalRowsButTimes(const std::string& file) {
  RawDatabase db(file);
  return db.texts(
      "SELECT quote(path) || quote(dir) || quote(isDirectory) || quote(hash) || "
      "quote(localState) || quote(etag) || quote(size) || quote(remoteState) || "
      "CASE WHEN isDirectory = 1 THEN '' ELSE quote(modified) END || quote(storeState) || "
      "quote(displayName) || quote(itemId) || quote(parentId) || quote(pathRename) || "
      "quote(displayNameRename) || quote(localUid) FROM files_journal ORDER BY path");
}

// Every field of a listing's records that the store fills, a line per key.
inline std::vector<std::string> listingLines(const pv::PVIDirectoryList& listing) {
  std::vector<std::string> lines;
  for (const auto* records : {&listing.directories(), &listing.files()}) {
    for (const auto& entry : *records) {
      const pv::PVFile& f = entry.second;
      lines.push_back(
          entry.first + "|" + f.path + "|" + f.pathOrig + "|" + f.dir + "|" + f.dirOrig + "|" +
          f.pathRename + "|" + f.localUid + "|" + f.itemId + "|" + f.parentId + "|" +
          f.displayName + "|" + f.hash.packedHash() + "|" + f.etag.packedHash() + "|" +
          std::to_string(f.size) + "|" + std::to_string(static_cast<int>(f.localState)) + "|" +
          std::to_string(static_cast<int>(f.remoteState)) + "|" + f.modified + "|" + f.updated +
          "|" + f.created + "|" + f.collectionId + "|" + std::to_string(f.isPlaceholder));
    }
  }
  return lines;
}

// `text` (valid UTF-8) reversed character by character: each character is a lead
// byte with the continuation bytes that follow it.
inline std::string reversed(const std::string& text) {
  std::string out;
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    out.append(text, start, end - start);
    end = start;
  }
  return out;
}

// A stored record as the record's path rules give it for a relative path: `path`
// ends with "\" for a folder.
inline pv::PVFile record(const std::string& path, const std::string& displayName = "") {
  pv::PVFile file;
  file.isDirectory = !path.empty() && path.back() == '\\';
  file.path = path;
  std::string trimmed = file.isDirectory ? path.substr(0, path.size() - 1) : path;
  std::size_t cut = trimmed.rfind('\\');
  file.dir = cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
  file.itemId = (cut == std::string::npos ? trimmed : trimmed.substr(cut + 1)) +
                (file.isDirectory ? "\\" : "");
  if (!file.dir.empty()) {
    std::string parent = file.dir.substr(0, file.dir.size() - 1);
    std::size_t parentCut = parent.rfind('\\');
    file.parentId = (parentCut == std::string::npos ? parent : parent.substr(parentCut + 1)) + "\\";
  }
  std::string name = file.itemId;
  if (file.isDirectory) name.pop_back();
  file.displayName = displayName.empty() ? name : displayName;
  file.pathReverse = reversed(path);
  file.localState = static_cast<pv::PVFile::State>(1);
  file.remoteState = static_cast<pv::PVFile::State>(2);
  file.storeState = static_cast<pv::PVFile::StoreState>(2);
  return file;
}

// The record path of `text`, which the test gives in its plain stored form.
inline pv::PVRecordPath recordPath(const std::string& text) {
  const std::optional<pv::PVRecordPath> path = pv::PVRecordPath::fromRecord(text);
  if (!path) throw std::invalid_argument("not a plain record path: " + text);
  return *path;
}

// A path look-up's answer as text: the record text ("" for the sync folder), "<refused>"
// for nothing.
inline std::string answerText(const std::optional<pv::PVRecordPath>& path) {
  return path ? path->text() : std::string("<refused>");
}

inline std::vector<std::string> paths(const std::vector<pv::PVFile>& records) {
  std::vector<std::string> result;
  for (const pv::PVFile& file : records) result.push_back(file.path);
  std::sort(result.begin(), result.end());
  return result;
}

// Test base: a temp folder with the SQLite connector registered and helpers to
// open the store on "filecache.db" there.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { useSQLite(); }

  std::string databaseFile() const { return _folder.nativeOf("filecache.db"); }
  RawDatabase raw() { return RawDatabase(databaseFile()); }
  ov::OVAutoPtr<pv::PVFileStorage> openStore() {
    return ov::OVAutoPtr<pv::PVFileStorage>(
        new pv::PVFileStorage(ov::fs::OVPath(databaseFile().c_str())));
  }

  // Adds the records to a store opened on the folder's file.
  void addAll(pv::PVFileStorage& store, const std::vector<pv::PVFile>& records) {
    for (const pv::PVFile& file : records) store.add(file);
  }

  ov::test::TempDir _folder;
};

}  // namespace pvtest
