#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "modules/core/src/storage/PVFileStorageList.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"

namespace {

using pvtest::answerText;
using pvtest::paths;
using pvtest::record;
using pvtest::recordPath;
using pvtest::StorageTest;

using Strings = std::vector<std::string>;

pv::PVFile::State state(int value) { return static_cast<pv::PVFile::State>(value); }

TEST_F(StorageTest, TryGetRecordByEachRoute) {
  auto store = openStore();
  addAll(*store, {record("R1\\", "Shown"), record("R1\\k.txt"), record("A\\"), record("A\\f.txt")});
  store->update(
      record("A\\f.txt"), [](pv::PVFile& f) { f.pathRename = "A\\renamed.txt"; }, false);

  pv::PVFile byDirAndId;
  byDirAndId.dir = "Shown\\";
  byDirAndId.itemId = "k.txt";
  pv::PVFile byIdentifierDir;
  byIdentifierDir.dir = "R1\\";
  byIdentifierDir.itemId = "k.txt";
  struct Case {
    const char* name;
    pv::PVFile probe;
    const char* found;
  };
  const Case cases[] = {
      {"identifier path", record("R1\\k.txt"), "R1\\k.txt"},
      {"display path", record("Shown\\k.txt"), "R1\\k.txt"},
      {"display folder and identifier", byDirAndId, "R1\\k.txt"},
      {"folder and identifier", byIdentifierDir, "R1\\k.txt"},
      {"pending rename", record("A\\renamed.txt"), "A\\f.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pv::PVFile out;
    ASSERT_TRUE(store->tryGetRecord(c.probe, out));
    EXPECT_EQ(out.path, c.found);
  }
  pv::PVFile out = record("untouched");
  EXPECT_FALSE(store->tryGetRecord(record("R1\\nothing.txt"), out));
  EXPECT_EQ(out.path, "untouched");
  EXPECT_FALSE(store->tryGetRecord(pv::PVFile(), out));
}

TEST_F(StorageTest, SingleAndExactlyOneQueries) {
  auto store = openStore();
  addAll(*store,
         {record("A\\"), record("A\\x\\"), record("A\\x\\f.txt"), record("B\\"), record("B\\x\\"),
          record("B\\x\\f.txt"), record("C\\", "Same"), record("D\\", "Same"), record("C\\s.txt"),
          record("D\\s.txt"), record("E\\"), record("e\\")});
  store->updateUID("uid", record("A\\"));
  store->updateUID("uid", record("A\\x\\f.txt"));
  // The last row in descending dir order: the smaller dir.
  EXPECT_EQ(store->getByUID("uid").path, "A\\");
  EXPECT_TRUE(store->getByUID("none").isEmpty());

  // Two view rows with one display path: none is chosen.
  pv::PVFile twice = store->getFileView(ov::fs::OVPath("Same\\s.txt"));
  EXPECT_TRUE(twice.path.empty());
  EXPECT_TRUE(twice.isDirectory);
  EXPECT_EQ(store->getFileView(ov::fs::OVPath("A\\x\\f.txt")).path, "A\\x\\f.txt");
  // (f.txt, x\) names two rows.
  EXPECT_TRUE(store->getFileView("x\\", "f.txt").path.empty());
  EXPECT_EQ(store->getFileView("A\\", "x\\").path, "A\\x\\");

  EXPECT_EQ(store->getFolderView(ov::fs::OVPath("a\\X\\")).path, "A\\x\\");
  EXPECT_TRUE(store->getFolderView(ov::fs::OVPath("A\\_\\")).path.empty());
  // Folders whose names differ in case only: the one spelt as asked.
  EXPECT_EQ(store->getFolderView(ov::fs::OVPath("E\\")).path, "E\\");
  EXPECT_EQ(store->getFolderView(ov::fs::OVPath("e\\")).path, "e\\");
  pv::PVFile byUid;
  byUid.localUid = "uid";
  EXPECT_TRUE(store->getFolderView(byUid).path.empty());  // two rows carry it
  pv::PVFile byCollection;
  byCollection.collectionId = "B\\x";
  EXPECT_EQ(store->getFolderView(byCollection).path, "B\\x\\");
}

TEST_F(StorageTest, ListsByStateFolderAndPrefix) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\f.txt"), record("A\\B\\"), record("A\\B\\g.txt"),
                  record("A_\\"), record("A_\\h.txt"), record("Ab\\"), record("Ab\\i.txt")});
  auto db = raw();
  db.exec("UPDATE files_journal SET localState = 3 WHERE path IN ('A\\f.txt', 'A\\B\\')");

  std::vector<pv::PVFile> out{record("stale")};
  EXPECT_EQ(store->filterByState(state(3), state(2), out), 2);
  EXPECT_EQ(paths(out), (Strings{"A\\B\\", "A\\f.txt"}));
  EXPECT_EQ(store->filterByState(state(2), state(3), out), 0);
  EXPECT_TRUE(out.empty());

  EXPECT_EQ(store->getDirectoryList(ov::fs::OVPath("A\\"), state(1), state(2), out), 0);
  EXPECT_EQ(store->getDirectoryList(ov::fs::OVPath("A\\"), state(3), state(2), out), 2);
  pv::PVFileStorage::ListFilter onlyFiles;
  onlyFiles.kind = pv::PVFileStorage::ListKind::Files;
  EXPECT_EQ(store->getDirectoryList(ov::fs::OVPath("A\\"), state(3), state(2), out, onlyFiles), 1);
  EXPECT_EQ(paths(out), (Strings{"A\\f.txt"}));
  pv::PVFileStorage::ListFilter firstOne;
  firstOne.orderByPath = true;
  firstOne.limit = 1;
  EXPECT_EQ(store->getDirectoryList(ov::fs::OVPath("A\\"), state(3), state(2), out, firstOne), 1);
  EXPECT_EQ(paths(out), (Strings{"A\\B\\"}));

  EXPECT_EQ(paths(store->getItemListView(ov::fs::OVPath("A\\"), false)), (Strings{"A\\f.txt"}));
  EXPECT_EQ(paths(store->getItemListView(ov::fs::OVPath("A\\"), true)), (Strings{"A\\B\\"}));
  // The prefix is byte-exact: neither A_\ nor Ab\ (nor a case variant) is below A\.
  EXPECT_EQ(paths(store->getItemListViews(ov::fs::OVPath("A\\"))),
            (Strings{"A\\", "A\\B\\", "A\\B\\g.txt", "A\\f.txt"}));
  EXPECT_EQ(paths(store->getItemListViews(ov::fs::OVPath("A_\\"))), (Strings{"A_\\", "A_\\h.txt"}));
  EXPECT_TRUE(store->getItemListViews(ov::fs::OVPath("a\\")).empty());
  EXPECT_EQ(paths(store->getFolderListView()), (Strings{"A\\", "A\\B\\", "A_\\", "Ab\\"}));
}

