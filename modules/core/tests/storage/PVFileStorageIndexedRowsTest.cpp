#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/tests/storage/PVStorageTestSupport.h"

namespace {

using pvtest::record;
using pvtest::StorageTest;

// The 26 columns of the file view, each quoted with its type, so that two row sets
// compare value for value.
std::string quotedViewColumns() {
  const char* columns[] = {
      "localUid",     "path",       "path2",        "pathOrig",          "dir",
      "dirOrig",      "parentId",   "itemId",       "localState",        "remoteState",
      "isDirectory",  "pathRename", "displayName",  "displayNameRename", "hash",
      "etag",         "size",       "modified",     "storeState",        "collectionOwner",
      "collectionId", "shareLink",  "resourceType", "updated",           "created",
      "isPlaceholder"};
  std::string text;
  for (const char* column : columns) {
    text += std::string(text.empty() ? "" : " || '|' || ") + "quote(" + column + ")";
  }
  return text;
}

std::vector<std::string> rowsOf(pvtest::RawDatabase& db, const std::string& view) {
  std::vector<std::string> rows =
      db.texts("SELECT " + quotedViewColumns() + " FROM " + view + " ORDER BY 1");
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Random writes of every kind the store has, on small trees whose folder names
// repeat at every level, with renamed display names, pending renames, rows whose
// parent is missing and rows that join two parent rows.
class RandomWrites {
 public:
  explicit RandomWrites(unsigned seed) : _random(seed) {}

  std::string name() {
    static const char* names[] = {"docs", "2024", "a", "A", "o'q"};
    return names[pick(5)];
  }

  // A path of up to three folders, a folder itself or a file in one.
  std::string path() {
    std::string text;
    const int depth = pick(4);
    for (int i = 0; i < depth; ++i) text += name() + "\\";
    if (depth == 0 || chance(50)) return text.empty() ? name() + "\\" : text;
    return text + name() + (chance(50) ? ".txt" : "");
  }

  pv::PVFile file() {
    pv::PVFile file = record(path());
    if (chance(15)) file.displayName = name();
    if (chance(10)) file.collectionId = chance(50) ? "__self__" : "x";
    return file;
  }

  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(_random); }
  bool chance(int percent) { return pick(100) < percent; }

 private:
  std::mt19937 _random;
};

void applyRandomWrite(pv::PVFileStorage& store, RandomWrites& random, int kind) {
  pv::PVFile file = random.file();
  switch (kind) {
    case 0:
    case 1:
    case 2:
      store.add(file);
      break;
    case 3:
      store.remove(file);
      break;
    case 4:
      if (file.isDirectory) store.removeDirectory(file);
      break;
    case 5:
      store.setDeletedFile(file, random.chance(50));
      break;
    case 6:
      file.pathOrig = file.path;
      store.setDeletedDirectory(file, random.chance(50));
      break;
    case 7:
      store.setFixNameFolder(file.path, static_cast<pv::PVFile::State>(random.pick(6)));
      break;
    case 8: {
      // A pending rename of a folder or a file.
      const std::string target = random.chance(50) ? random.path() : std::string();
      store.update(
          file, [&](pv::PVFile& stored) { stored.pathRename = target; }, random.chance(50));
      break;
    }
    case 9: {
      const std::string shown = random.name();
      store.update(
          file, [&](pv::PVFile& stored) { stored.displayName = shown; }, true);
      break;
    }
    case 10: {
      // New identifiers: the row may leave its parent, join another one, or join
      // two parents at once (two rows with the same identifier path).
      const std::string item = random.name() + (file.isDirectory ? "\\" : "");
      const std::string parent = random.chance(30) ? std::string() : random.name() + "\\";
      store.update(
          file,
          [&](pv::PVFile& stored) {
            stored.itemId = item;
            stored.parentId = parent;
          },
          false);
      break;
    }
    case 11:
      store.update(
          file,
          [&](pv::PVFile& stored) {
            stored.localState = static_cast<pv::PVFile::State>(1);
            stored.collectionId = stored.collectionId.empty() ? "__self__" : "";
          },
          false);
      break;
    case 12: {
      pv::PVFile to = random.file();
      if (to.isDirectory != file.isDirectory) break;
      store.updateChildrenPaths(ov::fs::OVPath(file.path.c_str()), ov::fs::OVPath(to.path.c_str()));
      break;
    }
    case 13:
      if (file.isDirectory) {
        const std::string shown = random.name();
        store.updateDirectory(
            file, [&](pv::PVFile& stored) { stored.displayName = shown; }, true);
      }
      break;
    case 14:
      store.updateParent(random.name() + (random.chance(50) ? ".txt" : ""), random.name() + "\\",
                         random.chance(20) ? std::string() : random.name() + "\\");
      break;
    case 15:
      store.updateUID("uid-" + std::to_string(random.pick(5)), file);
      store.setPlaceholder(file);
      break;
    case 16:
      store.cleanup();
      store.cleanRename(random.path());
      break;
    case 17:
      store.clearPlaceholders();
      break;
    default:
      if (random.chance(10)) store.deleteAll();
      break;
  }
}

// Shapes of the journal the view treats specially, each counted by one query.
const char* const kShapes[] = {
    // A row joined below two parent rows.
    "SELECT count(*) - count(DISTINCT jid) FROM files_view_rows",
    // A row whose parents never reach the top.
    "SELECT count(*) FROM files_journal WHERE rowid NOT IN (SELECT jid FROM files_view_rows)",
    // A pending rename carried down from a folder.
    "SELECT count(*) FROM files_view_rows t JOIN files_journal j ON j.rowid = t.jid WHERE "
    "t.pathRename != j.pathRename",
    // A row joined through its pending rename only.
    "SELECT count(*) FROM files_view_rows t JOIN files_journal j ON j.rowid = t.jid WHERE j.path "
    "!= t.path AND j.path != t.path2",
    // A display path that differs from the identifier path.
    "SELECT count(*) FROM files_view_rows WHERE pathOrig != path AND dirOrig != dir",
    // A folder's collection id computed from its path.
    "SELECT count(*) FROM files_view_rows WHERE collectionId != '' AND collectionId != "
    "'__self__'",
};

// 300 random writes from each seed on an emptied store, reopened every 100 steps
// (which fills in identifiers and applies or drops pending renames); `check` runs after
// every write. A refused write (a stored row that the view does not list, inserted
// again) must leave both sides as they were, which the checks see. A fatal failure in
// `check` ends the walk.
void walkRandomWrites(
    const std::vector<unsigned>& seeds,
    const std::function<ov::OVAutoPtr<pv::PVFileStorage>()>& open,
    const std::function<void(pv::PVFileStorage&, RandomWrites&, int step, int kind)>& check) {
  for (unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto store = open();
    store->deleteAll();
    RandomWrites random(seed);
    for (int step = 0; step < 300; ++step) {
      const int kind = random.pick(19);
      try {
        applyRandomWrite(*store, random, kind);
      } catch (const ov::OVException&) {
      }
      if (step % 100 == 99) {
        store = ov::OVAutoPtr<pv::PVFileStorage>();
        store = open();
      }
      check(*store, random, step, kind);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST_F(StorageTest, IndexedRowsHoldExactlyTheViewRowsAfterEveryWrite) {
  int seen[sizeof(kShapes) / sizeof(kShapes[0])] = {};
  openStore();
  auto db = raw();
  walkRandomWrites(
      {7, 1234, 99991}, [this] { return openStore(); },
      [&](pv::PVFileStorage&, RandomWrites&, int step, int kind) {
        std::vector<std::string> expected = rowsOf(db, "files_view_journal");
        std::vector<std::string> indexed = rowsOf(db, "files_view_indexed");
        ASSERT_EQ(indexed, expected) << "after step " << step << ", write kind " << kind;
        for (std::size_t i = 0; i < sizeof(kShapes) / sizeof(kShapes[0]); ++i) {
          if (db.number(kShapes[i]) > 0) ++seen[i];
        }
      });
  // The walk went through every shape the view has rules for.
  for (std::size_t i = 0; i < sizeof(kShapes) / sizeof(kShapes[0]); ++i) {
    EXPECT_GT(seen[i], 0) << kShapes[i];
  }
}

// The listing of a server folder places each listed folder under the display folder
// of its row: the first row of its path in the whole folder list. The targeted
// lookup of some paths gives exactly that, through random writes whose folder paths
// repeat (rows joined below two parents, with different display folders), pending
// renames, display names and collections.
TEST_F(StorageTest, FolderDisplayDirsAreThoseOfTheFirstRowInTheFolderList) {
  const char* const repeatedWithOtherDisplay =
      "SELECT count(*) FROM (SELECT t.path FROM files_view_rows t JOIN files_journal j ON j.rowid "
      "= t.jid WHERE j.isDirectory = 1 GROUP BY t.path HAVING count(DISTINCT t.dirOrig) > 1)";
  int repeatsSeen = 0;
  openStore();
  auto db = raw();
  walkRandomWrites(
      {5, 2718, 31337}, [this] { return openStore(); },
      [&](pv::PVFileStorage& store, RandomWrites& random, int step, int kind) {
        std::map<std::string, std::string> expected;
        for (const pv::PVFile& folder : store.getFolderListView()) {
          expected.emplace(folder.path, folder.dirOrig);
        }
        // Every folder path, each asked twice, and random paths: some in another case
        // than a folder's, some of no folder.
        std::vector<std::string> asked;
        for (const auto& known : expected) {
          asked.push_back(known.first);
          asked.push_back(known.first);
        }
        for (int i = 0; i < 3; ++i) asked.push_back(random.path());
        std::map<std::string, std::string> wanted;
        for (const std::string& path : asked) {
          auto found = expected.find(path);
          if (found != expected.end()) wanted.insert(*found);
        }
        ASSERT_EQ(store.getFolderDisplayDirs(asked), wanted)
            << "after step " << step << ", write kind " << kind;
        if (db.number(repeatedWithOtherDisplay) > 0) ++repeatsSeen;
      });
  EXPECT_GT(repeatsSeen, 0);
  auto store = openStore();
  EXPECT_TRUE(store->getFolderDisplayDirs({}).empty());
}

// Inside a transaction the store joins the chains of the rows it inserts in batches,
// before the next statement on its connection: batches of random writes, reads among
// them, give exactly the view's rows once committed, and every read inside the
// transaction already sees the rows inserted before it.
TEST_F(StorageTest, IndexedRowsHoldExactlyTheViewRowsAfterBatchesOfWrites) {
  const unsigned seeds[] = {11, 4242, 77777};
  for (unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto store = openStore();
    store->deleteAll();
    auto db = raw();
    RandomWrites random(seed);
    for (int batch = 0; batch < 60; ++batch) {
      store->startTransaction();
      const int writes = 1 + random.pick(12);
      for (int step = 0; step < writes; ++step) {
        // Mostly inserts, so that several wait together for their chains.
        const int kind = random.chance(60) ? 0 : random.pick(19);
        try {
          applyRandomWrite(*store, random, kind);
        } catch (const ov::OVException&) {
        }
        if (random.chance(15)) {
          pv::PVFile probe = random.file();
          pv::PVFile found;
          store->tryGetRecord(probe, found);
        }
      }
      store->endTransaction();
      ASSERT_EQ(rowsOf(db, "files_view_indexed"), rowsOf(db, "files_view_journal"))
          << "after batch " << batch;
    }
  }

  // A row inserted in an open transaction is found at once, below a folder
  // inserted in the same transaction.
  auto store = openStore();
  store->deleteAll();
  store->startTransaction();
  store->add(record("T\\"));
  store->add(record("T\\f.txt"));
  pv::PVFile found;
  EXPECT_TRUE(store->tryGetRecord(record("T\\f.txt"), found));
  EXPECT_EQ(found.path, "T\\f.txt");
  EXPECT_EQ(store->getItemListView(ov::fs::OVPath("T\\"), false).size(), 1u);
  store->endTransaction();
  auto db = raw();
  EXPECT_EQ(db.number("SELECT count(*) FROM files_view_rows"), 2);
}

TEST_F(StorageTest, IndexedRowsFollowWritesOfOtherConnections) {
  {
    auto store = openStore();
    addAll(*store, {record("A\\"), record("A\\B\\"), record("A\\B\\f.txt"), record("C\\")});
  }
  // Another connection (a tool, an older program) renames a folder and moves a
  // subtree; the triggers live in the file and keep the rows in step.
  auto db = raw();
  db.exec("UPDATE files_journal SET displayName = 'Shown' WHERE path = 'A\\'");
  db.exec("UPDATE files_journal SET parentId = 'C\\' WHERE path = 'A\\B\\'");
  EXPECT_EQ(rowsOf(db, "files_view_indexed"), rowsOf(db, "files_view_journal"));

  auto store = openStore();
  pv::PVFile found;
  EXPECT_FALSE(store->tryGetRecord(record("A\\B\\f.txt"), found));
  EXPECT_EQ(pvtest::answerText(store->getDisplayPath2(pvtest::recordPath("A\\"))), "Shown\\");
}

// A change of collectionId alone rewrites only that column of the row's own rows:
// a top-level row shows its stored value, a row below a folder "__self__", '' or
// its folder path; the rows below it keep theirs.
TEST_F(StorageTest, IndexedRowsFollowACollectionIdChangeAlone) {
  auto store = openStore();
  addAll(*store, {record("T\\"), record("T\\S\\"), record("T\\S\\f.txt"), record("T\\g.txt"),
                  record("R1\\", "Shown"), record("Shown\\k.txt")});
  auto db = raw();
  const char* paths[] = {"T\\", "T\\S\\", "T\\S\\f.txt", "Shown\\k.txt"};
  const char* values[] = {"x", "__self__", "", "T\\S"};
  for (const char* path : paths) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(path) + " <- '" + value + "'");
      db.exec("UPDATE files_journal SET collectionId = ? WHERE path = ?",
              {std::string(value), std::string(path)});
      ASSERT_EQ(rowsOf(db, "files_view_indexed"), rowsOf(db, "files_view_journal"));
    }
  }
  // Through the store, which writes the view's collectionId back.
  for (const char* path : paths) {
    store->update(
        record(path), [](pv::PVFile& file) { file.collectionId = "y"; }, false);
    ASSERT_EQ(rowsOf(db, "files_view_indexed"), rowsOf(db, "files_view_journal")) << path;
  }
}

// Rows another connection inserts are noted in the file and joined when the store
// opens it, also when a later write of that connection joined some of them already.
TEST_F(StorageTest, IndexedRowsTakeTheRowsOtherConnectionsInsert) {
  {
    auto store = openStore();
    addAll(*store, {record("A\\")});
  }
  auto db = raw();
  auto insert = [&](const std::string& path, const std::string& dir, int directory,
                    const std::string& name, const std::string& item, const std::string& parent) {
    db.exec(
        "INSERT INTO files_journal (pathReverse, path, dir, isDirectory, hash, etag, storeState, "
        "displayName, itemId, parentId) VALUES (?, ?, ?, ?, '', '', 0, ?, ?, ?)",
        {std::string(path.rbegin(), path.rend()), path, dir, int64_t{directory}, name, item,
         parent});
  };
  insert("A\\f.txt", "A\\", 0, "f.txt", "f.txt", "A\\");
  insert("B\\", "", 1, "B", "B\\", "");
  insert("B\\g.txt", "B\\", 0, "g.txt", "g.txt", "B\\");
  // A change of a chain column joins B's chains (and g.txt below it) at once.
  db.exec("UPDATE files_journal SET displayName = 'Shown' WHERE path = 'B\\'");
  EXPECT_GT(db.number("SELECT count(*) FROM files_view_inserted"), 0);

  auto store = openStore();
  EXPECT_EQ(rowsOf(db, "files_view_indexed"), rowsOf(db, "files_view_journal"));
  EXPECT_EQ(db.number("SELECT count(*) FROM files_view_indexed"), 4);
  EXPECT_EQ(db.number("SELECT count(*) FROM files_view_inserted"), 0);
  EXPECT_EQ(store->getFileView(ov::fs::OVPath("Shown\\g.txt")).path, "B\\g.txt");
}

// A row the store adds outside a transaction is joined by its rowid alone; rows
// another connection inserted meanwhile are joined with it, whichever of them is
// the other's folder.
TEST_F(StorageTest, IndexedRowsJoinARowAddedAloneWithTheRowsOtherConnectionsInsert) {
  struct Row {
    std::string path, dir;
    int directory;
    std::string item, parent;
  };
  struct Case {
    const char* label;
    std::vector<Row> others;
    std::string ours;
  };
  const std::vector<Case> cases = {
      {"the other connection's folder holds ours", {{"B\\", "", 1, "B\\", ""}}, "B\\g.txt"},
      {"our folder holds the other connection's file",
       {{"C\\h.txt", "C\\", 0, "h.txt", "C\\"}, {"C\\D\\", "C\\", 1, "D\\", "C\\"}},
       "C\\"},
      {"unrelated rows", {{"E\\", "", 1, "E\\", ""}}, "A\\x.txt"},
      {"nothing inserted by others", {}, "A\\y.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto store = openStore();
    store->deleteAll();
    store->add(record("A\\"));
    auto db = raw();
    for (const Row& row : c.others) {
      const std::string name = row.directory ? row.item.substr(0, row.item.size() - 1) : row.item;
      db.exec(
          "INSERT INTO files_journal (pathReverse, path, dir, isDirectory, hash, etag, "
          "storeState, displayName, itemId, parentId) VALUES (?, ?, ?, ?, '', '', 0, ?, ?, ?)",
          {std::string(row.path.rbegin(), row.path.rend()), row.path, row.dir,
           int64_t{row.directory}, name, row.item, row.parent});
    }
    store->add(record(c.ours));
    EXPECT_EQ(rowsOf(db, "files_view_indexed"), rowsOf(db, "files_view_journal"));
    EXPECT_EQ(db.number("SELECT count(*) FROM files_view_indexed"),
              static_cast<int64_t>(2 + c.others.size()));
    EXPECT_EQ(db.number("SELECT count(*) FROM files_view_inserted"), 0);
  }
}

TEST_F(StorageTest, IndexedRowsAreBuiltForAFileWithoutThem) {
  {
    auto store = openStore();
    addAll(*store, {record("R1\\", "Shown"), record("R1\\k.txt"), record("top.txt"),
                    record("Gone\\orphan.txt")});
  }
  // A file written before the indexed rows existed: they are built at opening.
  auto db = raw();
  db.exec("DROP TRIGGER IF EXISTS files_journal_rows_insert");
  db.exec("DROP TABLE files_view_rows");
  db.exec(
      "INSERT INTO files_journal (pathReverse, path, dir, isDirectory, hash, etag, "
      "storeState, displayName, itemId, parentId) VALUES ('txt.l\\1R', 'R1\\l.txt', 'R1\\', "
      "0, '', '', 0, 'l.txt', 'l.txt', 'R1\\')");
  auto store = openStore();
  EXPECT_EQ(rowsOf(db, "files_view_indexed"), rowsOf(db, "files_view_journal"));
  EXPECT_EQ(db.number("SELECT count(*) FROM files_view_indexed"), 4);
  EXPECT_EQ(store->getFileView(ov::fs::OVPath("Shown\\l.txt")).path, "R1\\l.txt");
}

TEST_F(StorageTest, ConnectionWritesAheadAndFilesAreTheUsersAlone) {
  auto store = openStore();
  store->add(record("A\\"));
  auto db = raw();
  EXPECT_EQ(db.text("PRAGMA journal_mode"), "wal");
  namespace fs = std::filesystem;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    const fs::path file = databaseFile() + suffix;
    ASSERT_TRUE(fs::exists(file));
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(file).permissions() & others, fs::perms::none);
  }
}

