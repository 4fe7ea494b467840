// The state database at scale: the store's own operations on "filecache.db" holding a
// tree of 2,000 folders x 100 files (202,000 rows, up to 6 deep), once with unique
// folder names and once with folder names that repeat all over the tree, and the same
// at a tenth of the size. The baseline is plain SQLite reading and writing an indexed
// table of the same rows with prepared statements, in the same run.
//
//   bench_store [folders]     (default 2000; the small run uses a tenth)

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/src/storage/PVFileStorageSchema.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVPath.h"
#include "support/BenchTable.h"

namespace {

// Builds a synthetic folder tree, turns each path into a record and feeds the same records to
// three SQLite databases: the store under test, a plain indexed table, and a bare copy of the
// store's journal table. One run of a tree goes through inserts, listings, lookups, updates,
// change queries, a full listing, an optional rename and a reopening, timing the store first and
// then, where there is one, its baseline. The steps share one growing set of rows, so their order
// matters: rows added by the insert and update steps are there for the later reads. Per-operation
// times come back from each run, and the last table sets the large tree's against the small
// tree's.
const int kFilesPerFolder = 100;
// The first ten folders are these; folder i belongs to top folder i % 10, so the tree grows evenly
// under all of them.
const int kTopFolders = 10;
// Counts folder levels, a top folder being level 1; the files of a level 6 folder lie one step
// deeper.
const int kMaxDepth = 6;

// A record as the engine stores it for a relative path ("\" after a folder).
pv::PVFile makeRecord(const std::string& path) {
  // The path must not be empty, since its last character decides between folder and file. Example:
  // "f0\f10\file3.txt" gives dir "f0\f10\", itemId "file3.txt" and parentId "f10\"; the folder
  // "f0\f10\" gives dir "f0\", itemId "f10\", parentId "f0\" and displayName "f10".
  pv::PVFile file;
  file.isDirectory = path.back() == '\\';
  file.path = path;
  // The closing backslash of a folder has to go before the search, or rfind would find that one
  // and not the separator before the folder's own name.
  std::string trimmed = file.isDirectory ? path.substr(0, path.size() - 1) : path;
  std::size_t cut = trimmed.rfind('\\');
  file.dir = cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
  file.itemId = (cut == std::string::npos ? trimmed : trimmed.substr(cut + 1)) +
                (file.isDirectory ? "\\" : "");
  // A top-level entry has no dir, and its parentId is left as the record was constructed.
  // Otherwise the parent's id is the last part of dir with its backslash, the same form as that
  // folder's own itemId.
  if (!file.dir.empty()) {
    std::string parent = file.dir.substr(0, file.dir.size() - 1);
    std::size_t parentCut = parent.rfind('\\');
    file.parentId = (parentCut == std::string::npos ? parent : parent.substr(parentCut + 1)) + "\\";
  }
  file.displayName = file.isDirectory ? file.itemId.substr(0, file.itemId.size() - 1) : file.itemId;
  // The whole path spelled backwards, a folder's backslash included: "f0\" becomes "\0f".
  file.pathReverse = std::string(path.rbegin(), path.rend());
  // From here on the values are the same for each record, so rows differ only in what comes from
  // the path, and the databases compared store the same payload.
  file.localState = static_cast<pv::PVFile::State>(1);
  file.remoteState = static_cast<pv::PVFile::State>(2);
  file.storeState = static_cast<pv::PVFile::StoreState>(2);
  file.hash.value = "0123456789abcdef";
  file.etag.value = "\"etag-1\"";
  file.size = 4096;
  file.modified = "2024-05-06 07:08:09";
  return file;
}

// Paths of one generated tree, kept apart from the records so that later steps can draw random
// folders and files by index.
struct Tree {
  std::vector<std::string> folders;  // parents before children
  std::vector<std::string> files;
  std::string bigFolder;  // the first top folder
};

// `folders` folders under kTopFolders top folders, each below a random earlier folder of
// its top folder no deeper than kMaxDepth; kFilesPerFolder files in each.
Tree makeTree(int folders, bool repeatedNames) {
  static const char* names[] = {"docs", "2024", "src", "img", "old", "misc"};
  // The fixed seed makes the tree the same on each run with the same arguments, so figures of
  // different runs describe the same shape.
  std::mt19937 random(42);
  Tree tree;
  // For each top folder, the indexes into tree.folders of itself and of the folders below it;
  // depth runs parallel to tree.folders.
  std::vector<std::vector<std::size_t>> byTop(kTopFolders);
  std::vector<int> depth;
  for (int i = 0; i < folders; ++i) {
    std::string parent;
    int level = 1;
    const int top = i % kTopFolders;
    // The first ten folders have no parent. Example: i = 12 gives top 2, whose only candidate then
    // is folder 2, so the new folder becomes "f2\f12\" at level 2 when names are unique.
    if (i >= kTopFolders) {
      std::vector<std::size_t>& candidates = byTop[top];
      // Draws again until the pick can still take a subfolder. The loop ends because the top
      // folder itself, at level 1, is among the candidates.
      for (;;) {
        std::size_t pick = candidates[random() % candidates.size()];
        if (depth[pick] < kMaxDepth) {
          parent = tree.folders[pick];
          level = depth[pick] + 1;
          break;
        }
      }
    }
    // Top folders keep their unique names in both modes, so the repeats start at level 2.
    std::string name =
        repeatedNames && i >= kTopFolders ? names[random() % 6] : "f" + std::to_string(i);
    std::string path = parent + name + "\\";
    // Two folders with the same parent can draw the same name, and paths must stay unique. A
    // second "f2\docs\" becomes "f2\docs-2\", a third "f2\docs-3\".
    for (int n = 2; std::find(tree.folders.begin(), tree.folders.end(), path) != tree.folders.end();
         ++n) {
      path = parent + name + "-" + std::to_string(n) + "\\";
    }
    // The size before the push is the index the new folder is about to get, so this line has to
    // come before the push_back.
    byTop[top].push_back(tree.folders.size());
    tree.folders.push_back(path);
    depth.push_back(level);
  }
  for (const std::string& folder : tree.folders) {
    for (int k = 0; k < kFilesPerFolder; ++k) {
      tree.files.push_back(folder + "file" + std::to_string(k) + ".txt");
    }
  }
  // The first folder is a top folder, "f0\". It needs at least one folder in the tree.
  tree.bigFolder = tree.folders[0];
  return tree;
}

// The second baseline: plain SQLite writing the journal table exactly as the store
// creates it (its columns and every one of its indexes) with one prepared statement,
// without the store's display-path rows and their triggers. Beside the first baseline
// it shows what the journal's indexes cost; beside ours, what the store adds to them.
class Journal {
 public:
  explicit Journal(const std::string& file) {
    sqlite3_open(file.c_str(), &_db);
    // With a write-ahead log and NORMAL, SQLite syncs at checkpoints and not at each commit. Both
    // baselines use the same two settings, so the rows with one insert per transaction can be
    // compared between them.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec(pv::PVFileStorageSchema::CREATE_FILES_JOURNAL);
    // The migrations follow the table's creation and come before the indexes and the prepared
    // INSERT, which can only name columns that exist by then.
    for (const char* migration : pv::PVFileStorageSchema::MIGRATIONS) exec(migration);
    for (const std::string& index : pv::PVFileStorageSchema::journalIndexes()) {
      exec(index.c_str());
    }
    // Fourteen parameters, bound in this column order by insert(); the two timestamps are filled
    // in by SQLite.
    sqlite3_prepare_v2(_db,
                       "INSERT INTO files_journal (pathReverse, path, dir, isDirectory, hash, "
                       "localState, etag, size, remoteState, modified, storeState, displayName, "
                       "itemId, parentId, updated, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                       -1, &_insert, nullptr);
  }
  ~Journal() {
    // The statement goes first: sqlite3_close refuses a connection that still has unfinalized
    // statements.
    sqlite3_finalize(_insert);
    sqlite3_close(_db);
  }
  // A copy would finalize the same statement and close the same connection a second time.
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Counts the indexes of the journal table.
  int indexes() {
    sqlite3_stmt* s = nullptr;
    // An index that SQLite makes by itself for a PRIMARY KEY or UNIQUE constraint has no sql text,
    // so the last condition counts just those made by CREATE INDEX.
    sqlite3_prepare_v2(_db,
                       "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                       "'files_journal' AND sql IS NOT NULL",
                       -1, &s, nullptr);
    const int count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
    sqlite3_finalize(s);
    return count;
  }

  void exec(const char* sql) { sqlite3_exec(_db, sql, nullptr, nullptr, nullptr); }

  void insert(const pv::PVFile& f) {
    // Each bind advances this counter, so the calls below must stay in the order of the INSERT's
    // columns; moving one line puts values into the wrong columns without an error.
    int i = 0;
    auto text = [&](const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the bound string need not
      // live until the step.
      sqlite3_bind_text(_insert, ++i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    text(f.pathReverse);
    text(f.path);
    text(f.dir);
    sqlite3_bind_int(_insert, ++i, f.isDirectory ? 1 : 0);
    text(f.hash.packedHash());
    sqlite3_bind_int(_insert, ++i, static_cast<int>(f.localState));
    text(f.etag.packedHash());
    sqlite3_bind_int64(_insert, ++i, f.size);
    sqlite3_bind_int(_insert, ++i, static_cast<int>(f.remoteState));
    text(f.modified);
    sqlite3_bind_int(_insert, ++i, static_cast<int>(f.storeState));
    text(f.displayName);
    text(f.itemId);
    text(f.parentId);
    sqlite3_step(_insert);
    // The statement must be reset before it can be bound and run again. Old bindings survive a
    // reset, but each of the fourteen is overwritten by the next call.
    sqlite3_reset(_insert);
  }

 private:
  sqlite3* _db = nullptr;
  sqlite3_stmt* _insert = nullptr;
};

// The plain table of the baseline: the same rows, indexed by path, folder, item and
// change time, written and read with prepared statements.
class Plain {
 public:
  explicit Plain(const std::string& file) {
    sqlite3_open(file.c_str(), &_db);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // The primary key on a text column brings an automatic index of its own, so a lookup by path
    // needs none of the three created below. IF NOT EXISTS lets the reopening step construct this
    // class on a file that is already filled.
    exec(
        "CREATE TABLE IF NOT EXISTS items (path TEXT PRIMARY KEY, dir TEXT, itemId TEXT, "
        "parentId TEXT, displayName TEXT, isDirectory INTEGER, localState INTEGER, remoteState "
        "INTEGER, hash TEXT, etag TEXT, size INTEGER, modified TEXT, updated TEXT)");
    exec("CREATE INDEX IF NOT EXISTS items_dir ON items (dir)");
    exec("CREATE INDEX IF NOT EXISTS items_item ON items (itemId, parentId)");
    exec("CREATE INDEX IF NOT EXISTS items_updated ON items (updated)");
  }
  ~Plain() { sqlite3_close(_db); }

  void exec(const char* sql) { sqlite3_exec(_db, sql, nullptr, nullptr, nullptr); }

  void insert(const pv::PVFile& f) {
    // The INSERT names no columns, so the twelve parameters and the timestamp must match the
    // table's thirteen columns in order.
    sqlite3_stmt* s = prepared(
        "INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)");
    bindText(s, 1, f.path);
    bindText(s, 2, f.dir);
    bindText(s, 3, f.itemId);
    bindText(s, 4, f.parentId);
    bindText(s, 5, f.displayName);
    sqlite3_bind_int(s, 6, f.isDirectory ? 1 : 0);
    sqlite3_bind_int(s, 7, static_cast<int>(f.localState));
    sqlite3_bind_int(s, 8, static_cast<int>(f.remoteState));
    bindText(s, 9, f.hash.packedHash());
    bindText(s, 10, f.etag.packedHash());
    sqlite3_bind_int64(s, 11, f.size);
    bindText(s, 12, f.modified);
    sqlite3_step(s);
    sqlite3_reset(s);
  }

  // Reads every row of the statement with one text value bound, as records.
  std::size_t query(const char* sql, const std::string& value, std::vector<pv::PVFile>& out) {
    // The SELECT must return the table's columns in their declared order, as SELECT * does,
    // because they are read by position. A statement without parameters ignores the value.
    // Building full records makes the baseline pay for that work too, not just for stepping
    // through rows.
    sqlite3_stmt* s = prepared(sql);
    if (sqlite3_bind_parameter_count(s) > 0) bindText(s, 1, value);
    out.clear();
    while (sqlite3_step(s) == SQLITE_ROW) {
      pv::PVFile f;
      f.path = text(s, 0);
      f.dir = text(s, 1);
      f.itemId = text(s, 2);
      f.parentId = text(s, 3);
      f.displayName = text(s, 4);
      f.isDirectory = sqlite3_column_int(s, 5) != 0;
      f.localState = static_cast<pv::PVFile::State>(sqlite3_column_int(s, 6));
      f.remoteState = static_cast<pv::PVFile::State>(sqlite3_column_int(s, 7));
      f.hash.setPackedHash(text(s, 8));
      f.etag.setPackedHash(text(s, 9));
      f.size = sqlite3_column_int64(s, 10);
      f.modified = text(s, 11);
      f.updated = text(s, 12);
      out.push_back(std::move(f));
    }
    // Resetting ends the read; a statement left in the middle would keep its snapshot of the
    // database open.
    sqlite3_reset(s);
    return out.size();
  }

 private:
  sqlite3_stmt* prepared(const char* sql) {
    // The key is compared as text, so equal SQL from different call sites shares one statement. A
    // linear search is enough for the handful of statements used here, and SQL is compiled only on
    // its first use.
    for (auto& entry : _statements) {
      if (entry.first == sql) return entry.second;
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(_db, sql, -1, &s, nullptr);
    _statements.emplace_back(sql, s);
    return s;
  }
  static void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  static std::string text(sqlite3_stmt* s, int i) {
    // SQLite's pointer is valid only until the next step, reset or conversion of that column, so
    // the text is copied out at once. A NULL column becomes an empty string.
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
  }

  sqlite3* _db = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> _statements;

 public:
  Plain(const Plain&) = delete;
};

std::string tempFolder() {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/bench_store_XXXXXX";
  const char* made = mkdtemp(pattern);
  return made ? made : "/tmp";
}

void removeFiles(const std::string& file) {
  // In write-ahead mode SQLite keeps its log and shared memory in files with these suffixes beside
  // the database. A file that is not there is no error for remove.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
}

// Milliseconds per operation, averaged over the rounds of one run, for the four operations that
// main compares between tree sizes.
struct PointFigures {
  double listFolder = 0;
  double lookup = 0;
  double tryGet = 0;
  double updateExisting = 0;
};

// Runs every operation on one tree and prints its rows.
PointFigures run(const std::string& label, int folders, bool repeatedNames, bool full) {
  const std::string folder = tempFolder();
  const std::string ours = folder + "/filecache.db";
  const std::string plainFile = folder + "/plain.db";
  Tree tree = makeTree(folders, repeatedNames);
  const std::size_t rows = tree.folders.size() + tree.files.size();
  std::printf("\n== %s: %zu rows (%d folders x %d files)%s\n", label.c_str(), rows, folders,
              kFilesPerFolder, repeatedNames ? ", repeated folder names" : "");
  bench::printHeader();

  std::vector<pv::PVFile> records;
  // Folders go in before files and parents before children, so no row is inserted ahead of the
  // folder that holds it.
  for (const std::string& path : tree.folders) records.push_back(makeRecord(path));
  for (const std::string& path : tree.files) records.push_back(makeRecord(path));

  auto store = std::make_unique<pv::PVFileStorage>(ov::fs::OVPath::parse(ours));
  Plain plain(plainFile);

  // Inserts, all in one transaction.
  bench::Stopwatch watch;
  // The clock covers the commit as well, for the store and for both baselines.
  store->startTransaction();
  for (const pv::PVFile& record : records) store->add(record);
  store->endTransaction();
  const double oursInsert = rows / watch.seconds();
  watch.restart();
  plain.exec("BEGIN");
  for (const pv::PVFile& record : records) plain.insert(record);
  plain.exec("COMMIT");
  const double plainInsert = rows / watch.seconds();
  bench::printRow("insert, one transaction", oursInsert, plainInsert, "rows/s");
  const std::string journalFile = plainFile + ".journal";
  removeFiles(journalFile);
  // Creating the table and its indexes happens in the constructor, before the clock restarts, so
  // only the inserts are timed.
  Journal journal(journalFile);
  watch.restart();
  journal.exec("BEGIN");
  for (const pv::PVFile& record : records) journal.insert(record);
  journal.exec("COMMIT");
  const double journalInsert = rows / watch.seconds();
  const std::string withIndexes =
      " (baseline: journal, " + std::to_string(journal.indexes()) + " indexes)";
  bench::printRow("insert, one transaction" + withIndexes, oursInsert, journalInsert, "rows/s");
  // Here the plain table takes the column of ours, which shows the cost of the journal's indexes
  // and columns with the store left out of it.
  bench::printRow("plain, 3 indexes (ours) vs journal's (baseline)", plainInsert, journalInsert,
                  "rows/s");

  // Inserts, one row per transaction.
  const int single = 2000;
  // The 2,000 extra files are spread round the folders: one for each of 2,000 folders, but ten for
  // each of the small tree's 200, so folders there list slightly longer. Building the record falls
  // inside the clock in all three loops.
  watch.restart();
  for (int i = 0; i < single; ++i)
    store->add(makeRecord(tree.folders[i % folders] + "single" + std::to_string(i) + ".txt"));
  const double oursSingle = single / watch.seconds();
  watch.restart();
  for (int i = 0; i < single; ++i)
    plain.insert(makeRecord(tree.folders[i % folders] + "single" + std::to_string(i) + ".txt"));
  const double plainSingle = single / watch.seconds();
  bench::printRow("insert, one row per transaction", oursSingle, plainSingle, "rows/s");
  watch.restart();
  for (int i = 0; i < single; ++i)
    journal.insert(makeRecord(tree.folders[i % folders] + "single" + std::to_string(i) + ".txt"));
  const double journalSingle = single / watch.seconds();
  bench::printRow("insert, one row per transaction" + withIndexes, oursSingle, journalSingle,
                  "rows/s");

  // One generator serves all the loops below, so the store and its baseline get different random
  // picks from the same set, evened out over the rounds. An added or removed draw shifts all later
  // picks, though the seed keeps runs repeatable.
  std::mt19937 random(7);
  auto someFolder = [&] { return tree.folders[random() % tree.folders.size()]; };
  auto someFile = [&] { return tree.files[random() % tree.files.size()]; };
  const int rounds = 300;
  std::vector<pv::PVFile> out;
  PointFigures figures;

  // One folder's listing (its files, its subfolders and the extra rows above).
  watch.restart();
  // Summed only for the row's label, which gives the average number of items as a whole number.
  std::size_t listed = 0;
  for (int i = 0; i < rounds; ++i) {
    ov::OVAutoPtr<pv::PVIDirectoryList> list =
        store->getDirectoryList(ov::fs::OVPath::parse(someFolder()), false);
    listed += list->files().size() + list->directories().size();
  }
  figures.listFolder = watch.ms() / rounds;
  watch.restart();
  for (int i = 0; i < rounds; ++i) {
    plain.query("SELECT * FROM items WHERE dir = ?", someFolder(), out);
  }
  bench::printRow("list one folder (~" + std::to_string(listed / rounds) + " items)",
                  figures.listFolder, watch.ms() / rounds, "ms");

  // Point lookups.
  watch.restart();
  for (int i = 0; i < rounds; ++i) store->getFileView(ov::fs::OVPath::parse(someFile()));
  figures.lookup = watch.ms() / rounds;
  watch.restart();
  for (int i = 0; i < rounds; ++i)
    plain.query("SELECT * FROM items WHERE path = ?", someFile(), out);
  // Kept in a variable because the next two rows, by item ids and tryGetRecord, use the same
  // baseline.
  const double plainLookup = watch.ms() / rounds;
  bench::printRow("look up by display path (getFileView)", figures.lookup, plainLookup, "ms");
  watch.restart();
  for (int i = 0; i < rounds; ++i) {
    // The ids are derived from a random path. In the tree with repeated names, many folders called
    // "docs\" hold a "file0.txt", so the same pair of ids belongs to several rows.
    pv::PVFile f = makeRecord(someFile());
    store->getFileView(f.parentId, f.itemId);
  }
  bench::printRow("look up by item ids (getFileView)", watch.ms() / rounds, plainLookup, "ms");
  watch.restart();
  for (int i = 0; i < rounds; ++i) {
    pv::PVFile found;
    store->tryGetRecord(makeRecord(someFile()), found);
  }
  figures.tryGet = watch.ms() / rounds;
  bench::printRow("tryGetRecord", figures.tryGet, plainLookup, "ms");

  // Updates.
  watch.restart();
  for (int i = 0; i < rounds; ++i) {
    // Adding one makes the size differ from the stored value even if the same file is drawn twice.
    // The row is printed with 0 because no baseline is measured for it.
    store->update(
        makeRecord(someFile()), [](pv::PVFile& f) { f.size += 1; }, true);
  }
  figures.updateExisting = watch.ms() / rounds;
  bench::printRow("update, existing row", figures.updateExisting, 0, "ms");
  watch.restart();
  for (int i = 0; i < rounds; ++i) {
    // The round number in the name makes each path new to the store, so this takes the path for a
    // missing record, unlike the loop before.
    store->update(
        makeRecord(someFolder() + "new" + std::to_string(i) + ".txt"),
        [](pv::PVFile& f) { f.size = 1; }, true);
  }
  bench::printRow("update, new row", watch.ms() / rounds, 0, "ms");

  // Changes since a time when nothing changed since.
  watch.restart();
  // The time lies far after any timestamp in the tables, so the result is empty and the figure is
  // the cost of finding that out.
  for (int i = 0; i < rounds; ++i) store->delta("2999-01-01 00:00:00", out);
  const double oursDelta = watch.ms() / rounds;
  watch.restart();
  for (int i = 0; i < rounds; ++i) {
    // The unary plus keeps SQLite from using the index on dir for the sorting, which leaves the
    // one on updated to find the range. Times compare correctly as text because CURRENT_TIMESTAMP
    // has this same year-first format.
    plain.query("SELECT * FROM items WHERE updated > ? ORDER BY +dir", "2999-01-01 00:00:00", out);
  }
  bench::printRow("changes since a time, nothing changed", oursDelta, watch.ms() / rounds, "ms");

  watch.restart();
  for (int i = 0; i < 50; ++i) store->getLastUpdated(50, out);
  const double oursLast = watch.ms() / 50;
  watch.restart();
  for (int i = 0; i < 50; ++i) {
    // The index on updated can be walked from its newest end, skipping folders, until 50 files are
    // found. The empty value is not bound, as the statement has no parameter.
    plain.query("SELECT * FROM items WHERE isDirectory = 0 ORDER BY updated DESC LIMIT 50", "",
                out);
  }
  bench::printRow("getLastUpdated(50)", oursLast, watch.ms() / 50, "ms");

  // The whole listing of files.
  watch.restart();
  // Timed once and not in rounds, since a single call already reads all the files.
  std::vector<pv::PVFile> all = store->getFullListView(false);
  const double oursFull = watch.ms();
  watch.restart();
  plain.query("SELECT * FROM items WHERE isDirectory = 0 ORDER BY dir", "", out);
  bench::printRow("full listing (" + std::to_string(all.size()) + " files)", oursFull, watch.ms(),
                  "ms");
  all.clear();
  // clear() alone keeps the vector's storage; this asks for it to be given back before the next
  // steps.
  all.shrink_to_fit();

  if (full) {
    // A folder with its whole subtree renamed.
    std::size_t descendants = 0;
    for (const pv::PVFile& r : records) {
      // The prefix ends in a backslash, so "f0\" matches what lies below that folder but no
      // sibling whose name merely starts with the same letters. The folder itself is left out of
      // the count.
      if (r.path.compare(0, tree.bigFolder.size(), tree.bigFolder) == 0 &&
          r.path != tree.bigFolder) {
        ++descendants;
      }
    }
    watch.restart();
    store->updateChildrenPaths(ov::fs::OVPath::parse(tree.bigFolder), ov::fs::OVPath("Renamed\\"));
    const double oursRename = watch.ms();
    bench::printRow("rename a folder (" + std::to_string(descendants) + " descendants)", oursRename,
                    0, "ms");
    // The way back is not timed; it returns the store to the paths that the tree describes.
    store->updateChildrenPaths(ov::fs::OVPath("Renamed\\"), ov::fs::OVPath::parse(tree.bigFolder));
  }

  // Reopening: the store's opening steps against a plain open and first read.
  store.reset();
  watch.restart();
  // The old store was closed before the clock started, so only the opening is measured.
  store = std::make_unique<pv::PVFileStorage>(ov::fs::OVPath::parse(ours));
  const double oursOpen = watch.ms();
  watch.restart();
  {
    // A second connection to the file; its CREATE statements find everything in place. The query
    // makes SQLite really read the database, which sqlite3_open alone puts off.
    Plain again(plainFile);
    again.query("SELECT * FROM items WHERE path = ?", tree.files[0], out);
  }
  bench::printRow("reopen", oursOpen, watch.ms(), "ms");

  store.reset();
  removeFiles(ours);
  removeFiles(plainFile);
  removeFiles(plainFile + ".journal");
  // remove deletes a folder only when it is empty, so the database files have to go first.
  std::filesystem::remove(folder);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  bench::printLoad("start");
  const int folders = argc > 1 ? std::atoi(argv[1]) : 2000;
  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());

  // By default 200 folders and 20,200 rows. The rename step is left out for this tree.
  PointFigures small = run("small tree", folders / 10, false, false);
  PointFigures large = run("large tree", folders, false, true);
  // The returned figures are dropped: the closing table compares the two trees with unique names,
  // so that size is what differs between them.
  run("large tree, repeated names", folders, true, true);

  std::printf("\n== point operations, large against small tree\n");
  bench::printHeader();
  // The small tree stands in the baseline column, so the ratio shows how the cost grows when the
  // tree has ten times the folders.
  bench::printRow("list one folder", large.listFolder, small.listFolder, "ms");
  bench::printRow("look up by display path", large.lookup, small.lookup, "ms");
  bench::printRow("tryGetRecord", large.tryGet, small.tryGet, "ms");
  bench::printRow("update, existing row", large.updateExisting, small.updateExisting, "ms");
  bench::printLoad("end");
  return 0;
}