TEST_F(StorageTest, DirectoryListOfTheDatabaseIsKeyedByDisplayPath) {
  auto store = openStore();
  addAll(*store, {record("R1\\", "Shown"), record("R1\\k.txt"), record("R1\\S\\", "Sub"),
                  record("R1\\S\\deep.txt"), record("R2\\")});
  auto keys = [](const pv::PVIDirectoryList::Records& records) {
    Strings result;
    for (const auto& entry : records) result.push_back(entry.first);
    return result;
  };
  // By its display path, or by its stored path: the same rows.
  for (const char* folder : {"R1\\", "Shown\\"}) {
    for (bool recursive : {false, true}) {
      SCOPED_TRACE(std::string(folder) + (recursive ? " recursive" : ""));
      ov::OVAutoPtr<pv::PVIDirectoryList> list =
          *folder == 'R' ? store->getStoredFolderList(ov::fs::OVPath(folder))
                         : store->getDirectoryList(ov::fs::OVPath(folder), recursive);
      EXPECT_EQ(keys(list->files()), (Strings{"Shown\\k.txt"}));
      EXPECT_EQ(keys(list->directories()), (Strings{"Shown\\Sub\\"}));
      EXPECT_TRUE(list->getDirectory().isEmpty());
    }
  }
  ov::db::OVDBSession session(ov::db::OVDBSQLiteConnector::NAME, databaseFile(), 0);
  pv::PVFileStorageList direct(session, ov::fs::OVPath("Shown\\Sub\\"), false);
  EXPECT_EQ(keys(direct.files()), (Strings{"Shown\\Sub\\deep.txt"}));
  EXPECT_EQ(direct.files().begin()->second.path, "Shown\\Sub\\deep.txt");
  EXPECT_EQ(direct.files().begin()->second.dir, "R1\\S\\");
}

