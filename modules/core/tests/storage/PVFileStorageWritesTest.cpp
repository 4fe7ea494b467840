/*
 * Runs the writing calls of the file store against real SQLite files and checks the journal rows
 * they leave. Most tests fill a store with records built by the support header, make the call,
 * then read files_journal through a separate raw connection, so a fault in the store's own reading
 * can't hide one in its writing. Cases that need a clean table open a store on a database file of
 * their own. The last two tests compare whole tables: the same call is made two ways on stores
 * filled alike, and the resulting rows must be equal.
 */
#include <gtest/gtest.h>

#include <functional>

#include "modules/core/tests/storage/PVStorageTestSupport.h"

namespace {

using pvtest::record;
using pvtest::StorageTest;

// The database sorts the rows, so callers compare them with lists in the same byte order, which is
// what std::sort gives: "A\" comes before "a\".
std::vector<std::string> storedPaths(pvtest::RawDatabase& db) {
  return db.texts("SELECT path FROM files_journal ORDER BY path");
}

pv::PVFile::State state(int value) { return static_cast<pv::PVFile::State>(value); }

TEST_F(StorageTest, AddStoresEveryColumn) {
  auto store = openStore();
  store->add(record("D\\"));
  pv::PVFile file = record("D\\it's.txt", "it's shown");
  // Hash and etag each go into one column as value and counter joined by a colon, so "h" with
  // counter 2 is expected below as "h:2".
  file.hash.value = "h";
  file.hash.counter = 2;
  file.etag.value = "\"tag\"";
  file.etag.counter = 5;
  // Larger than 32 bits can hold (at most 4294967295), so a size narrowed on its way in or out
  // would show.
  file.size = 1234567890123;
  file.modified = "2021-06-07 08:09:10";
  file.collectionOwner = "o";
  file.collectionId = "c";
  file.shareLink = "https://x/'s";
  file.resourceType = "r";
  file.localUid = "u";
  store->add(file);

  auto db = raw();
  // In SQL, joining a NULL with || makes the whole result NULL, so a single column left unset
  // fails the entire comparison. The first part is the path reversed: D\it's.txt becomes
  // txt.s'ti\D.
  EXPECT_EQ(db.text("SELECT pathReverse || '|' || dir || '|' || isDirectory || '|' || hash || '|' "
                    "|| localState || '|' || etag || '|' || size || '|' || remoteState || '|' || "
                    "modified || '|' || storeState || '|' || collectionOwner || '|' || "
                    "collectionId || '|' || shareLink || '|' || displayName || '|' || "
                    "resourceType || '|' || itemId || '|' || parentId || '|' || localUid || '|' "
                    "|| isPlaceholder FROM files_journal WHERE path = ?",
                    {std::string("D\\it's.txt")}),
            "txt.s'ti\\D|D\\|0|h:2|1|\"tag\":5|1234567890123|2|2021-06-07 08:09:10|2|o|c|"
            "https://x/'s|it's shown|r|it's.txt|D\\|u|0");
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal WHERE updated IS NULL OR created IS "
                      "NULL"),
            0);
  // A folder and a file without a time get the time of the write.
  pv::PVFile folder = record("E\\");
  // An old time set on purpose: it must not survive, because a folder's own modified value is
  // replaced on adding. The file added next has no time at all, and both rows must then fall
  // within the last minute. Comparing the times as text works because the format runs from year
  // down to second.
  folder.modified = "2000-01-01 00:00:00";
  store->add(folder);
  store->add(record("E\\x.txt"));
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal WHERE path IN ('E\\', 'E\\x.txt') AND "
                      "modified >= strftime('%Y-%m-%d %H:%M:%S', 'now', '-1 minute')"),
            2);
  // A second row for the same path is refused.
  EXPECT_THROW(store->add(record("E\\x.txt")), ov::OVException);

  pv::PVFile read;
  ASSERT_TRUE(store->tryGetRecord(record("D\\it's.txt"), read));
  // pathOrig is put together from display names, not stored names: the folder shows as D and the
  // file as "it's shown", although its path ends in it's.txt.
  EXPECT_EQ(read.pathOrig, "D\\it's shown");
  EXPECT_TRUE(read.hasSameContent(file));
  EXPECT_EQ(read.size, file.size);
}

