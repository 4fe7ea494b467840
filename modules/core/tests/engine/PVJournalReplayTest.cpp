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

// A mark whose time is not newer than the replay's cursor but that was made after the
// previous replay copied the marks (a thread that read the clock before the copy and
// stored its mark after it, a clock set back) is replayed by the next replay; a mark
// made before the copy and as old as the cursor is not.
TEST_F(PVJournalReplayTest, MarksMadeAfterTheCopyAreReplayedWhateverTheirTime) {
  struct Case {
    const char* name;
    bool markDuringReplay;  // else after the replay
    int64_t lateTime;
  };
  const Case cases[] = {
      {"stored during the replay, clock read before the copy", true, 15},
      {"stored during the replay, as old as the cursor", true, 30},
      {"stored after the replay, clock set back", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store().clearMemdb();
    mark("a\\", 10);
    mark("b\\", 30);
    uint64_t marked = 0;
    std::vector<std::string> seen;
    const auto record = [&](const pv::PVFileStorage::MemdbEntry& entry) {
      seen.push_back(entry.path);
    };
    int64_t newest = pv::replayJournal(store(), 0, marked, [&](const auto& entry) {
      record(entry);
      if (c.markDuringReplay && entry.path == "a/") mark("late\\", c.lateTime);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a/", "b/"}));
    EXPECT_EQ(newest, 30);
    if (!c.markDuringReplay) mark("late\\", c.lateTime);
    seen.clear();
    newest = pv::replayJournal(store(), newest, marked, record);
    EXPECT_EQ(seen, std::vector<std::string>{"late/"});
    EXPECT_EQ(newest, 30);
    // Replayed once: the next replay finds nothing.
    seen.clear();
    EXPECT_EQ(pv::replayJournal(store(), newest, marked, record), 30);
    EXPECT_TRUE(seen.empty());
  }
}

// A replay cut short by a stop leaves its copy's late marks to the next replay, and a
// mark as old as the cursor made before the first copy stays unreplayed as before.
TEST_F(PVJournalReplayTest, ALateMarkOfAReplayCutShortWaitsForTheNextOne) {
  mark("a\\", 10);
  uint64_t marked = 0;
  int64_t newest = pv::replayJournal(store(), 0, marked, [](const auto&) {});
  ASSERT_EQ(newest, 10);
  mark("late\\", 5);  // older than the cursor, made after the copy
  mark("c\\", 20);
  std::vector<std::string> seen;
  newest = pv::replayJournal(
      store(), newest, marked, [&](const auto& entry) { seen.push_back(entry.path); },
      [&] { return !seen.empty(); });
  EXPECT_EQ(seen, std::vector<std::string>{"late/"});
  EXPECT_EQ(newest, 10);
  seen.clear();
  newest = pv::replayJournal(store(), newest, marked,
                             [&](const auto& entry) { seen.push_back(entry.path); });
  // The late mark comes again (replays are refreshes: twice is harmless), then c.
  EXPECT_EQ(seen, (std::vector<std::string>{"late/", "c/"}));
  EXPECT_EQ(newest, 20);
}

}  // namespace
