#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"

namespace pv {

std::string PVDiffDirectoryLocalToDatabase::newDirectoryId(const std::string& seed) {
  uint64_t h = 0;
  for (char c : seed) {
    const int64_t byte = static_cast<signed char>(c);
    h = h * 101u + static_cast<uint64_t>(byte);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%012llx",
                static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
  return text;
}

void PVDiffDirectoryLocalToDatabase::inBoth(const Entry& entry, const PVFile& found) {
  const PVFile& local = entry.second;
  const bool inStep = found.localState == PVFile::ON_LOCAL && !found.localUid.empty();
  if (inStep || !found.pathRename.empty()) return;
  // The row written carries the stored (identifier) path the identity is stored under;
  // the listed record carries the display path.
  PVFile written = store().update(
      found, [](PVFile& row) { row.localState = PVFile::ON_LOCAL; }, true);
  store().updateUID(local.localUid, written);
}

void PVDiffDirectoryLocalToDatabase::inLocal(const Entry& entry) {
  const PVFile& local = entry.second;
  PVFile known;
  if (!local.localUid.empty()) known = store().getByUID(local.localUid);
  // The directory the identity names is still here under its stored name.
  if (!known.path.empty() && known.dirOrig == local.dir) {
    const std::optional<PVRecordPath> shown = PVRecordPath::fromRecord(known.pathOrig);
    PVFile same;
    if (shown && firstList().tryFindDir(PVFile(shown->toRelative()), same)) known = PVFile();
  }
  PVFile record = local;
  const std::optional<PVRecordPath> listedParent = PVRecordPath::fromRecord(record.dir);
  if (!listedParent) return;
  const std::optional<PVRecordPath> parent =
      listedParent->isRoot() ? listedParent : store().getItemPath(*listedParent);
  // A parent the store does not know under this path yet (one whose own move is still
  // pending, say): its folders are taken once it is known, never as folders of the root.
  if (!parent || (!listedParent->isRoot() && parent->isRoot())) return;
  const bool moved = !known.path.empty();
  if (!moved) {
    const std::optional<PVRecordPath> path =
        local.isDirectory
            ? parent->child(newDirectoryId(parent->text() + local.displayName + local.localUid),
                            true)
            : parent->child(record.displayName, false);
    if (!path) return;
    record.setPath(path->toRelative(), ov::fs::OVPath());
  }
  const PVFile::State knownRemote = known.remoteState;
  const std::string knownItem = known.itemId;
  const std::string newName = record.displayName;
  const std::string uid = local.localUid;
  std::vector<std::string>& consumed = consumedUids;
  store().update(
      moved ? known : record,
      [moved, knownRemote, knownItem, parentText = parent->text(), newName, uid,
       &consumed](PVFile& row) {
        if (!moved) {
          row.localState = PVFile::ON_LOCAL;
        } else if (knownRemote == PVFile::ON_REMOTE && row.pathRename.empty()) {
          row.localState = PVFile::ON_MOVED;
          row.pathRename = parentText + knownItem;
          row.displayNameRename = row.displayName;
          row.displayName = newName;
          consumed.push_back(uid);
        }
      },
      true);
}

void PVDiffDirectoryLocalToDatabase::inServer(const Entry& entry) {
  const PVFile& stored = entry.second;
  if (takeMoveSource(consumedUids, stored.localUid)) return;
  if (!stored.pathRename.empty() || !isLocalPresent(stored.localState)) return;
  // A disk listing that is not whole (a folder the ignore list leaves out) says nothing
  // of what it lacks.
  if (!firstList().isWhole()) return;
  store().setDeletedDirectory(stored, true);
}

void PVDiffDirectoryLocalToDatabase::release() {
  PVListingComparer::release();
  consumedUids.clear();
}

}  // namespace pv