TEST_F(StorageTest, UpdateStateTable) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\f.txt"), record("A\\g.txt"), record("A\\h.txt")});
  auto db = raw();
  // Gives "local/remote" for one row. Every record starts as 1/2, so each expectation below shows
  // which side a call changed.
  auto states = [&](const std::string& path) {
    return db.text("SELECT localState || '/' || remoteState FROM files_journal WHERE path = ?",
                   {path});
  };

  // The flag picks the side that is marked deleted with state 4: true changes the local state (1/2
  // to 4/2), false the remote one (1/2 to 1/4). The other side keeps its value.
  store->setDeletedFile(record("A\\f.txt"), true);
  EXPECT_EQ(states("A\\f.txt"), "4/2");
  store->setDeletedFile(record("A\\g.txt"), false);
  EXPECT_EQ(states("A\\g.txt"), "1/4");
  pv::PVFile folder = record("A\\");
  folder.pathOrig = "A\\";
  store->setDeletedDirectory(folder, false);
  EXPECT_EQ(states("A\\"), "1/4");
  // Marking the folder deleted leaves this child at 1/2; only the folder's own row is expected to
  // change here.
  EXPECT_EQ(states("A\\h.txt"), "1/2");
  store->setFixNameFolder("A\\h.txt", state(3));
  EXPECT_EQ(states("A\\h.txt"), "3/2");
  // No row has this rename target, and the call must accept that quietly.
  store->cleanRename("nothing");
  store->update(
      record("A\\h.txt"), [](pv::PVFile& f) { f.pathRename = "A\\k.txt"; }, false);
  // cleanRename finds the row by its pathRename, not by its path. It takes A\h.txt from local
  // state 3 back to 1 and empties pathRename, while the remote state stays 2.
  store->cleanRename("A\\k.txt");
  EXPECT_EQ(states("A\\h.txt"), "1/2");
  EXPECT_EQ(db.text("SELECT pathRename FROM files_journal WHERE path = 'A\\h.txt'"), "");

  // A row whose folder row is gone is reset by cleanup; the others are not.
  store->add(record("Lost\\x.txt"));
  store->cleanup();
  EXPECT_EQ(states("Lost\\x.txt"), "0/0");
  EXPECT_EQ(states("A\\h.txt"), "1/2");

  // updateParent moves rows by display name and gives them local state 6.
  addAll(*store, {record("B\\"), record("B\\m.txt")});
  // The row is still found under its old path B\m.txt afterwards: only parentId and the local
  // state change, so path and parent disagree until the path is rewritten by another call.
  store->updateParent("m.txt", "B\\", "A\\");
  EXPECT_EQ(db.text("SELECT parentId || '|' || localState FROM files_journal WHERE path = "
                    "'B\\m.txt'"),
            "A\\|6");
}

