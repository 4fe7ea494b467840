/*
 * Keeps a list of changed directories with times and, on request, compares the local and server
 * listings of those newer than a given time. Files found on one side only become entries directly;
 * files on both sides are judged by the etag in their stored record. The mutex guards just the
 * marks, and listing and lookup work on a copy.
 */
#include "modules/core/src/diff/PVDiffDatabase.h"

#include <algorithm>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"

namespace pv {

namespace {

std::string packed(const PVHash& hash) { return hash.value + ":" + std::to_string(hash.counter); }

}  // namespace

PVDiffDatabase::PVDiffDatabase(RecordLookup lookup) : _lookup(std::move(lookup)) {}

PVDiffDatabase::~PVDiffDatabase() = default;

void PVDiffDatabase::markChanged(const ov::fs::OVPath& directory, std::chrono::microseconds time) {
  const std::string key = directory.toString(ov::fs::OVPath::Unix);
  std::lock_guard<std::mutex> lock(_mutex);
  for (auto& mark : _marks) {
    if (mark.first.toString(ov::fs::OVPath::Unix) == key) {
      // The mark keeps its place in the list; only its time changes.
      mark.second = time;
      return;
    }
  }
  _marks.emplace_back(directory, time);
}

PVDiffDelta PVDiffDatabase::collectDelta(const Lister& local, const Lister& server,
                                         std::chrono::microseconds since) {
  std::vector<std::pair<ov::fs::OVPath, std::chrono::microseconds>> marks;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& mark : _marks) {
      if (mark.second > since) marks.push_back(mark);
    }
  }
  // Parents come before their subdirectories, and directories of equal depth stay in the order
  // they were first marked.
  std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) {
    return a.first.getDirs().size() < b.first.getDirs().size();
  });

  PVDiffDelta delta;
  delta.last = since;
  for (const auto& mark : marks) {
    ov::OVAutoPtr<PVIDirectoryList> localList = local(mark.first);
    ov::OVAutoPtr<PVIDirectoryList> serverList = server(mark.first);
    // The throw discards the partial delta but leaves the marks, so a repeat with the same time
    // visits them again.
    if (!localList || !serverList) throw ov::OVNullPointerException(0);

    PVFile found;
    for (const auto& entry : localList->files()) {
      const PVFile& record = entry.second;
      // A match as either a directory or a file counts as present on the server.
      if (serverList->tryFindDir(record, found) || serverList->tryFindFile(record, found)) {
        compare(record, found, delta);
      } else {
        delta.entries.emplace_back(PVFile::relativePath(record.path), PVFile());
      }
    }
    for (const auto& entry : serverList->files()) {
      const PVFile& record = entry.second;
      if (!localList->tryFindDir(record, found) && !localList->tryFindFile(record, found))
        delta.entries.emplace_back(PVFile::relativePath(record.path), record);
    }
    // With marks at 12 and 15 and a start of 10, this ends at 15; passing 15 next time skips both.
    delta.last = std::max(delta.last, mark.second);
  }
  return delta;
}

void PVDiffDatabase::compare(const PVFile& local, const PVFile& server, PVDiffDelta& delta) const {
  PVFile stored;
  if (!_lookup(local, stored)) {
    OV_LOG(ov::OV_LOG_ERROR, "Owerriding untracked file.\n");
    return;
  }
  // Without a stored etag value there is no known server version to compare with, so no entry is
  // made.
  if (stored.etag.value.empty()) return;
  if (stored.etag.value != server.etag.value) {
    OV_LOG(ov::OV_LOG_ERROR,
           "Local file has different remote etag then remote file {0} != {1} => deleted and "
           "created with same name => fail\n",
           packed(stored.etag), packed(server.etag));
    return;
  }
  // Counters are compared only under equal etag values: stored 3 against server 5 yields an entry,
  // equal counters yield nothing.
  if (stored.etag.counter < server.etag.counter) {
    delta.entries.emplace_back(PVFile::relativePath(stored.path), server);
  } else if (stored.etag.counter > server.etag.counter) {
    OV_LOG(ov::OV_LOG_ERROR,
           "Local file has greather remote version then remote file {0} < {1} => something "
           "wrong happen :(\n",
           packed(stored.etag), packed(server.etag));
  }
}

}  // namespace pv