TEST_F(StorageTest, ConcurrentUpdatesLoseNoChange) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\count.txt")});
  const int threads = 4;
  const int increments = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < increments; ++i) {
        store->update(
            record("A\\count.txt"), [](pv::PVFile& file) { file.size += 1; }, false);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  pv::PVFile stored;
  ASSERT_TRUE(store->tryGetRecord(record("A\\count.txt"), stored));
  EXPECT_EQ(stored.size, threads * increments);
}

TEST_F(StorageTest, SecondThreadsTransactionWaitsForTheFirst) {
  auto store = openStore();
  std::mutex mutex;
  std::condition_variable changed;
  bool secondWaiting = false;
  std::atomic<bool> secondFailed{false};
  int64_t committedWhenSecondBegan = -1;

  store->startTransaction();
  store->add(record("first\\"));

  std::thread second([&] {
    try {
      {
        std::lock_guard<std::mutex> lock(mutex);
        secondWaiting = true;
      }
      changed.notify_all();
      store->startTransaction();
      // What another connection sees now is what the first transaction committed.
      committedWhenSecondBegan = raw().number("SELECT count(*) FROM files_journal");
      store->add(record("second\\"));
      store->add(record("second\\s.txt"));
      store->endTransaction();
    } catch (...) {
      secondFailed = true;
    }
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return secondWaiting; }));
  }
  store->add(record("first\\f.txt"));
  store->endTransaction();
  second.join();

  EXPECT_FALSE(secondFailed);
  EXPECT_EQ(committedWhenSecondBegan, 2);
  EXPECT_EQ(raw().number("SELECT count(*) FROM files_journal"), 4);
  EXPECT_EQ(raw().number("SELECT count(*) FROM files_view_indexed"), 4);
}

}  // namespace
