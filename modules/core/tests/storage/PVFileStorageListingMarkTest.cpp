#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/storage/PVFileStorageList.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"

using pvtest::record;
using pvtest::StorageTest;

namespace {

// A listing read on a read-only connection of the store's file after a mark is handed
// out only when nothing that may change it happened since the mark: whatever the store's
// connection changed (from any thread, inside a transaction or not) or another
// connection committed refuses it, and a mark taken while the store's connection held
// uncommitted changes never proves anything. When the check passes, the listing read
// is the one the store's connection reads at that moment.
TEST_F(StorageTest, ListingReadAfterAMarkIsTheStoresOnlyWhileNothingChanged) {
  struct Case {
    const char* name;
    // Runs before the mark; may open a transaction (then `between` or the test ends it).
    std::function<void(pv::PVFileStorage&)> before;
    // Runs after the read, before the check.
    std::function<void(pv::PVFileStorage&, pvtest::RawDatabase&)> between;
    bool committedAtMark;
    bool stillTheStores;
  };
  auto nothing = [](pv::PVFileStorage&) {};
  auto resize = [](pv::PVFile& row) { row.size += 1; };
  const std::vector<Case> cases = {
      {"nothing", nothing, [](pv::PVFileStorage&, pvtest::RawDatabase&) {}, true, true},
      {"a read by another connection", nothing,
       [](pv::PVFileStorage&, pvtest::RawDatabase& raw) {
         raw.texts("SELECT path FROM files_journal");
       },
       true, true},
      {"a hash remembered", nothing,
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         ov::fs::OVFile::ContentStamp stamp;
         stamp.identity = "7:42";
         stamp.size = 3;
         pv::PVHash hash;
         hash.value = "abc";
         store.rememberHash(stamp, hash);
       },
       true, true},
      {"an update that matches no row", nothing,
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         store.updateUID("9:9", record("B\\none.txt"));
       },
       true, true},
      {"a file added", nothing,
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) { store.add(record("B\\new.txt")); },
       true, false},
      {"a row updated", nothing,
       [&](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         store.update(record("B\\b.txt"), resize, true);
       },
       true, false},
      {"a row removed", nothing,
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) { store.remove(record("B\\b.txt")); },
       true, false},
      {"a row updated by another thread", nothing,
       [&](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         std::thread([&] { store.update(record("A\\a.txt"), resize, true); }).join();
       },
       true, false},
      {"a commit by another connection", nothing,
       [](pv::PVFileStorage&, pvtest::RawDatabase& raw) {
         raw.exec("UPDATE files_journal SET size = 99 WHERE path = 'B\\b.txt'");
       },
       true, false},
      {"the metadata committed by another connection", nothing,
       [](pv::PVFileStorage&, pvtest::RawDatabase& raw) {
         raw.exec(
             "INSERT OR REPLACE INTO ovmeta (name, value) VALUES ('opened', "
             "'2030-01-01 00:00:00')");
       },
       true, false},
      {"an empty transaction open at the mark",
       [](pv::PVFileStorage& store) { store.startTransaction(); },
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) { store.endTransaction(); }, true, true},
      {"a write in the transaction open at the mark",
       [](pv::PVFileStorage& store) { store.startTransaction(); },
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) {
         store.add(record("B\\new.txt"));
         store.endTransaction();
       },
       true, false},
      {"a write uncommitted at the mark",
       [&](pv::PVFileStorage& store) {
         store.startTransaction();
         store.update(record("B\\b.txt"), resize, true);
       },
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) { store.endTransaction(); }, false,
       false},
      {"only a hash uncommitted at the mark",
       [](pv::PVFileStorage& store) {
         store.startTransaction();
         ov::fs::OVFile::ContentStamp stamp;
         stamp.identity = "7:43";
         pv::PVHash hash;
         hash.value = "def";
         store.rememberHash(stamp, hash);
       },
       [](pv::PVFileStorage& store, pvtest::RawDatabase&) { store.endTransaction(); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own for each case.
    ov::test::TempDir folder;
    const std::string file = folder.nativeOf("filecache.db");
    {
      ov::OVAutoPtr<pv::PVFileStorage> store(new pv::PVFileStorage(ov::fs::OVPath(file.c_str())));
      addAll(*store,
             {record("A\\"), record("A\\a.txt"), record("B\\", "Shown"), record("B\\b.txt")});
      pvtest::RawDatabase raw(file);
      ov::db::OVDBSession reader = store->openReadOnly();
      c.before(*store);
      const pv::PVFileStorage::ListingMark mark = store->listingMark();
      EXPECT_EQ(mark.committed, c.committedAtMark);
      std::vector<std::vector<std::string>> read;
      for (const char* folder : {"A\\", "Shown\\"}) {
        read.push_back(
            pvtest::listingLines(pv::PVFileStorageList(reader, ov::fs::OVPath(folder), true)));
      }
      c.between(*store, raw);
      EXPECT_EQ(store->listingUnchangedSince(mark), c.stillTheStores);
      if (c.stillTheStores) {
        EXPECT_EQ(read[0],
                  pvtest::listingLines(*store->getDirectoryList(ov::fs::OVPath("A\\"), true)));
        EXPECT_EQ(read[1],
                  pvtest::listingLines(*store->getDirectoryList(ov::fs::OVPath("Shown\\"), true)));
        EXPECT_EQ(read[1].size(), 1u);
      }
    }
  }
}

// The read-only connection never writes the file: a write through it is refused, and
// the store's rows stay as they were.
TEST_F(StorageTest, ReadOnlyConnectionRefusesWrites) {
  ov::OVAutoPtr<pv::PVFileStorage> store = openStore();
  addAll(*store, {record("A\\"), record("A\\a.txt")});
  ov::db::OVDBSession reader = store->openReadOnly();
  EXPECT_THROW(pv::PVSqlRunner::run(reader, "DELETE FROM files_journal", {}), ov::OVException);
  EXPECT_EQ(raw().number("SELECT COUNT(*) FROM files_journal"), 2);
}

}  // namespace