// A folder the server renamed (stored at R1, shown as Renamed) whose old name another
// folder took (stored at New, shown as R1): the listing of the display path R1 holds the
// other folder's rows only, the listing of the stored path R1 the renamed folder's own,
// and a record of either finds its own row.
TEST_F(StorageTest, AFolderShownAtAnotherFoldersStoredPathIsKeptApart) {
  auto store = openStore();
  addAll(*store, {record("R1\\", "Renamed"), record("R1\\a.txt"), record("New\\", "R1"),
                  record("New\\a.txt"), record("New\\b.txt")});
  auto keys = [](const pv::PVIDirectoryList::Records& records) {
    Strings result;
    for (const auto& entry : records) result.push_back(entry.first);
    return result;
  };
  EXPECT_EQ(keys(store->getDirectoryList(ov::fs::OVPath("R1\\"), false)->files()),
            (Strings{"R1\\a.txt", "R1\\b.txt"}));
  EXPECT_EQ(keys(store->getStoredFolderList(ov::fs::OVPath("R1\\"))->files()),
            (Strings{"Renamed\\a.txt"}));
  ov::db::OVDBSession session(ov::db::OVDBSQLiteConnector::NAME, databaseFile(), 0);
  EXPECT_EQ(keys(pv::PVFileStorageList(session, ov::fs::OVPath("R1\\"), true).files()),
            (Strings{"R1\\a.txt", "R1\\b.txt"}));
  const ov::OVAutoPtr<pv::PVIDirectoryList> shown =
      store->getDirectoryList(ov::fs::OVPath("R1\\"), false);
  for (const auto& entry : shown->files()) {
    SCOPED_TRACE(entry.first);
    pv::PVFile out;
    ASSERT_TRUE(store->tryGetRecord(entry.second, out));
    EXPECT_EQ(out.path, "New\\" + entry.second.itemId);
  }
  pv::PVFile out;
  ASSERT_TRUE(store->tryGetRecord(record("R1\\a.txt"), out));
  EXPECT_EQ(out.path, "R1\\a.txt");
}

