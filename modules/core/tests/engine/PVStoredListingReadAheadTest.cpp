#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/engine/PVStoredListingReadAhead.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using pvtest::record;

class PVStoredListingReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pvtest::useSQLite();
    store = ov::OVAutoPtr<pv::PVFileStorage>(new pv::PVFileStorage(ov::fs::OVPath(file().c_str())));
    // Three levels of folders, two files in each; a folder shown under another name.
    for (const char* folder : {"A\\", "B\\", "A\\C\\", "A\\D\\", "B\\E\\", "A\\C\\F\\"}) {
      store->add(record(folder, std::string(folder) == "B\\" ? "Bee" : ""));
      folders.push_back(folder);
      for (const char* name : {"1.txt", "2.txt"}) store->add(record(folder + std::string(name)));
    }
  }

  std::string file() const { return data.nativeOf("filecache.db"); }

  // Walks the stored tree from the root as the full pass does, taking each folder's
  // listing from `ahead` and calling `between` before each take. Every listing taken
  // must be the one the store's connection reads right after it. Returns the folders
  // taken.
  int walk(pv::PVStoredListingReadAhead& ahead, const std::function<void()>& between) {
    std::deque<ov::fs::OVPath> pending{ov::fs::OVPath()};
    ahead.request(pending.front());
    int taken = 0;
    while (!pending.empty()) {
      const ov::fs::OVPath folder = pending.front();
      pending.pop_front();
      between();
      ov::OVAutoPtr<pv::PVIDirectoryList> listing = ahead.take(folder);
      ++taken;
      EXPECT_EQ(pvtest::listingLines(*listing),
                pvtest::listingLines(*store->getDirectoryList(folder, true)))
          << "folder " << folder.toString();
      for (const auto& entry : listing->directories()) {
        pending.push_back(ov::fs::OVPath(entry.first.c_str()));
        ahead.request(pending.back());
      }
    }
    return taken;
  }

  ov::test::TempDir data;
  ov::OVAutoPtr<pv::PVFileStorage> store;
  std::vector<std::string> folders;
};

// With nothing written during the walk, every listing read ahead is handed out.
TEST_F(PVStoredListingReadAheadTest, UnchangedStoreUsesEveryListingReadAhead) {
  for (std::size_t depth : {1, 4}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    pv::PVStoredListingReadAhead ahead(*store, depth);
    const int taken = walk(ahead, [] {});
    EXPECT_EQ(taken, 7);
    EXPECT_EQ(ahead.usedCount(), 7u);
    EXPECT_EQ(ahead.rereadCount(), 0u);
  }
}

// Whatever is written between the reads and the takes (through the store from this or
// another thread, inside a transaction left open across a take, or committed by another
// connection), each take gives the listing the store's connection reads at that moment.
TEST_F(PVStoredListingReadAheadTest, EveryTakeIsTheStoresListingWhateverIsWrittenMeanwhile) {
  std::mt19937 random(20261215);
  auto pick = [&](std::size_t count) {
    return static_cast<std::size_t>(
        std::uniform_int_distribution<int>(0, static_cast<int>(count) - 1)(random));
  };
  pvtest::RawDatabase raw(file());
  bool transactionOpen = false;
  int added = 0;
  auto resize = [](pv::PVFile& row) { row.size += 1; };
  const std::vector<std::function<void()>> writes = {
      // A file added, changed, removed through the store.
      [&] { store->add(record(folders[pick(folders.size())] + "n" + std::to_string(added++))); },
      [&] { store->update(record(folders[pick(folders.size())] + "1.txt"), resize, true); },
      [&] { store->remove(record(folders[pick(folders.size())] + "2.txt")); },
      // The same from another thread on the store's connection.
      [&] {
        const std::string path = folders[pick(folders.size())] + "1.txt";
        std::thread([&] { store->update(record(path), resize, true); }).join();
      },
      // A commit of another connection (which would wait for the store's open
      // transaction, held by this thread).
      [&] {
        if (transactionOpen) return;
        raw.exec("UPDATE files_journal SET size = size + 1 WHERE path = ?",
                 {folders[pick(folders.size())] + "1.txt"});
      },
      // A write left uncommitted across the next take, committed at the following one.
      [&] {
        if (transactionOpen) {
          store->endTransaction();
        } else {
          store->startTransaction();
          store->update(record(folders[pick(folders.size())] + "1.txt"), resize, true);
        }
        transactionOpen = !transactionOpen;
      },
      // Nothing the listings read.
      [&] {
        ov::fs::OVFile::ContentStamp stamp;
        stamp.identity = "1:" + std::to_string(pick(1000));
        pv::PVHash hash;
        hash.value = "h";
        store->rememberHash(stamp, hash);
      },
      [] {},
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pv::PVStoredListingReadAhead ahead(*store, 1 + pick(4));
    const int taken = walk(ahead, [&] { writes[pick(writes.size())](); });
    EXPECT_EQ(ahead.usedCount() + ahead.rereadCount(), static_cast<std::size_t>(taken));
  }
  if (transactionOpen) store->endTransaction();
}

// A folder read ahead while the store's connection holds a change not committed yet
// (which the read connection cannot see) is read again at the take, on the store's
// connection, and shows the change; a skipped folder is not read, and taking more than
// was requested throws.
TEST_F(PVStoredListingReadAheadTest, ListingReadBesideAnUncommittedChangeIsReadAgain) {
  pv::PVStoredListingReadAhead ahead(*store, 2);
  store->startTransaction();
  store->update(
      record("A\\1.txt"), [](pv::PVFile& row) { row.size = 77; }, true);
  ahead.request(ov::fs::OVPath("A\\"));
  ov::OVAutoPtr<pv::PVIDirectoryList> listing = ahead.take(ov::fs::OVPath("A\\"));
  store->endTransaction();
  EXPECT_EQ(ahead.rereadCount(), 1u);
  pv::PVFile changed;
  ASSERT_TRUE(listing->tryFindFile(pv::PVFile(ov::fs::OVPath("A\\1.txt")), changed));
  EXPECT_EQ(changed.size, 77);
  ahead.request(ov::fs::OVPath("B\\"));
  ahead.skip();
  EXPECT_THROW(ahead.take(ov::fs::OVPath("B\\")), ov::OVException);
  EXPECT_EQ(ahead.usedCount() + ahead.rereadCount(), 1u);
}

}  // namespace
