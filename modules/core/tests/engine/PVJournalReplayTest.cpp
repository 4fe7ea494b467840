#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "PVEngineTestSupport.h"
#include "modules/core/src/engine/PVJournalReplay.h"

namespace {

using std::chrono::microseconds;

class PVJournalReplayTest : public pvtest::EngineFixture {
 protected:
  void mark(const std::string& folder, int64_t time) {
    store().updateMemdb(pv::PVSafePath::relative(folder), microseconds(time), std::string());
  }
};

TEST_F(PVJournalReplayTest, ReplaysNewerMarksOldestFirstAndReturnsTheNewestTime) {
  mark("a\\", 30);
  mark("b\\", 10);
  mark("c\\", 20);
  mark("old\\", 5);  // as old as `since`: not replayed
  std::vector<std::string> seen;
  int64_t newest = pv::replayJournal(
      store(), 5, [&](const pv::PVFileStorage::MemdbEntry& entry) { seen.push_back(entry.path); });
  EXPECT_EQ(seen, (std::vector<std::string>{"b/", "c/", "a/"}));
  EXPECT_EQ(newest, 30);
  // Nothing newer: nothing replayed, `since` comes back.
  seen.clear();
  EXPECT_EQ(pv::replayJournal(
                store(), 30,
                [&](const pv::PVFileStorage::MemdbEntry& entry) { seen.push_back(entry.path); }),
            30);
  EXPECT_TRUE(seen.empty());
  // One microsecond newer is replayed; the marks stay.
  mark("a\\", 31);
  EXPECT_EQ(pv::replayJournal(store(), 30, [](const pv::PVFileStorage::MemdbEntry&) {}), 31);
  EXPECT_EQ(store().getMemdb(0).size(), 4u);
}

TEST_F(PVJournalReplayTest, AFailingRefreshEndsTheReplay) {
  mark("a\\", 10);
  mark("b\\", 20);
  int calls = 0;
  EXPECT_THROW(pv::replayJournal(store(), 0,
                                 [&](const pv::PVFileStorage::MemdbEntry&) {
                                   ++calls;
                                   throw std::runtime_error("listing failed");
                                 }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
}

// A stop seen before a mark ends the replay there: the time returned is the last one
// replayed, so the marks after it are replayed next time.
TEST_F(PVJournalReplayTest, AStopEndsTheReplayBeforeTheNextMark) {
  mark("a\\", 10);
  mark("b\\", 20);
  mark("c\\", 30);
  std::vector<std::string> seen;
  bool stop = false;
  const int64_t newest = pv::replayJournal(
      store(), 0,
      [&](const pv::PVFileStorage::MemdbEntry& entry) {
        seen.push_back(entry.path);
        stop = entry.path == "b/";
      },
      [&] { return stop; });
  EXPECT_EQ(seen, (std::vector<std::string>{"a/", "b/"}));
  EXPECT_EQ(newest, 20);
  seen.clear();
  EXPECT_EQ(pv::replayJournal(
                store(), newest,
                [&](const pv::PVFileStorage::MemdbEntry& entry) { seen.push_back(entry.path); }),
            30);
  EXPECT_EQ(seen, std::vector<std::string>{"c/"});
}

}  // namespace