TEST_F(StorageTest, ItemAndDisplayPaths) {
  auto store = openStore();
  addAll(*store, {record("R1\\", "Shown"), record("R1\\k.txt"), record("R1\\S\\", "Sub'q"),
                  record("R1\\S\\m.txt"), record("top.txt")});
  store->update(
      record("R1\\k.txt"), [](pv::PVFile& f) { f.pathRename = "R1\\new.txt"; }, false);

  EXPECT_EQ(answerText(store->getItemPath(recordPath("Shown\\k.txt"))), "R1\\k.txt");
  EXPECT_EQ(answerText(store->getItemPath(recordPath("R1\\new.txt"))), "R1\\k.txt");
  EXPECT_EQ(answerText(store->getItemPath(recordPath("R1\\none.txt"))), "");
  EXPECT_EQ(answerText(store->getDisplayPath2(recordPath("R1\\S\\m.txt"))), "Shown\\Sub'q\\m.txt");
  EXPECT_EQ(answerText(store->getDisplayPath3(recordPath("Shown\\Sub'q\\m.txt"))), "R1\\S\\m.txt");
  EXPECT_EQ(answerText(store->getDisplayPath3(recordPath("none"))), "");

  EXPECT_EQ(answerText(store->getDisplayPath(recordPath("R1\\k.txt"))), "Shown\\");
  EXPECT_EQ(answerText(store->getDisplayPath(recordPath("R1\\S\\m.txt"))), "Shown\\Sub'q\\");
  EXPECT_EQ(answerText(store->getDisplayPath(recordPath("top.txt"))), "top.txt");
  EXPECT_EQ(answerText(store->getDisplayPathByName(recordPath("Shown\\k.txt"))), "R1\\k.txt");
  EXPECT_EQ(answerText(store->getDisplayPathByName(recordPath("Shown\\Sub'q\\m.txt"))),
            "R1\\S\\m.txt");
  EXPECT_EQ(answerText(store->getDisplayPathByName(recordPath("Unknown\\k.txt"))),
            "Unknown\\k.txt");
  EXPECT_EQ(answerText(store->getDisplayPathByName(recordPath("Shown\\Unknown\\k.txt"))),
            "R1\\Unknown\\k.txt");
}

