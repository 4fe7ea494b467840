/*
 * Checks the per-folder time marks a store keeps, and that one store can be shared between
 * threads. Marks go in through updateMemdb and come back through getMemdb, which returns those
 * later than the given time, so -1 fetches even a mark at time 0. The threaded tests join their
 * workers before counting, because the expected totals hold only once the last write is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

#include "modules/core/tests/storage/PVStorageTestSupport.h"

namespace {

using pvtest::record;
using pvtest::StorageTest;
using std::chrono::microseconds;

TEST_F(StorageTest, MarksKeepOnePerFolderWithTheLatestTime) {
  auto store = openStore();
  store->clearMemdb();  // nothing to clear
  EXPECT_TRUE(store->getMemdb(-1).empty());

  store->updateMemdb(ov::fs::OVPath("A\\B\\"), microseconds(100), "one");
  store->updateMemdb(ov::fs::OVPath("A\\B\\"), microseconds(300), "two");
  store->updateMemdb(ov::fs::OVPath("A\\C\\"), microseconds(200), "");
  std::vector<pv::PVFileStorage::MemdbEntry> marks = store->getMemdb(-1);
  ASSERT_EQ(marks.size(), 2u);
  // Paths given with backslashes come back with forward slashes.
  EXPECT_EQ(marks[0].path, "A/B/");
  EXPECT_EQ(marks[0].time, 300);
  EXPECT_EQ(marks[1].path, "A/C/");

  // An earlier time replaces the stored one; no maximum is kept.
  store->updateMemdb(ov::fs::OVPath("A\\B\\"), microseconds(50), "");
  marks = store->getMemdb(-1);
  EXPECT_EQ(marks[0].time, 50);
  EXPECT_EQ(store->getMemdb(100).size(), 1u);  // only A/C/ is later than 100

  // The current-time form stamps microseconds since 1970.
  int64_t before =
      std::chrono::duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  store->updateMemdb(ov::fs::OVPath("D\\"), "");
  // Asking from one microsecond earlier keeps a stamp equal to `before` in the answer, while the
  // marks at 50 and 200 stay out.
  marks = store->getMemdb(before - 1);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].path, "D/");
  EXPECT_LE(marks[0].time - before, 60LL * 1000 * 1000);

  store->clearMemdb();
  EXPECT_TRUE(store->getMemdb(-1).empty());
}

TEST_F(StorageTest, EightThreadsMarkingOverlappingFoldersGiveOneMarkEach) {
  auto store = openStore();
  const int threads = 8;
  const int folders = 20;
  std::mutex mutex;
  std::condition_variable ready;
  int waiting = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      {
        // Start together so the marks really overlap.
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        ready.notify_all();
        // Waiting releases the mutex so the other workers can count themselves in. After ten
        // seconds a worker goes on regardless, so a slow start costs overlap but cannot hang the
        // test.
        ready.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == threads; });
      }
      for (int round = 0; round < 50; ++round) {
        for (int f = 0; f < folders; ++f) {
          // Each thread walks all 20 folders from its own starting point: thread 3 begins at F3
          // and ends at F2.
          std::string folder = "F" + std::to_string((f + t) % folders) + "\\sub\\";
          store->updateMemdb(ov::fs::OVPath(folder.c_str()), microseconds(round * 100 + t), "");
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<pv::PVFileStorage::MemdbEntry> marks = store->getMemdb(-1);
  ASSERT_EQ(marks.size(), static_cast<size_t>(folders));
  std::set<std::string> unique;
  for (const auto& mark : marks) {
    unique.insert(mark.path);
    // The final write to a folder is some thread's last one, made in round 49 with a time from
    // 4900 to 4907, however the threads interleave.
    EXPECT_GE(mark.time, 49 * 100);  // every folder was marked in the last round
  }
  EXPECT_EQ(unique.size(), static_cast<size_t>(folders));
}

// Writers and readers on four threads share the store; under the sanitizers this
// shows that statements on the one connection never interleave.
TEST_F(StorageTest, FourThreadsWriteAndQueryOneStore) {
  auto store = openStore();
  const int perThread = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      try {
        std::string folder = "T" + std::to_string(t) + "\\";
        store->add(record(folder));
        for (int i = 0; i < perThread; ++i) {
          pv::PVFile file = record(folder + "f" + std::to_string(i) + ".txt");
          // The file has no row yet; this call creates it, as the row count at the end confirms.
          store->update(
              file, [](pv::PVFile& f) { f.size = 7; }, true);
          pv::PVFile found;
          if (!store->tryGetRecord(file, found) || found.size != 7) ++failures;
          std::vector<pv::PVFile> listed;
          store->getListBySearch("f", 5, 0, listed);
          store->updateMemdb(ov::fs::OVPath(folder.c_str()), "");
          // True for i = 0, 10, 20 and 30, so four files per thread end up in state 4.
          if (i % 10 == 0) {
            store->setDeletedFile(file, true);
            store->getItemListView(ov::fs::OVPath(folder.c_str()), false);
          }
        }
      } catch (const std::exception& error) {
        // An exception leaving a thread's function would terminate the whole process, so it is
        // reported here instead.
        ADD_FAILURE() << error.what();
        ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  auto db = raw();
  // Each thread leaves its folder row and 40 file rows, 164 in all.
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal"), 4 * (perThread + 1));
  EXPECT_EQ(db.number("SELECT count(*) FROM files_journal WHERE localState = 4"), 4 * 4);
  EXPECT_EQ(store->getMemdb(-1).size(), 4u);
}

}  // namespace