TEST_F(StorageTest, UpdateKeepsLocalStateFiveAndHonoursTouch) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\f.txt")});
  auto db = raw();
  // Set through the raw connection, because the store puts its own time into updated. The old date
  // then serves as a marker: while it is still there, no touching write has reached the row.
  db.exec("UPDATE files_journal SET localState = 5, updated = '2001-01-01 00:00:00'");

  // The mutator asks for local state 1, but a stored 5 wins, both in the returned record and in
  // the row, while the remote state 3 is taken: 5/3. With the last argument false, updated keeps
  // its marker date even though other columns change.
  pv::PVFile written = store->update(
      record("A\\f.txt"),
      [](pv::PVFile& f) {
        f.localState = static_cast<pv::PVFile::State>(1);
        f.remoteState = static_cast<pv::PVFile::State>(3);
        f.etag.value = "new";
        f.etag.counter = 7;
        f.modified = "2022-02-03 04:05:06";
      },
      false);
  EXPECT_EQ(static_cast<int>(written.localState), 5);
  EXPECT_EQ(db.text("SELECT localState || '/' || remoteState || '|' || etag || '|' || modified || "
                    "'|' || updated FROM files_journal WHERE path = 'A\\f.txt'"),
            "5/3|new:7|2022-02-03 04:05:06|2001-01-01 00:00:00");

  // The mutator changes nothing, so the new value of updated can come only from the last argument
  // being true.
  store->update(
      record("A\\f.txt"), [](pv::PVFile&) {}, true);
  EXPECT_NE(db.text("SELECT updated FROM files_journal WHERE path = 'A\\f.txt'"),
            "2001-01-01 00:00:00");
  // A folder always gets the time of the write as modified.
  db.exec("UPDATE files_journal SET modified = '2001-01-01 00:00:00' WHERE path = 'A\\'");
  store->update(
      record("A\\"), [](pv::PVFile&) {}, false);
  EXPECT_NE(db.text("SELECT modified FROM files_journal WHERE path = 'A\\'"),
            "2001-01-01 00:00:00");
  // The row exists, so update gets as far as calling the mutator, and calling an empty
  // std::function throws this exception. Callers with nothing to change must pass a lambda that
  // does nothing, as above.
  EXPECT_THROW(store->update(record("A\\f.txt"), pv::PVFileStorage::Mutator(), true),
               std::bad_function_call);
}

TEST_F(StorageTest, UpdateWithoutStoredRowInsertsOnlyWithAnIdentifier) {
  auto store = openStore();
  store->add(record("A\\"));
  pv::PVFile noId = record("A\\n.txt");
  // Without an itemId the record can't be inserted. The mutator still runs on the record passed in
  // and the result carries its change, so a returned record is no proof that a row exists.
  noId.itemId.clear();
  pv::PVFile result = store->update(
      noId, [](pv::PVFile& f) { f.displayName = "changed"; }, true);
  EXPECT_EQ(result.displayName, "changed");
  auto db = raw();
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal WHERE path = 'A\\n.txt'"), 0);

  // The same path with its itemId kept is inserted, and with the mutator's values already applied:
  // the row shows n2.txt, not n.txt.
  store->update(
      record("A\\n.txt"), [](pv::PVFile& f) { f.displayName = "n2.txt"; }, true);
  EXPECT_EQ(db.text("SELECT displayName FROM files_journal WHERE path = 'A\\n.txt'"), "n2.txt");
}

// The row written is the journal row at the path the view gives the row read, even
// when that is another row: here the file joined below R1\ through the folder's
// display name is read, and the row stored under R1\k.txt takes its values.
TEST_F(StorageTest, UpdateWritesEveryColumnToTheRowAtTheViewPath) {
  auto store = openStore();
  // This row's display name and itemId differ from those of Shown\k.txt, so once it is overwritten
  // every replaced column can be told from its old value.
  pv::PVFile other = record("R1\\k.txt", "other.txt");
  other.itemId = "b.txt";
  addAll(*store, {record("R1\\", "Shown"), record("Shown\\k.txt"), other});

  pv::PVFile written = store->update(
      record("Shown\\k.txt"), [](pv::PVFile& f) { f.etag.value = "moved"; }, true);
  EXPECT_EQ(written.path, "R1\\k.txt");
  EXPECT_EQ(written.displayName, "k.txt");
  auto db = raw();
  EXPECT_EQ(db.text("SELECT displayName || '|' || parentId || '|' || itemId || '|' || etag FROM "
                    "files_journal WHERE path = 'R1\\k.txt'"),
            "k.txt|Shown\\|k.txt|moved:0");
  // The row that was read keeps its values, including the empty etag, stored as ":0". The change
  // lands only in R1\k.txt, so callers must go on with the path of the returned record.
  EXPECT_EQ(db.text("SELECT displayName || '|' || parentId || '|' || itemId || '|' || etag FROM "
                    "files_journal WHERE path = 'Shown\\k.txt'"),
            "k.txt|Shown\\|k.txt|:0");
}