// Rows stored or shown under a name that is no plain name: "..", a name holding a "\"
// (which would read as one more level, another item's place), an empty name, a file's
// name in folder form. Each look-up that would answer such a row's path answers nothing;
// the plain paths of the same rows and the plain rows next to them answer as ever.
TEST_F(StorageTest, DisplayPathsThroughANameThatIsNoPlainNameAreRefused) {
  auto store = openStore();
  pv::PVFile emptyName = record("E\\f.txt");
  emptyName.displayName = "";
  pv::PVFile folderForm = record("F\\f.txt");
  folderForm.displayName = "g\\";
  addAll(*store,
         {record("D\\", ".."), record("D\\f.txt"), record("B\\", "a\\b"), record("B\\f.txt"),
          record("E\\"), emptyName, record("F\\"), folderForm, record("I\\", "Shown"),
          record("I\\..\\", "Sub"), record("P\\", "Plain"), record("P\\k.txt")});

  using Lookup = std::optional<pv::PVRecordPath> (pv::PVFileStorage::*)(const pv::PVRecordPath&);
  const std::map<std::string, Lookup> lookups = {
      {"getItemPath", &pv::PVFileStorage::getItemPath},
      {"getDisplayPath2", &pv::PVFileStorage::getDisplayPath2},
      {"getDisplayPathInFolder", &pv::PVFileStorage::getDisplayPathInFolder},
      {"getDisplayPath3", &pv::PVFileStorage::getDisplayPath3},
      {"getDisplayPath", &pv::PVFileStorage::getDisplayPath},
      {"getDisplayPathByName", &pv::PVFileStorage::getDisplayPathByName},
  };
  const std::string refused = "<refused>";
  struct Case {
    const char* probe;
    const char* lookup;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A folder shown as "..".
      {"D\\", "getDisplayPath2", refused},
      {"D\\f.txt", "getDisplayPath2", refused},
      {"D\\f.txt", "getDisplayPathInFolder", refused},
      {"D\\f.txt", "getDisplayPath", refused},
      {"D\\f.txt", "getItemPath", "D\\f.txt"},
      // A folder shown as "a\b": its file would read as "a\b\f.txt".
      {"B\\", "getDisplayPath2", refused},
      {"B\\f.txt", "getDisplayPath2", refused},
      {"B\\f.txt", "getDisplayPathInFolder", refused},
      {"B\\f.txt", "getDisplayPath", refused},
      {"B\\f.txt", "getDisplayPath3", "B\\f.txt"},
      // A file shown under an empty name (it would read as its folder), and one shown in
      // folder form.
      {"E\\f.txt", "getDisplayPath2", refused},
      {"E\\f.txt", "getDisplayPathInFolder", refused},
      {"F\\f.txt", "getDisplayPath2", refused},
      {"F\\f.txt", "getDisplayPathInFolder", refused},
      // A folder stored as "..", shown as "Shown\Sub\".
      {"Shown\\Sub\\", "getItemPath", refused},
      {"Shown\\Sub\\", "getDisplayPath3", refused},
      {"Shown\\Sub\\x.txt", "getDisplayPathByName", refused},
      {"Shown\\Sub\\", "getDisplayPath2", "Shown\\Sub\\"},
      // Plain rows.
      {"P\\k.txt", "getDisplayPath2", "Plain\\k.txt"},
      {"P\\k.txt", "getDisplayPathInFolder", "Plain\\k.txt"},
      {"P\\k.txt", "getDisplayPath", "Plain\\"},
      {"Plain\\k.txt", "getItemPath", "P\\k.txt"},
      {"Plain\\k.txt", "getDisplayPath3", "P\\k.txt"},
      {"Plain\\k.txt", "getDisplayPathByName", "P\\k.txt"},
      {"P\\none.txt", "getDisplayPath2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lookup) + " " + c.probe);
    EXPECT_EQ(answerText(((*store).*lookups.at(c.lookup))(recordPath(c.probe))), c.expected);
  }
}

// The rows of the folder-read tests: a folder shown under another name, an item shown
// under another name, an item of another folder shown at a path of the first one (two
// rows found at "A\x.txt"), a case variant of a name, a sub-folder and a top-level file.
std::vector<pv::PVFile> folderReadRows() {
  return {record("A\\"),           record("A\\x.txt", "y.txt"),
          record("A\\b.txt"),      record("A\\B.txt"),
          record("A\\S\\"),        record("A\\S\\deep.txt"),
          record("C\\", "A"),      record("C\\q.txt", "x.txt"),
          record("R1\\", "Shown"), record("R1\\k.txt"),
          record("R1\\m.txt"),     record("top.txt")};
}

// Every path a row stands at or is shown at, names that are not there, case variants.
std::vector<std::string> folderReadProbes() {
  return {"A\\x.txt",  "A\\y.txt",  "A\\b.txt",       "A\\B.txt",       "a\\b.txt",
          "A\\none",   "A\\S\\",    "A\\S\\deep.txt", "A\\S\\none.txt", "C\\q.txt",
          "R1\\k.txt", "R1\\m.txt", "R1\\none.txt",   "Shown\\k.txt",   "top.txt"};
}

// Each probe answered through the folder reads as getDisplayPath2 answers it alone, asked
// twice (the second time from the kept read). The probes in the folder of `first` are
// asked first: while the read made before a change is kept.
void expectFolderReadsAnswerAsLookups(pv::PVFileStorage& store, const std::string& first = "") {
  const std::string folder = first.substr(0, first.rfind('\\') + 1);
  std::vector<std::string> probes = folderReadProbes();
  std::stable_partition(probes.begin(), probes.end(), [&folder](const std::string& probe) {
    return !folder.empty() && probe.compare(0, folder.size(), folder) == 0;
  });
  for (const std::string& probe : probes) {
    SCOPED_TRACE(probe);
    const pv::PVRecordPath path = recordPath(probe);
    const std::string alone = answerText(store.getDisplayPath2(path));
    EXPECT_EQ(answerText(store.getDisplayPathInFolder(path)), alone);
    EXPECT_EQ(answerText(store.getDisplayPathInFolder(path)), alone);
  }
}

TEST_F(StorageTest, DisplayPathsReadPerFolderAnswerAsOneLookupEach) {
  auto store = openStore();
  addAll(*store, folderReadRows());
  expectFolderReadsAnswerAsLookups(*store);
  EXPECT_EQ(answerText(store->getDisplayPathInFolder(recordPath("R1\\k.txt"))), "Shown\\k.txt");
}

// A folder's read is not used after a change of the display paths in it, whichever
// write made it: the store's own or another connection's.
TEST_F(StorageTest, DisplayPathsReadPerFolderFollowEveryChange) {
  using Change = std::function<void(pv::PVFileStorage&, pvtest::RawDatabase&)>;
  struct Case {
    const char* name;
    const char* primed;  // a path of the folder read last before the change
    Change change;
  };
  const std::vector<Case> cases = {
      {"folder shown under a new name", "R1\\k.txt",
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         store.update(
             record("R1\\", "Shown"), [](pv::PVFile& f) { f.displayName = "New"; }, false);
       }},
      {"item shown under a new name", "R1\\k.txt",
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         store.update(
             record("R1\\m.txt"), [](pv::PVFile& f) { f.displayName = "n.txt"; }, false);
       }},
      {"pending rename", "R1\\k.txt",
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         store.update(
             record("R1\\"), [](pv::PVFile& f) { f.pathRename = "Other\\"; }, false);
       }},
      {"item removed", "R1\\k.txt",
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) { store.remove(record("R1\\m.txt")); }},
      {"item added at a shown path", "A\\x.txt",
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) { store.add(record("A\\none")); }},
      {"folder moved", "R1\\k.txt",
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         store.updateChildrenPaths(ov::fs::OVPath("R1\\"), ov::fs::OVPath("R2\\"));
       }},
      {"another connection's write", "R1\\k.txt",
       [](pv::PVFileStorage&, pvtest::RawDatabase& db) {
         db.exec("UPDATE files_journal SET displayName = 'Elsewhere' WHERE path = 'R1\\'");
       }},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "case" + std::to_string(++made);
    _folder.makeDir(folder);
    const std::string database = _folder.nativeOf(folder + "/filecache.db");
    pv::PVFileStorage store{ov::fs::OVPath(database.c_str())};
    for (const pv::PVFile& row : folderReadRows()) store.add(row);
    pvtest::RawDatabase db(database);
    for (const std::string& probe : folderReadProbes()) {
      store.getDisplayPathInFolder(recordPath(probe));
    }
    store.getDisplayPathInFolder(recordPath(c.primed));
    c.change(store, db);
    expectFolderReadsAnswerAsLookups(store, c.primed);
  }
}

