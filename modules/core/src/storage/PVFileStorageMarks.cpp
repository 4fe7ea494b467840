/*
 * Keeps one in-memory mark per folder key, with the time and sequence number of its latest
 * marking. The updateMemdb overloads turn a folder into a key and end in markFolder; getMemdb
 * copies out the marks new to its caller. List, key index and counter are shared under
 * _memdbMutex.
 */
#include <chrono>
#include <limits>
#include <mutex>

#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "modules/core/src/storage/PVFileStorage.h"

namespace pv {

// --- Change marks ----------------------------------------------------------------

void PVFileStorage::updateMemdb(const ov::fs::OVPath& folder, std::chrono::microseconds time,
                                const std::string& /*text*/) {
  markFolder(folder.toString(ov::fs::OVPath::Unix), time);
}

void PVFileStorage::updateMemdb(const PVRecordPath& folder, std::chrono::microseconds time,
                                const std::string& /*text*/) {
  markFolder(folder.toMark(), time);
}

void PVFileStorage::updateMemdb(const PVRecordPath& folder, const std::string& text) {
  updateMemdb(folder, changeMarkNow(), text);
}

void PVFileStorage::markFolder(const std::string& key, std::chrono::microseconds time) {
  {
    std::lock_guard<std::mutex> lock(_memdbMutex);
    const uint64_t sequence = ++_memdbSequence;
    auto found = _memdbPositions.find(key);
    if (found != _memdbPositions.end()) {
      _memdb[found->second].time = time.count();
      _memdb[found->second].sequence = sequence;
    } else {
      _memdbPositions.emplace(key, _memdb.size());
      _memdb.push_back(MemdbEntry{key, time.count(), sequence});
    }
  }
  // Runs after the lock is released: _memdbMutex is not recursive, so a listener calling getMemdb
  // under it would deadlock.
  if (_markListener) _markListener();
}

void PVFileStorage::updateMemdb(const ov::fs::OVPath& folder, const std::string& text) {
  updateMemdb(folder, changeMarkNow(), text);
}

void PVFileStorage::clearMemdb() {
  std::lock_guard<std::mutex> lock(_memdbMutex);
  // The counter is not reset, so marks made after the clear still exceed a `latest` handed out
  // before it.
  _memdb.clear();
  _memdbPositions.clear();
}

std::vector<PVFileStorage::MemdbEntry> PVFileStorage::getMemdb(int64_t after) const {
  uint64_t latest = 0;
  return getMemdb(after, std::numeric_limits<uint64_t>::max(), latest);
}

std::vector<PVFileStorage::MemdbEntry> PVFileStorage::getMemdb(int64_t after, uint64_t markedAfter,
                                                               uint64_t& latest) const {
  std::vector<MemdbEntry> marks;
  std::lock_guard<std::mutex> lock(_memdbMutex);
  for (const MemdbEntry& entry : _memdb) {
    // The sequence catches marks with an older time: for after 100 and markedAfter 7, time 90 with
    // sequence 8 is returned.
    if (entry.time > after || entry.sequence > markedAfter) marks.push_back(entry);
  }
  latest = _memdbSequence;
  return marks;
}

}  // namespace pv