// Names holding LIKE wildcards, quotes and case variants must never reach rows of
// other items.
TEST_F(StorageTest, RemoveDirectoryRemovesOnlyItsOwnSubtree) {
  // Each folder to be removed has neighbours that a careless match would also hit. As a LIKE
  // pattern, a_b also matches axb, a% also matches abc, and a also matches A, since LIKE ignores
  // ASCII case by default. ab is the beginning of abc, and q'' is what q' looks like once its
  // quote is doubled for SQL.
  const std::vector<std::string> tree = {
      "a_b\\", "a_b\\1.txt", "axb\\", "axb\\2.txt", "a%\\",  "a%\\3.txt",
      "abc\\", "abc\\4",     "A\\",   "A\\5.txt",   "a\\",   "a\\6.txt",
      "ab\\",  "ab\\7.txt",  "q'\\",  "q'\\8.txt",  "q''\\", "q''\\9.txt"};
  struct Case {
    const char* name;
    const char* removed;
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"underscore", "a_b\\", {"a_b\\", "a_b\\1.txt"}},
      {"percent", "a%\\", {"a%\\", "a%\\3.txt"}},
      {"case", "a\\", {"a\\", "a\\6.txt"}},
      {"prefix sibling", "ab\\", {"ab\\", "ab\\7.txt"}},
      {"quote", "q'\\", {"q'\\", "q'\\8.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the full tree again, so it gets its own database. Declared before the store
    // and the raw connection, the folder outlives both.
    ov::test::TempDir folder;
    std::string file = folder.nativeOf("filecache.db");
    pv::PVFileStorage store(ov::fs::OVPath(file.c_str()));
    for (const std::string& path : tree) store.add(record(path));
    store.removeDirectory(record(c.removed));
    pvtest::RawDatabase db(file);
    std::vector<std::string> expected;
    for (const std::string& path : tree) {
      if (std::find(c.gone.begin(), c.gone.end(), path) == c.gone.end()) expected.push_back(path);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedPaths(db), expected);
  }
  // An empty path names no folder.
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\f.txt")});
  // Used as a prefix, the empty path would match every row, so both rows must still be there
  // afterwards.
  store->removeDirectory(pv::PVFile());
  auto db = raw();
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal"), 2);
}

TEST_F(StorageTest, RemoveRemovesOnlyThisRecord) {
  auto store = openStore();
  // Two folders named x, each with a file f.txt: the identifiers of both files are
  // (f.txt, x\).
  addAll(*store, {record("a\\"), record("a\\x\\"), record("a\\x\\f.txt"), record("b\\"),
                  record("b\\x\\"), record("b\\x\\f.txt"), record("a\\x\\F.txt")});
  // Two near matches have to survive: b\x\f.txt, which has the same itemId and parentId, and
  // a\x\F.txt, which differs only in case. Identifiers alone are therefore not enough to pick the
  // row.
  store->remove(record("a\\x\\f.txt"));
  auto db = raw();
  EXPECT_EQ(storedPaths(db), (std::vector<std::string>{"a\\", "a\\x\\", "a\\x\\F.txt", "b\\",
                                                       "b\\x\\", "b\\x\\f.txt"}));
}

TEST_F(StorageTest, UpdateChildrenPathsRewritesOnlyTheLeadingPath) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::vector<std::string> before;
    std::vector<std::string> after;  // "path|dir|pathReverse ok"
  };
  const Case cases[] = {
      {"move to another parent",
       "A\\B\\",
       "X\\B\\",
       {"A\\", "X\\", "A\\B\\", "A\\B\\f", "A\\B\\A\\B\\g"},
       {"A\\|", "X\\|", "X\\B\\|X\\", "X\\B\\f|X\\B\\", "X\\B\\A\\B\\g|X\\B\\A\\B\\"}},
      {"rename in place",
       "A\\B\\",
       "A\\C\\",
       {"A\\", "A\\B\\", "A\\B\\D\\", "A\\B\\D\\f", "A\\BB\\", "A\\BB\\g"},
       {"A\\BB\\g|A\\BB\\", "A\\BB\\|A\\", "A\\C\\D\\f|A\\C\\D\\", "A\\C\\D\\|A\\C\\", "A\\C\\|A\\",
        "A\\|"}},
      {"wildcards and quotes",
       "a_'%\\",
       "z\\",
       {"a_'%\\", "a_'%\\f", "aX'Y\\", "aX'Y\\f"},
       {"aX'Y\\f|aX'Y\\", "aX'Y\\|", "z\\f|z\\", "z\\|"}},
      {"names beyond ASCII",
       "\u00c4\\",
       "\u00d6l\\",
       {"\u00c4\\", "\u00c4\\\u00e9t\u00e9.txt", "\u00c4x\\"},
       {"\u00c4x\\|", "\u00d6l\\\u00e9t\u00e9.txt|\u00d6l\\", "\u00d6l\\|"}},
      {"single file",
       "A\\f.txt",
       "B\\f.txt",
       {"A\\", "B\\", "A\\f.txt", "A\\f.txt2"},
       {"A\\f.txt2|A\\", "A\\|", "B\\f.txt|B\\", "B\\|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ov::test::TempDir folder;
    std::string file = folder.nativeOf("filecache.db");
    pv::PVFileStorage store(ov::fs::OVPath(file.c_str()));
    for (const std::string& path : c.before) store.add(record(path));
    store.updateChildrenPaths(ov::fs::OVPath(c.from), ov::fs::OVPath(c.to));
    pvtest::RawDatabase db(file);
    // DESC applies to the whole joined text, so the rows come back in descending order. The
    // expected list is sorted through reverse iterators to match, which leaves the cases free to
    // list their rows in any order.
    std::vector<std::string> after =
        db.texts("SELECT path || '|' || dir FROM files_journal ORDER BY path || '|' || dir DESC");
    std::vector<std::string> expected = c.after;
    std::sort(expected.rbegin(), expected.rend());
    EXPECT_EQ(after, expected);
    for (const std::string& path : db.texts("SELECT path FROM files_journal")) {
      // The reversed key must follow the new path, and character by character: the two bytes of a
      // letter such as Ö keep their order inside it.
      EXPECT_EQ(db.text("SELECT pathReverse FROM files_journal WHERE path = ?", {path}),
                pvtest::reversed(path));
    }
  }
}

TEST_F(StorageTest, UpdateDirectoryWritesTheSubtreeStates) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\f.txt"), record("A\\B\\"), record("A\\B\\g.txt"),
                  record("A_\\"), record("A_\\h.txt"), record("AB\\"), record("AB\\i.txt")});
  auto db = raw();
  db.exec("UPDATE files_journal SET localState = 5");
  pv::PVFile folder = record("A\\");
  store->updateDirectory(
      folder,
      [](pv::PVFile& f) {
        f.localState = static_cast<pv::PVFile::State>(0);
        f.remoteState = static_cast<pv::PVFile::State>(3);
        f.displayName = "It's A";
      },
      true);
  std::vector<std::string> rows = db.texts(
      "SELECT path || '|' || localState || '/' || remoteState || '|' || displayName FROM "
      "files_journal");
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> expected{
      "A\\B\\g.txt|0/3|g.txt", "A\\B\\|0/3|B", "A\\f.txt|0/3|f.txt",  "A\\|0/3|It's A",
      "AB\\i.txt|5/2|i.txt",   "AB\\|5/2|AB",  "A_\\h.txt|5/2|h.txt", "A_\\|5/2|A_"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
  // A folder without a row changes nothing and never calls the mutator.
  bool called = false;
  store->updateDirectory(
      record("None\\"), [&](pv::PVFile&) { called = true; }, true);
  EXPECT_FALSE(called);
}