// What a pass does between two items of one folder while uploads run beside it leaves
// every display path as it is: the upload's row update (no name), the hash it remembers,
// and the look-up of a move's display path that each change notice of the server asks
// for. The folder is read once for all its items, and the depth of the deepest path
// once for all the notices; a new row deeper than any before is still walked up to.
TEST_F(StorageTest, KeptReadsOutliveWritesThatChangeNoDisplayPath) {
  auto store = openStore();
  addAll(*store, folderReadRows());
  const std::vector<std::string> items = {"A\\x.txt", "A\\b.txt", "A\\B.txt"};
  const pv::PVFileStorage::KeptReads before = store->keptReads();
  int stamp = 0;
  for (const std::string& item : items) {
    SCOPED_TRACE(item);
    EXPECT_EQ(answerText(store->getDisplayPathInFolder(recordPath(item))),
              answerText(store->getDisplayPath2(recordPath(item))));
    store->update(
        record(item), [](pv::PVFile& f) { f.localState = pv::PVFile::ON_LOCAL; }, true);
    ov::fs::OVFile::ContentStamp seen;
    seen.identity = "id-" + std::to_string(++stamp);
    seen.size = 5;
    store->rememberHash(seen, pv::PVHash("aa", 0));
    EXPECT_EQ(store->getDisplayPathAfterMove("k.txt", "A\\"), "A\\k.txt");
  }
  const pv::PVFileStorage::KeptReads after = store->keptReads();
  EXPECT_EQ(after.folders - before.folders, 1u);
  EXPECT_EQ(after.depths - before.depths, 1u);

  addAll(*store, {record("A\\S\\T\\"), record("A\\S\\T\\U\\"), record("A\\S\\T\\U\\v.txt")});
  EXPECT_EQ(store->getDisplayPathAfterMove("v.txt", "U\\"), "A\\S\\T\\U\\v.txt");
  EXPECT_EQ(store->keptReads().depths - before.depths, 2u);
}

