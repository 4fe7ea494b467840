/*
 * Runs the file store against a real SQLite database file and checks what it leaves in the journal
 * table, the two journal views and the metadata table. Many tests work from two sides: openStore()
 * gives the store, while raw() gives a separate connection to the same file that plants or reads
 * rows without going through the store. Where an opening is itself the subject, a first store is
 * closed at the end of an inner block, rows are changed behind its back, and a second opening is
 * then checked. The last two tests add threads and check that transactions and writes on one file
 * make progress beside each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "modules/core/src/storage/PVFileExtraction.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/database/sqlite/OVDBSessionProviderSQLite.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using pvtest::record;
using pvtest::StorageTest;

// The tests compare this list as a whole vector, so the order counts as well as the names. A
// migrated file must therefore end with its columns in the same order as a new one.
const std::vector<std::string> kJournalColumns = {"pathReverse",  "path",
                                                  "dir",          "isDirectory",
                                                  "hash",         "localState",
                                                  "etag",         "size",
                                                  "remoteState",  "modified",
                                                  "storeState",   "collectionOwner",
                                                  "collectionId", "shareLink",
                                                  "displayName",  "resourceType",
                                                  "updated",      "created",
                                                  "parentId",     "itemId",
                                                  "pathRename",   "displayNameRename",
                                                  "localUid",     "ignored",
                                                  "isPlaceholder"};

std::vector<std::string> journalColumns(pvtest::RawDatabase& db) {
  return db.texts("SELECT name FROM pragma_table_info('files_journal')");
}

TEST_F(StorageTest, NewFileHasTheFullLayoutAndAnIdentity) {
  std::string identity;
  {
    auto store = openStore();
    identity = store->metadata().get("uuid", "");
  }
  auto db = raw();
  EXPECT_EQ(journalColumns(db), kJournalColumns);
  EXPECT_EQ(db.number("SELECT count(*) FROM pragma_table_info('files_view_journal')"), 26);
  std::string stored = db.text("SELECT value FROM ovmeta WHERE name = 'uuid'");
  // A UUID in text form has 32 hex digits and 4 hyphens, which makes 36 characters.
  EXPECT_EQ(stored.size(), 36u);
  EXPECT_EQ(stored, identity);
  // The groups are 8-4-4-4-12 digits long, so the hyphens before the third group sit at 8 and 13
  // and index 14 is its first digit. That digit is the UUID version, here 4 for a random one.
  EXPECT_EQ(stored[14], '4');

  // A second opening keeps the identity and the layout.
  auto again = openStore();
  EXPECT_EQ(again->metadata().get("uuid", ""), identity);
  EXPECT_EQ(db.text("SELECT value FROM ovmeta WHERE name = 'uuid'"), identity);
  EXPECT_EQ(journalColumns(db), kJournalColumns);
}

TEST_F(StorageTest, OpeningStampsEveryRowAndClearsPendingRenames) {
  {
    auto store = openStore();
    store->add(record("A\\"));
    store->add(record("A\\f.txt"));
  }
  auto db = raw();
  // Times far in the past make a row that still reads with its own time easy to tell from one that
  // reads with the time of the opening.
  db.exec(
      "UPDATE files_journal SET updated = '2001-01-01 00:00:00', created = '2001-01-01 "
      "00:00:00'");
  // The file row waits for a new display name and a new path, while the folder row below gets a
  // new path alone, so both forms of pending rename are covered.
  db.exec(
      "UPDATE files_journal SET displayNameRename = 'g.txt', pathRename = 'A\\g.txt' WHERE "
      "path = 'A\\f.txt'");
  db.exec("UPDATE files_journal SET pathRename = 'B\\' WHERE path = 'A\\'");

  auto store = openStore();
  // The rows keep their own times; every read of them gives the opening's.
  for (const char* view : {"files_view_journal", "files_view_indexed"}) {
    SCOPED_TRACE(view);
    EXPECT_EQ(db.number(std::string("SELECT count(*) FROM ") + view +
                        " WHERE updated = '2001-01-01 00:00:00' OR created = '2001-01-01 "
                        "00:00:00'"),
              0);
  }
  // The expected text g.txt|| says three things at once: the pending display name became the
  // display name, and both rename columns are now empty. They must be empty strings and not NULL,
  // because NULL in a || chain makes the whole result NULL. The row is still found under its old
  // path, so the pending path was dropped and not applied.
  EXPECT_EQ(db.text("SELECT displayName || '|' || displayNameRename || '|' || pathRename FROM "
                    "files_journal WHERE path = 'A\\f.txt'"),
            "g.txt||");
  EXPECT_EQ(db.text("SELECT pathRename FROM files_journal WHERE path = 'A\\'"), "");
}

// After an opening every row reads updated and created as the time of the opening,
// or as its own time when that is later, through both views and the store's reads,
// exactly as if the opening had written the time into every row.
TEST_F(StorageTest, OpeningTimeIsReadAsEveryOlderRowsTimes) {
  {
    auto store = openStore();
    addAll(*store,
           {record("A\\"), record("A\\old.txt"), record("A\\none.txt"), record("A\\future.txt")});
  }
  auto db = raw();
  db.exec(
      "UPDATE files_journal SET updated = '2001-01-01 00:00:00', created = '2001-01-02 "
      "00:00:00'");
  // A row without times must read as the opening's time too. A plain comparison with NULL is
  // neither true nor false in SQL, so this case does not follow from the one with old times.
  db.exec("UPDATE files_journal SET updated = NULL, created = NULL WHERE path = 'A\\none.txt'");
  // Written by a clock that was later set back: the opening writes its own time.
  db.exec(
      "UPDATE files_journal SET updated = '9000-01-01 00:00:00', created = '9000-01-02 "
      "00:00:00' WHERE path = 'A\\future.txt'");

  auto store = openStore();
  const std::string opened = db.text("SELECT value FROM ovmeta WHERE name = 'opened'");
  // The form is YYYY-MM-DD HH:MM:SS, 19 characters. At this fixed width the order of the texts is
  // the order of the times, which the comparisons with updated below rely on.
  ASSERT_EQ(opened.size(), 19u);
  EXPECT_EQ(store->metadata().get("opened", ""), opened);
  // The opening wrote only the row from the future.
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal WHERE updated = '2001-01-01 00:00:00'"),
            2);
  for (const char* view : {"files_view_journal", "files_view_indexed"}) {
    SCOPED_TRACE(view);
    // DISTINCT folds equal pairs, so a single result means that all four rows, whatever they
    // store, read with the same updated and created.
    EXPECT_EQ(db.texts(std::string("SELECT DISTINCT updated || '|' || created FROM ") + view),
              std::vector<std::string>{opened + "|" + opened});
  }

  // A write after the opening reads as its own time, which is never earlier.
  db.exec("UPDATE files_journal SET updated = '9100-01-01 00:00:00' WHERE path = 'A\\old.txt'");
  struct Case {
    const char* after;
    std::vector<std::string> paths;
  };
  // By now A\old.txt reads as 9100 and the other three rows as the opening's time. A bound of 2000
  // therefore gives all four and a bound of 9000 gives A\old.txt alone. A bound of 9100 gives
  // nothing, because a row whose time equals the bound does not count as later.
  const Case cases[] = {
      {"2000-01-01 00:00:00", {"A\\", "A\\future.txt", "A\\none.txt", "A\\old.txt"}},
      {"9000-01-01 00:00:00", {"A\\old.txt"}},
      {"9100-01-01 00:00:00", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    std::vector<pv::PVFile> out;
    store->delta(c.after, out);
    std::vector<std::string> paths;
    for (const pv::PVFile& file : out) paths.push_back(file.path);
    // Sorting keeps the check independent of the order in which delta() returns its rows.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.paths);
    // The same bound put to the view directly must count as many rows as delta() returned, so the
    // store and plain SQL agree on the times.
    EXPECT_EQ(db.number("SELECT count(*) FROM files_view_journal WHERE updated > ?",
                        {std::string(c.after)}),
              static_cast<int64_t>(c.paths.size()));
  }
  std::vector<pv::PVFile> latest;
  store->getLastUpdated(1, latest);
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest.front().updated, "9100-01-01 00:00:00");
  // The vector still holds the one row of the call before. A size of 3 and not 4 shows that
  // getLastUpdated() replaces the content instead of adding to it.
  store->getLastUpdated(3, latest);
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest.back().updated, opened);
}

TEST_F(StorageTest, LegacyFileIsMigratedAndGetsItsIdentifiers) {
  {
    auto db = raw();
    // The script builds a journal in the old layout of 16 columns. The block closes this
    // connection before the store opens the file and migrates it.
    db.exec(ov::test::readAll(std::string(PV_CORE_TEST_DATA) + "/legacy-filecache.sql"));
    ASSERT_EQ(journalColumns(db).size(), 16u);
  }
  auto store = openStore();
  auto db = raw();
  EXPECT_EQ(journalColumns(db), kJournalColumns);

  struct Row {
    const char* path;
    const char* parentId;
    const char* itemId;
  };
  const Row rows[] = {
      {"A\\", "", "A\\"},
      {"A\\C\\", "A\\", "C\\"},
      {"A\\C\\x.txt", "C\\", "x.txt"},
      {"A\\b.txt", "A\\", "b.txt"},
      {"Q\\", "", "Q\\"},
      {"Q\\o'%_b\\", "Q\\", "o'%_b\\"},
      {"Q\\o'%_b\\y.log", "o'%_b\\", "y.log"},
      {"top.txt", "", "top.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(db.text("SELECT parentId || '|' || itemId FROM files_journal WHERE path = ?",
                      {std::string(row.path)}),
              std::string(row.parentId) + "|" + row.itemId);
  }
  // Every row of the old file is reachable through the view again, with its states,
  // hashes and display names intact.
  EXPECT_EQ(pvtest::paths(store->getFullListView(false)),
            (std::vector<std::string>{"A\\C\\x.txt", "A\\b.txt", "Q\\o'%_b\\y.log", "top.txt"}));
  pv::PVFile x;
  ASSERT_TRUE(store->tryGetRecord(record("A\\C\\x.txt"), x));
  EXPECT_EQ(x.hash.value, "abc");
  EXPECT_EQ(x.hash.counter, 1);
  EXPECT_EQ(x.etag.value, "\"e-x\"");
  EXPECT_EQ(x.etag.counter, 3);
  EXPECT_EQ(x.size, 12);
  EXPECT_EQ(x.modified, "2020-01-02 03:04:05");
  EXPECT_FALSE(x.updated.empty());
  EXPECT_FALSE(x.created.empty());
}

TEST_F(StorageTest, ViewBuildsIdentifierAndDisplayPaths) {
  auto store = openStore();
  addAll(*store, {record("R1\\", "Shown"), record("R1\\k.txt"), record("A\\"), record("A\\C\\"),
                  record("A\\C\\f.txt"), record("top.txt"), record("Gone\\orphan.txt")});
  pv::PVFile shared = record("A\\S\\");
  shared.collectionId = "__self__";
  store->add(shared);

  struct Expected {
    const char* path;
    const char* pathOrig;
    const char* dir;
    const char* dirOrig;
    const char* collectionId;
  };
  const Expected expected[] = {
      {"R1\\k.txt", "Shown\\k.txt", "R1\\", "Shown\\", ""},
      {"top.txt", "top.txt", "", "", ""},
      {"A\\C\\", "A\\C\\", "A\\", "A\\", "A\\C"},
      {"A\\C\\f.txt", "A\\C\\f.txt", "A\\C\\", "A\\C\\", ""},
      {"A\\S\\", "A\\S\\", "A\\", "A\\", "__self__"},
  };
  std::vector<pv::PVFile> all = store->getFullListView(false);
  std::vector<pv::PVFile> dirs = store->getFullListView(true);
  all.insert(all.end(), dirs.begin(), dirs.end());
  for (const Expected& row : expected) {
    SCOPED_TRACE(row.path);
    auto found = std::find_if(all.begin(), all.end(),
                              [&](const pv::PVFile& file) { return file.path == row.path; });
    ASSERT_NE(found, all.end());
    EXPECT_EQ(found->pathOrig, row.pathOrig);
    EXPECT_EQ(found->dir, row.dir);
    EXPECT_EQ(found->dirOrig, row.dirOrig);
    EXPECT_EQ(found->collectionId, row.collectionId);
  }
  // A row whose parent row is missing is not part of the view.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const pv::PVFile& file) { return file.itemId == "orphan.txt"; }),
            0);
}

TEST_F(StorageTest, ViewCarriesAFolderRenameToTheItemsBelow) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\B\\"), record("A\\B\\f.txt"), record("A\\g.txt")});
  store->update(
      record("A\\"), [](pv::PVFile& file) { file.pathRename = "Z\\"; }, false);
  store->update(
      record("A\\g.txt"), [](pv::PVFile& file) { file.pathRename = "Y\\own.txt"; }, false);

  struct Row {
    const char* path;
    const char* pathRename;
  } rows[] = {
      {"A\\B\\f.txt", "Z\\B\\f.txt"},  // below the renamed folder
      {"A\\B\\", "Z\\B\\"},
      {"A\\g.txt", "Y\\own.txt"},  // its own rename wins
  };
  for (const Row& row : rows) {
    pv::PVFile found;
    ASSERT_TRUE(store->tryGetRecord(record(row.path), found)) << row.path;
    EXPECT_EQ(found.pathRename, row.pathRename) << row.path;
  }
  // The pending target finds the row too.
  pv::PVFile byRename;
  // No row has Z\B\f.txt as its path, so the lookup has to match the pending one. The record it
  // fills still names the place where the item is now.
  EXPECT_TRUE(store->tryGetRecord(record("Z\\B\\f.txt"), byRename));
  EXPECT_EQ(byRename.path, "A\\B\\f.txt");
}

TEST_F(StorageTest, RecordReaderFillModes) {
  auto store = openStore();
  addAll(*store,
         {record("A\\"), record("A\\one.txt"), record("A\\two.txt"), record("A\\three.txt")});
  store->setPlaceholder(record("A\\two.txt"));
  store->updateUID("uid-1", record("A\\one.txt"));

  // A single-record read keeps the last row of the result; without a row the
  // record keeps what it had.
  pv::PVFile single;
  ov::db::OVDBSession session(ov::db::OVDBSQLiteConnector::NAME, databaseFile(), 0);
  // Ordered by path the files are one, three, two, so A\two.txt is the last row read. It is also
  // the placeholder, which shows that the flag was taken from that same row.
  pv::PVSqlRunner::run(session,
                       "SELECT localUid, path, pathOrig, dir, dirOrig, parentId, itemId, "
                       "localState, remoteState, isDirectory, pathRename, displayName, "
                       "displayNameRename, hash, etag, size, modified, storeState, "
                       "collectionOwner, collectionId, shareLink, resourceType, updated, created, "
                       "isPlaceholder FROM files_view_journal WHERE isDirectory = 0 ORDER BY path",
                       {}, ov::db::into(single));
  EXPECT_EQ(single.path, "A\\two.txt");
  EXPECT_EQ(single.isPlaceholder, 1);

  pv::PVFile untouched = record("keep.txt");
  pv::PVSqlRunner::run(session,
                       "SELECT localUid, path, pathOrig, dir, dirOrig, parentId, itemId, "
                       "localState, remoteState, isDirectory, pathRename, displayName, "
                       "displayNameRename, hash, etag, size, modified, storeState, "
                       "collectionOwner, collectionId, shareLink, resourceType, updated, created, "
                       "isPlaceholder FROM files_view_journal WHERE path = 'none'",
                       {}, ov::db::into(untouched));
  EXPECT_EQ(untouched.path, "keep.txt");

  // A query without isPlaceholder gives 0 there; the placeholder list shows it.
  std::vector<pv::PVFile> files = store->getPlaceholderListView(false);
  // A\two.txt is missing because it was marked as a placeholder above: the list holds the files
  // that are not placeholders yet.
  EXPECT_EQ(pvtest::paths(files), (std::vector<std::string>{"A\\one.txt", "A\\three.txt"}));
  for (const pv::PVFile& file : files) EXPECT_EQ(file.isPlaceholder, 0);
  EXPECT_EQ(store->getByUID("uid-1").path, "A\\one.txt");
  // This list holds the rows that have no UID yet, folders included. A\one.txt got uid-1 above and
  // so drops out.
  EXPECT_EQ(pvtest::paths(store->getUIDListView()),
            (std::vector<std::string>{"A\\", "A\\three.txt", "A\\two.txt"}));
}

TEST_F(StorageTest, IdentityIsNeverReplacedWhenTheMetadataCannotBeRead) {
  std::string identity;
  {
    auto store = openStore();
    identity = store->metadata().get("uuid", "");
  }
  // The table becomes unreadable: the opening must fail, not write a new identity.
  auto db = raw();
  db.exec("ALTER TABLE ovmeta RENAME TO ovmeta_saved");
  // The view takes the name ovmeta but has neither a name nor a value column, so reading the
  // identity fails. With the name left free, the file could pass for one whose metadata table was
  // not created yet.
  db.exec("CREATE VIEW ovmeta AS SELECT 1 AS other");
  EXPECT_THROW(openStore(), ov::OVException);
  // The view has to go first, since a table cannot be renamed to a name that is in use.
  db.exec("DROP VIEW ovmeta");
  db.exec("ALTER TABLE ovmeta_saved RENAME TO ovmeta");
  auto store = openStore();
  // The old value shows that the failed opening left the saved identity alone.
  EXPECT_EQ(store->metadata().get("uuid", ""), identity);
}

TEST_F(StorageTest, DeleteAllEmptiesTheJournalAndRenewsTheIdentity) {
  auto store = openStore();
  addAll(*store, {record("A\\"), record("A\\f.txt")});
  std::string before = store->metadata().get("uuid", "");
  store->deleteAll();
  auto db = raw();
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal"), 0);
  std::string after = db.text("SELECT value FROM ovmeta WHERE name = 'uuid'");
  EXPECT_EQ(after.size(), 36u);
  EXPECT_NE(after, before);
  // The store that did the deleting must give the new identity at once, without being opened
  // again.
  EXPECT_EQ(store->metadata().get("uuid", ""), after);
}

TEST_F(StorageTest, TransactionBracketCommitsTheWrites) {
  auto store = openStore();
  store->startTransaction();
  addAll(*store, {record("A\\"), record("A\\f.txt")});
  // A second start is refused but leaves the running transaction as it is: the end below still
  // succeeds and both rows are stored. The second end throws because no transaction is open by
  // then.
  EXPECT_THROW(store->startTransaction(), ov::OVException);
  store->endTransaction();
  EXPECT_THROW(store->endTransaction(), ov::OVException);
  auto db = raw();
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal"), 2);
}

// The engine's transaction reads the folder's rows before it writes. Another connection
// of the program to the same file (the reply cache, the ignore list) that writes
// meanwhile waits for the transaction's end; it must not commit in between, or the
// transaction's next write fails with "database is locked" without waiting.
TEST_F(StorageTest, AnotherConnectionsWriteWaitsForAnOpenTransaction) {
  auto store = openStore();
  addAll(*store, {record("A\\")});

  std::mutex mutex;
  std::condition_variable changed;
  bool otherWaiting = false;
  bool otherDone = false;
  bool committed = false;
  // All waits share this limit, so a lost wake-up or a missing lock ends in a failed check and not
  // in a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The other connection's busy wait tells the test it waits, then waits for the commit.
  ov::db::OVDBSessionProviderSQLite::setDefaultBusyWait([&](std::chrono::milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    otherWaiting = true;
    changed.notify_all();
    // The wait gives up the mutex, so the test can take it to set committed. The flag is tested
    // before waiting, which means a commit announced earlier is not missed.
    changed.wait_until(lock, deadline, [&] { return committed; });
  });
  // This connection is opened while the callback is the default, so it is the one that uses it;
  // the store was opened before. It is declared after the mutex and the flags the callback refers
  // to, and so is destroyed before them.
  pvtest::RawDatabase other(databaseFile());
  ov::db::OVDBSessionProviderSQLite::setDefaultBusyWait(nullptr);

  store->startTransaction();
  // The listing must run inside the transaction and before the writer starts. It is the read that
  // a later commit by another connection would make out of date.
  EXPECT_EQ(store->getDirectoryList(ov::fs::OVPath(), true)->directories().size(), 1u);
  std::string writeError;
  std::thread writer([&] {
    try {
      other.exec("INSERT OR REPLACE INTO ovmeta (name, value) VALUES ('other', 'written')");
    } catch (const std::exception& error) {
      // An exception that leaves a thread's function ends the process, so the text is kept and
      // checked after the join.
      writeError = error.what();
    }
    std::lock_guard<std::mutex> lock(mutex);
    otherDone = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting for either flag covers both outcomes. If the other write is held back, the callback
    // sets otherWaiting; if it gets through or fails at once, otherDone wakes the test without
    // using up the whole minute.
    EXPECT_TRUE(changed.wait_until(lock, deadline, [&] { return otherWaiting || otherDone; }));
  }
  // These checks do not stop the test on failure. Leaving early would destroy a thread that was
  // not joined, which ends the process, and the writer would still be waiting for committed.
  EXPECT_NO_THROW(store->add(record("A\\f.txt")));
  EXPECT_NO_THROW(store->endTransaction());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The flag is set only after endTransaction(), so the writer tries again when the lock is
    // free. Set earlier, it would send the writer back to a file that is still locked.
    committed = true;
    changed.notify_all();
  }
  writer.join();
  EXPECT_EQ(writeError, "");

  auto db = raw();
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal"), 2);
  EXPECT_EQ(db.text("SELECT value FROM ovmeta WHERE name = 'other'"), "written");
}

}  // namespace

namespace {

// One thread opens and closes transactions while another writes new rows outside
// them (an update of an item nothing is stored for inserts it). Neither may wait for
// the other for good: a transaction's begin and a write that reads first and then
// inserts take the same two locks.
TEST_F(StorageTest, TransactionsAndWritesOfOtherThreadsNeverWaitForEachOther) {
  ov::OVAutoPtr<pv::PVFileStorage> store = openStore();
  addAll(*store, {record("A\\")});
  constexpr int kRounds = 400;

  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  std::string failure;
  auto worker = [&](std::function<void(int)> step) {
    // step is copied into the thread because the parameter is gone once worker returns, while the
    // thread still runs. The mutex, the counter and the failure text are captured by reference and
    // outlive both threads, which are joined below.
    return std::thread([&, step] {
      try {
        for (int round = 0; round < kRounds; ++round) step(round);
      } catch (const std::exception& error) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = error.what();
      }
      // The lock taken in the catch block is released at the end of that block, so taking the
      // mutex again here does not block the thread on itself. A worker that failed is counted as
      // finished too, which lets the test report its error instead of waiting for the time limit.
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      changed.notify_all();
    });
  };
  std::thread transactions = worker([&](int) {
    store->startTransaction();
    store->endTransaction();
  });
  std::thread writes = worker([&](int round) {
    // Each round uses a new path, from A\f0.txt to A\f399.txt, so every update finds nothing
    // stored and takes the way that reads first and then inserts.
    store->update(
        record("A\\f" + std::to_string(round) + ".txt"),
        [](pv::PVFile& row) { row.localState = pv::PVFile::ON_LOCAL; }, true);
  });

  bool done = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    done = changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(60),
                              [&] { return finished == 2; });
  }
  if (!done) {
    // Threads that wait for each other for good cannot be joined: the process ends.
    ADD_FAILURE() << "a transaction's begin and another thread's write wait for each other";
    // _Exit ends the process without running destructors, so the two stuck threads are not
    // touched. It need not write out buffered output either, hence the flush before it, which
    // keeps the failure message.
    std::fflush(stdout);
    std::_Exit(1);
  }
  transactions.join();
  writes.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(raw().number("SELECT count(*) FROM files_journal"), kRounds + 1);
  EXPECT_EQ(store->getItemListView(ov::fs::OVPath("A\\"), false).size(),
            static_cast<std::size_t>(kRounds));
}

}  // namespace