TEST_F(StorageTest, UidAndPlaceholderMarks) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\f.txt"), record("A\\g.txt")});
  store->updateUID("0123456789abcdef0123456789abcdef", record("A\\f.txt"));
  store->setPlaceholder(record("A\\g.txt"));
  auto db = raw();
  EXPECT_EQ(db.text("SELECT localUid FROM files_journal WHERE path = 'A\\f.txt'"),
            "0123456789abcdef0123456789abcdef");
  // A sum of 1 over three rows means that only the given file was marked. clearPlaceholders takes
  // no record and resets the whole table.
  EXPECT_EQ(db.number("SELECT sum(isPlaceholder) FROM files_journal"), 1);
  store->clearPlaceholders();
  EXPECT_EQ(db.number("SELECT sum(isPlaceholder) FROM files_journal"), 0);
}

// The key older builds stored: the path's bytes in reverse order.
std::string byteReversed(const std::string& text) {
  // For ASCII this equals the character-wise key, so plain.txt serves as a row that needs no
  // repair. For é (C3 A9) it gives A9 C3, which is not valid UTF-8 and differs from the right key.
  return std::string(text.rbegin(), text.rend());
}

TEST_F(StorageTest, ByteReversedKeysOfOlderFilesAreRepairedOnOpening) {
  const std::string e = "\xc3\xa9.txt";               // "é.txt"
  const std::string folder = "D\xc3\xa9\\";           // "Dé\"
  const std::string inner = folder + "\xc3\xbc.txt";  // "Dé\ü.txt"
  const std::string twice = "\xc3\xb6.txt";           // "ö.txt", stored under both keys
  {
    // The inner block releases this store before the next one is opened, because the repair runs
    // on opening.
    auto store = openStore();
    for (const std::string& path : {e, folder, inner, std::string("plain.txt")}) {
      pv::PVFile old = record(path);
      old.pathReverse = byteReversed(path);
      store->add(old);
    }
    // Both rows of this path are accepted because their reversed keys differ. With the four rows
    // above, that makes six.
    pv::PVFile oldTwice = record(twice, "old key");
    oldTwice.pathReverse = byteReversed(twice);
    store->add(oldTwice);
    store->add(record(twice, "right key"));
  }
  {
    auto db = raw();
    // Makes sure that add stored the old key as given. Had it computed the key itself, there would
    // be nothing to repair and the checks below would pass without testing anything.
    ASSERT_EQ(db.text("SELECT pathReverse FROM files_journal WHERE path = ?", {e}),
              byteReversed(e));
    ASSERT_EQ(db.number("SELECT count(*) FROM files_journal"), 6);
  }

  auto store = openStore();
  auto db = raw();
  for (const std::string& path : {e, folder, inner, twice, std::string("plain.txt")}) {
    // All rows of the path are fetched and compared with a list of one, so this checks the key and
    // also that no duplicate is left.
    EXPECT_EQ(db.texts("SELECT pathReverse FROM files_journal WHERE path = ?", {path}),
              (std::vector<std::string>{pvtest::reversed(path)}))
        << path;
  }
  // Of the two rows of one path, the one under the right key stays.
  EXPECT_EQ(db.text("SELECT displayName FROM files_journal WHERE path = ?", {twice}), "right key");

  // The row of an older file is found: adding the same path again is refused, not stored
  // a second time.
  EXPECT_THROW(store->add(record(e)), ov::OVException);
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal WHERE path = ?", {e}), 1);

  // A further opening finds nothing to repair and changes nothing.
  store = ov::OVAutoPtr<pv::PVFileStorage>();
  store = openStore();
  // Six rows less the one dropped as a duplicate.
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal"), 5);
}

