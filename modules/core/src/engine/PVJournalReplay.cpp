/*
 * Replays a store's change marks in order of time through one shared loop. Both overloads copy the
 * marks first and then run it; the second also carries a marking number from call to call.
 */
#include "modules/core/src/engine/PVJournalReplay.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pv {

namespace {

int64_t replay(std::vector<PVFileStorage::MemdbEntry> marks, int64_t since,
               const std::function<void(const PVFileStorage::MemdbEntry&)>& refresh,
               const std::function<bool()>& stopped, bool& cut) {
  int64_t newest = since;
  // Marks of equal time keep the order the store gave them.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const PVFileStorage::MemdbEntry& a, const PVFileStorage::MemdbEntry& b) {
                     return a.time < b.time;
                   });
  cut = false;
  for (const PVFileStorage::MemdbEntry& mark : marks) {
    // Asked before the mark counts: with marks 110, 120 and 130 and a stop before the third, 120
    // is returned and 130 is still newer.
    if (stopped && stopped()) {
      cut = true;
      break;
    }
    newest = std::max(newest, mark.time);
    refresh(mark);
  }
  return newest;
}

}  // namespace

int64_t replayJournal(PVFileStorage& store, int64_t since,
                      const std::function<void(const PVFileStorage::MemdbEntry&)>& refresh,
                      const std::function<bool()>& stopped) {
  bool cut = false;
  return replay(store.getMemdb(since), since, refresh, stopped, cut);
}

int64_t replayJournal(PVFileStorage& store, int64_t since, uint64_t& markedSince,
                      const std::function<void(const PVFileStorage::MemdbEntry&)>& refresh,
                      const std::function<bool()>& stopped) {
  uint64_t latest = 0;
  std::vector<PVFileStorage::MemdbEntry> marks = store.getMemdb(since, markedSince, latest);
  bool cut = false;
  const int64_t newest = replay(std::move(marks), since, refresh, stopped, cut);
  // After a cut the old number stays, so the next copy takes in the marks not reached.
  if (!cut) markedSince = latest;
  return newest;
}

}  // namespace pv