TEST_F(StorageTest, DisplayPathAfterMove) {
  auto store = openStore();
  addAll(*store, {record("R1\\", "Shown"), record("R2\\", "Other"), record("R1\\k.txt", "K.txt"),
                  record("a\\"), record("a\\x\\"), record("a\\x\\dup.txt"), record("b\\"),
                  record("b\\x\\"), record("b\\x\\dup.txt"),
                  // A folder holding a folder of the same name, twice over.
                  record("s\\"), record("s\\s\\"), record("s\\s\\s\\"), record("s\\s\\s\\in.txt")});
  EXPECT_EQ(store->getDisplayPathAfterMove("k.txt", "R2\\"), "Other\\K.txt");
  EXPECT_EQ(store->getDisplayPathAfterMove("R1\\", ""), "Shown\\");
  EXPECT_EQ(store->getDisplayPathAfterMove("unknown.txt", "R2\\"), "");
  EXPECT_EQ(store->getDisplayPathAfterMove("dup.txt", "R2\\"), "");
  // Ends, and finds no single answer in the repeated chain.
  EXPECT_EQ(store->getDisplayPathAfterMove("in.txt", "s\\"), "");
  EXPECT_EQ(store->getDisplayPathAfterMove("in.txt", "R2\\"), "Other\\in.txt");
}

TEST_F(StorageTest, DeltaLastUpdatedAndSearch) {
  {
    auto store = openStore();
    addAll(*store, {record("Docs\\"), record("Docs\\report.txt"), record("Docs\\50% off.txt"),
                    record("Docs\\500 off.txt"), record("Docs\\a_b.txt"), record("Docs\\axb.txt"),
                    record("Reports\\")});
  }
  auto db = raw();
  db.exec("UPDATE files_journal SET updated = '2001-01-01 00:00:00'");
  auto store = openStore();  // every opening stamps the rows again

  std::vector<pv::PVFile> out{record("stale")};
  store->delta("2002-01-01 00:00:00", out);
  EXPECT_EQ(out.size(), 7u);
  EXPECT_EQ(out.front().dir, "");  // ordered by dir
  store->delta("9999-01-01 00:00:00", out);
  EXPECT_TRUE(out.empty());

  // Times written behind the store's back, as if before an opening long ago: they
  // are read as written.
  db.exec("UPDATE ovmeta SET value = '2000-01-01 00:00:00' WHERE name = 'opened'");
  db.exec("UPDATE files_journal SET updated = printf('2003-01-01 00:%02d:00', length(path))");
  store->getLastUpdated(2, out);
  EXPECT_EQ(paths(out), (Strings{"Docs\\50% off.txt", "Docs\\500 off.txt"}));
  store->getLastUpdated(0, out);
  EXPECT_TRUE(out.empty());

  struct Case {
    const char* search;
    Strings found;
  };
  const Case cases[] = {
      {"REP", {"Docs\\report.txt"}},
      {"50%", {"Docs\\50% off.txt"}},
      {"a_b", {"Docs\\a_b.txt"}},
      {"%", {"Docs\\50% off.txt"}},
      {"",
       {"Docs\\50% off.txt", "Docs\\500 off.txt", "Docs\\a_b.txt", "Docs\\axb.txt",
        "Docs\\report.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    store->getListBySearch(c.search, 10, 0, out);
    EXPECT_EQ(paths(out), c.found);  // the display path, never a folder
  }
  store->getListBySearch("", 2, 4, out);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