TEST_F(StorageTest, DriveLikeNamesReadBackAsPlainNames) {
  auto store = openStore();
  addAll(*store, {record("a:b.txt"), record("c:\\"), record("c:\\d.txt")});

  ov::OVAutoPtr<pv::PVIDirectoryList> top;
  // A letter followed by a colon looks like a Windows drive, so these names could be taken for
  // absolute paths when rows are turned back into paths. Neither listing nor look-up may throw on
  // them or refuse them.
  ASSERT_NO_THROW(top = store->getDirectoryList(pv::PVFile::relativePath(""), false));
  EXPECT_EQ(top->files().count("a:b.txt"), 1u);
  EXPECT_EQ(top->directories().count("c:\\"), 1u);
  ov::OVAutoPtr<pv::PVIDirectoryList> inside =
      store->getDirectoryList(pv::PVFile::relativePath("c:\\"), false);
  EXPECT_EQ(inside->files().count("c:\\d.txt"), 1u);

  const pv::PVRecordPath name = pvtest::recordPath("a:b.txt");
  std::optional<pv::PVRecordPath> shown;
  ASSERT_NO_THROW(shown = store->getDisplayPath2(name));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->toRelative().getFileName(), "a:b.txt");
  EXPECT_FALSE(shown->toRelative().isAbsolute());
  ASSERT_NO_THROW(shown = store->getDisplayPath3(name));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->toRelative().getFileName(), "a:b.txt");
  ASSERT_NO_THROW(shown = store->getDisplayPath(name));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->toRelative().getFileName(), "a:b.txt");
  EXPECT_FALSE(shown->toRelative().isAbsolute());
}

}  // namespace

