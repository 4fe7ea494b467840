#include "modules/core/src/engine/PVJournalReplay.h"

#include <algorithm>
#include <vector>

namespace pv {

int64_t replayJournal(PVFileStorage& store, int64_t since,
                      const std::function<void(const PVFileStorage::MemdbEntry&)>& refresh,
                      const std::function<bool()>& stopped) {
  int64_t newest = since;
  std::vector<PVFileStorage::MemdbEntry> marks = store.getMemdb(since);
  std::stable_sort(marks.begin(), marks.end(),
                   [](const PVFileStorage::MemdbEntry& a, const PVFileStorage::MemdbEntry& b) {
                     return a.time < b.time;
                   });
  for (const PVFileStorage::MemdbEntry& mark : marks) {
    if (stopped && stopped()) break;
    newest = std::max(newest, mark.time);
    refresh(mark);
  }
  return newest;
}

}  // namespace pv