namespace {

// Every column of every row, times of the writes read as "now" unless they are the
// times `fillForUpdates` gives or the case writes, so that stores filled in different
// seconds compare equal.
std::vector<std::string> everyColumn(const std::string& file) {
  // The final term reduces updated to 1 if it still has the filled-in date and 0 if the row was
  // touched, so touching is compared without depending on the clock.
  return pvtest::RawDatabase(file).texts(
      "SELECT path || '|' || pathReverse || '|' || dir || '|' || isDirectory || '|' || hash || "
      "'|' || localState || '|' || etag || '|' || size || '|' || remoteState || '|' || "
      "CASE WHEN modified IN ('2001-01-01 00:00:00', '2022-02-03 04:05:06') THEN modified ELSE "
      "'now' END || '|' || storeState || '|' || collectionOwner || '|' || "
      "collectionId || '|' || shareLink || '|' || displayName || '|' || resourceType || '|' || "
      "parentId || '|' || itemId || '|' || pathRename || '|' || displayNameRename || '|' || "
      "localUid || '|' || isPlaceholder || '|' || (updated = '2001-01-01 00:00:00') FROM "
      "files_journal ORDER BY path");
}

// The rows the update cases start from: a folder, files in it (one in local state 5),
// a file shown under another folder's name and one whose folder has no row.
void fillForUpdates(pv::PVFileStorage& files, const std::string& file) {
  pv::PVFile other = record("R1\\k.txt", "other.txt");
  other.itemId = "b.txt";
  for (const pv::PVFile& row :
       {record("A\\"), record("A\\f.txt"), record("A\\five.txt"), record("R1\\", "Shown"),
        record("Shown\\k.txt"), other, record("Lost\\x.txt")}) {
    files.add(row);
  }
  pvtest::RawDatabase setup(file);
  // Has to come after the adds, since adding sets times of its own.
  setup.exec(
      "UPDATE files_journal SET updated = '2001-01-01 00:00:00', modified = '2001-01-01 "
      "00:00:00'");
  setup.exec("UPDATE files_journal SET localState = 5 WHERE path = 'A\\five.txt'");
}

// updateWithUID stores what update followed by updateUID on the record it returns
// stores, row for row and column for column: each case runs both ways on stores of
// their own filled alike.
TEST_F(StorageTest, UpdateWithUIDStoresWhatUpdateThenUpdateUIDStore) {
  using Mutator = pv::PVFileStorage::Mutator;
  struct Case {
    const char* name;
    pv::PVFile record;
    Mutator mutator;
    bool touch;
  };
  // This row is in the journal, but its folder has no row. With the itemId cleared as well, update
  // can't insert anything, and the identity still has to reach the stored row.
  pv::PVFile noIdentifier = record("Lost\\x.txt");
  noIdentifier.itemId.clear();
  const Mutator states = [](pv::PVFile& f) {
    f.localState = pv::PVFile::ON_LOCAL;
    f.remoteState = pv::PVFile::ON_REMOTE;
    f.etag.value = "e";
    f.modified = "2022-02-03 04:05:06";
  };
  const std::vector<Case> cases = {
      {"row read at its own path", record("A\\f.txt"), states, true},
      {"row read untouched", record("A\\f.txt"), states, false},
      {"folder row", record("A\\"), [](pv::PVFile& f) { f.isPlaceholder = 1; }, true},
      {"display name changes", record("A\\f.txt"), [](pv::PVFile& f) { f.displayName = "g.txt"; },
       true},
      {"row read through the display path", record("Shown\\k.txt"), states, true},
      {"local state five stays", record("A\\five.txt"), states, true},
      {"no row, an identifier: inserted", record("A\\new.txt"), states, true},
      {"no row in the view, no identifier: only the identity", noIdentifier, states, true},
  };
  const std::string uid = "0123456789abcdef0123456789abcdef";
  int store = 0;
  // Each run uses a new numbered database. The inner block closes the store before the rows are
  // read back.
  auto run = [&](const Case& c, bool together) {
    const std::string file = _folder.nativeOf("case" + std::to_string(++store) + ".db");
    {
      pv::PVFileStorage files{ov::fs::OVPath(file.c_str())};
      fillForUpdates(files, file);
      if (together) {
        files.updateWithUID(c.record, c.mutator, c.touch, uid);
      } else {
        pv::PVFile written = files.update(c.record, c.mutator, c.touch);
        files.updateUID(uid, written);
      }
    }
    return everyColumn(file);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> apart = run(c, false);
    EXPECT_EQ(run(c, true), apart);
    // Two runs that both did nothing would also compare equal, so at least one row must hold the
    // identity.
    EXPECT_NE(
        std::find_if(apart.begin(), apart.end(),
                     [&](const std::string& row) { return row.find(uid) != std::string::npos; }),
        apart.end());
  }
}

// updateFileStates writes what updateWithUID with a mutator of the two states and the
// time writes wherever it answers true, and writes nothing where it answers false (where
// its callers take updateWithUID).
TEST_F(StorageTest, UpdateFileStatesWritesWhatUpdateWithUIDWrites) {
  struct Case {
    const char* name;
    std::string path;
    std::string modified;
    bool written;
  };
  // The refused cases are those that need more than one plain file row changed in place.
  // Shown\other.txt, for instance, is only how R1\k.txt appears through the display names of its
  // folder and itself; no row is stored at that path.
  const std::vector<Case> cases = {
      {"row at its own path", "A\\f.txt", "2022-02-03 04:05:06", true},
      {"local state five stays", "A\\five.txt", "2022-02-03 04:05:06", true},
      {"row only shown at the path", "Shown\\other.txt", "2022-02-03 04:05:06", false},
      {"no row", "A\\new.txt", "2022-02-03 04:05:06", false},
      {"a folder's row", "A\\", "2022-02-03 04:05:06", false},
      {"no time", "A\\f.txt", "", false},
  };
  const std::string uid = "0123456789abcdef0123456789abcdef";
  int store = 0;
  // Way 0 calls updateWithUID, way 1 updateFileStates, and way 2 neither, which gives the
  // untouched rows as a baseline.
  auto run = [&](const Case& c, int way) {
    const std::string file = _folder.nativeOf("states" + std::to_string(++store) + ".db");
    {
      pv::PVFileStorage files{ov::fs::OVPath(file.c_str())};
      fillForUpdates(files, file);
      const std::string modified = c.modified;
      auto mutator = [&modified](pv::PVFile& f) {
        f.localState = pv::PVFile::ON_LOCAL;
        f.remoteState = pv::PVFile::ON_REMOTE;
        // The comparison includes this column, so updateFileStates has to leave the same mark in
        // the row.
        f.isPlaceholder = 1;
        if (!modified.empty()) f.modified = modified;
      };
      if (way == 0) files.updateWithUID(record(c.path), mutator, true, uid);
      if (way == 1) {
        EXPECT_EQ(files.updateFileStates(c.path, pv::PVFile::ON_LOCAL, pv::PVFile::ON_REMOTE,
                                         c.modified, uid, true),
                  c.written);
      }
    }
    return everyColumn(file);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = run(c, 2);
    const std::vector<std::string> alone = run(c, 1);
    // After a refusal the table must equal the baseline, not the result of updateWithUID, which
    // would insert a row for A\new.txt. Callers can therefore fall back to updateWithUID without
    // undoing anything first.
    EXPECT_EQ(alone, c.written ? run(c, 0) : before);
  }
}

}  // namespace
