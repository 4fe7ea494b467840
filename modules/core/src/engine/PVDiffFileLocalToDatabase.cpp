#include "modules/core/src/engine/PVDiffFileLocalToDatabase.h"

#include <algorithm>
#include <optional>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace pv {

namespace {

// True when the entry at the stored record's display path below the local root is the
// listed file itself (the same identity).
bool stillAtStoredPlace(const ov::fs::OVPath& root, const PVFile& known, const PVFile& listed) {
  if (root.isEmpty() || listed.localUid.empty()) return false;
  const std::optional<PVRecordPath> stored =
      PVRecordPath::fromRecord(known.pathOrig, "stored file");
  if (!stored) return false;
  return ov::fs::OVFile(stored->toLocal(root)).getUID() == listed.localUid;
}

// The listed file at its native path. Built from the text alone: the path's own
// identity is never asked for here, so building it costs no look at the disk.
ov::fs::OVFile listedFile(const PVFile& local) {
  return ov::fs::OVFile(ov::fs::OVPath::parse(local.absolutePath));
}

// A file in step on both sides that holds the bytes of its row is the server's file, and
// its placeholder may be freed up like one fetched from there. One uploaded before
// uploads marked their files in sync (or whose mark was lost) is marked now, for exactly
// the bytes the listing saw: a file changed since keeps its change.
// What the listing read of the file's content stamp; nothing for a record the listing
// did not stamp (one made elsewhere).
std::optional<ov::fs::OVFile::ContentStamp> listedStamp(const PVFile& local) {
  if (local.stampChangedNs == 0 || local.localUid.empty()) return std::nullopt;
  ov::fs::OVFile::ContentStamp listed;
  listed.identity = local.localUid;
  listed.device = local.stampDevice;
  listed.size = local.stampSize;
  listed.modifiedNs = local.stampModifiedNs;
  listed.changedNs = local.stampChangedNs;
  return listed;
}

void markAsTheServers(const PVFile& local, const PVFile& found) {
  if (found.localState != PVFile::ON_LOCAL || found.remoteState != PVFile::ON_REMOTE) return;
  const std::optional<ov::fs::OVFile::ContentStamp> listed = listedStamp(local);
  // The listing read the placeholder record already and found nothing to mark.
  if (!listed || local.absolutePath.empty() || local.placeholderSettled) return;
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  if (!placeholders.access()) return;
  ov::platform::cloudfiles::OVCfPlaceholderInfo info;
  if (!ov::platform::cloudfiles::OVCloudFilter::getPlaceholderInfo(local.absolutePath, info) ||
      info.inSync || info.partial) {
    return;
  }
  placeholders.markInSync(local.absolutePath, *listed);
}

}  // namespace

bool PVDiffFileLocalToDatabase::isVisibleFile(const PVFile& local) {
  if (local.absolutePath.empty()) return false;
  ov::fs::OVFile::EntryInfo info;
  if (!listedFile(local).getEntryInfo(info)) return false;
  return !info.hidden && !info.temporary;
}

bool PVDiffFileLocalToDatabase::isDataAway(const PVFile& local) {
  ov::fs::OVFile::EntryInfo info;
  if (local.absolutePath.empty() || !listedFile(local).getEntryInfo(info)) {
    return true;  // nothing known of it: not taken for an emptied file
  }
  return info.dataAway;
}

void PVDiffFileLocalToDatabase::inBoth(const Entry& entry, const PVFile& found) {
  const PVFile& local = entry.second;
  // A file written anew under a stored name (a fetched server version, say) has a new
  // identity: the row takes it, so that an older file still carrying the previous one
  // (a local copy made from it) is not mistaken for this row moved.
  if (!local.localUid.empty() && local.localUid != found.localUid && !found.isDirectory &&
      !local.isDirectory) {
    PVFile row;
    row.path = found.dir + found.itemId;
    store().updateUID(local.localUid, row);
  }

  if (found.localState == PVFile::ON_UNKNOWN) {
    const PVHash etag = found.etag;
    const std::string modified = found.modified;
    // A file found where a server file was never fetched to (an older copy, a download
    // written in place and cut) is that file only when it holds the server's bytes. When
    // the server named them (its listing's hash) that settles it; otherwise both sides
    // count as changed, and the dirty pass compares the bytes and keeps both versions
    // when they differ, never sending this file over the server's.
    // A placeholder whose content is still away holds no version of its own: the process
    // that made it ended before its row was stored (a power cut). It is the server's
    // file, as stored; one written into meanwhile was listed as what it holds.
    if (isRemotePresent(found.remoteState) && isDataAway(local)) {
      store().update(
          local,
          [](PVFile& row) {
            if (row.localState == PVFile::ON_UNKNOWN) row.localState = PVFile::ON_LOCAL;
          },
          true);
      return;
    }
    if (isRemotePresent(found.remoteState)) {
      const PVHash hash = local.computeLocalHash();
      const bool same = !found.hash.value.empty() && found.hash.value == hash.value;
      store().update(
          local,
          [etag, modified, hash, same](PVFile& row) {
            row.localState = same ? PVFile::ON_LOCAL : PVFile::ON_MODIFIED;
            if (!same) row.remoteState = PVFile::ON_MODIFIED;
            row.etag = etag;
            row.modified = modified;
            row.hash = hash;
          },
          true);
      return;
    }
    store().update(
        local,
        [etag, modified](PVFile& row) {
          row.localState = PVFile::ON_LOCAL;
          row.etag = etag;
          row.modified = modified;
        },
        true);
    return;
  }
  if (!isLocalPresent(found.localState)) return;
  // An empty file is not read, unless the stored size says it held something: a file
  // cut to nothing is a change like any other. A placeholder whose data is still on the
  // server shows no size either, and is no change.
  if (local.size == 0 && (found.size == 0 || isDataAway(local))) return;
  const std::optional<PVHash> read = localHash(local);
  if (!read) {
    changedSinceListed(local);
    return;
  }
  const PVHash hash = *read;
  if (hash == found.hash) {
    markAsTheServers(local, found);
    return;
  }
  const std::string modified = local.modified;
  store().update(
      local,
      [hash, modified](PVFile& row) {
        // The listing read may predate the row's hash: a placeholder fetched meanwhile
        // holds the bytes its row now names, which is no change.
        if (row.hash == hash) return;
        row.localState = PVFile::ON_MODIFIED;
        row.hash = hash;
        row.modified = modified;
      },
      true);
}

std::optional<PVHash> PVDiffFileLocalToDatabase::localHash(const PVFile& local) {
  if (local.isDirectory || local.absolutePath.empty()) return local.computeLocalHash();
  const ov::fs::OVFile file = listedFile(local);
  // The listing read the stamp with the rest of the entry; only a record made
  // elsewhere asks the disk again.
  const std::optional<ov::fs::OVFile::ContentStamp> listed = listedStamp(local);
  ov::fs::OVFile::ContentStamp before;
  if (listed) {
    before = *listed;
  } else if (!file.getContentStamp(before)) {
    return local.computeLocalHash();
  }
  PVHash hash;
  if (reuseHashes && rememberedHash(before, hash)) return hash;
  const int64_t started = ov::fs::OVFile::fileClockNs();
  hash = local.computeLocalHash();
  // Bytes read from a file written after the stamp was taken (a save under way, a
  // free-up that emptied it beneath the read) are no version of it.
  ov::fs::OVFile::ContentStamp after;
  if (!file.getContentStamp(after)) return hash;
  if (after != before) return std::nullopt;
  if (reuseHashes && !hash.value.empty() &&
      std::max(before.modifiedNs, before.changedNs) < started - settleNs) {
    rememberHash(before, hash);
  }
  return hash;
}

void PVDiffFileLocalToDatabase::changedSinceListed(const PVFile& local) {
  OV_LOG(ov::OV_LOG_INFO, "{0} changed while it was read: left for the next pass\n",
         local.absolutePath);
  const std::optional<PVRecordPath> folder = PVRecordPath::fromRecord(local.dir, "listed folder");
  if (folder) store().updateMemdb(folder->asDirectory(), changeMarkNow(), std::string());
}

bool PVDiffFileLocalToDatabase::rememberedHash(const ov::fs::OVFile::ContentStamp& stamp,
                                               PVHash& out) {
  if (!_rememberedRead && first) {
    _rememberedRead = true;
    std::vector<std::string> identities;
    for (const auto& entry : first->files()) {
      const std::string& uid = entry.second.localUid;
      if (uid.empty() || _remembered.count(uid) != 0 || _readBefore.count(uid) != 0) continue;
      _remembered.emplace(uid, Remembered());
      identities.push_back(uid);
    }
    addFound(_remembered, store().rememberedHashes(identities));
  }
  const auto stampIn = [&stamp, &out](const Remembered& entries) {
    for (const auto& entry : entries) {
      if (entry.first != stamp) continue;
      out = entry.second;
      return true;
    }
    return false;
  };
  // Read before: what lacks the stamp may have been remembered since.
  const auto before = _readBefore.find(stamp.identity);
  if (before != _readBefore.end()) {
    return stampIn(before->second) || store().rememberedHash(stamp, out);
  }
  const auto found = _remembered.find(stamp.identity);
  if (found == _remembered.end()) return store().rememberedHash(stamp, out);
  return stampIn(found->second);
}

void PVDiffFileLocalToDatabase::rememberHash(const ov::fs::OVFile::ContentStamp& stamp,
                                             const PVHash& hash) {
  store().rememberHash(stamp, hash);
  for (auto* read : {&_remembered, &_readBefore}) {
    const auto found = read->find(stamp.identity);
    if (found == read->end()) continue;
    // One entry per identity and device, as in the store.
    Remembered& entries = found->second;
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&stamp](const std::pair<ov::fs::OVFile::ContentStamp, PVHash>& e) {
                         return e.first.device == stamp.device;
                       }),
        entries.end());
    entries.emplace_back(stamp, PVHash(hash.value, 0));
  }
}

void PVDiffFileLocalToDatabase::addFound(std::unordered_map<std::string, Remembered>& read,
                                         std::vector<PVFileStorage::RememberedHash> rows) {
  for (PVFileStorage::RememberedHash& row : rows) {
    auto found = read.find(row.stamp.identity);
    if (found == read.end()) continue;
    found->second.emplace_back(std::move(row.stamp), PVHash(std::move(row.hash.value), 0));
  }
}

void PVDiffFileLocalToDatabase::useRememberedHashes(PVFileStorage::RememberedHashes remembered) {
  for (std::string& identity : remembered.identities) {
    _readBefore.emplace(std::move(identity), Remembered());
  }
  addFound(_readBefore, std::move(remembered.found));
}

void PVDiffFileLocalToDatabase::inLocal(const Entry& entry) {
  const PVFile& local = entry.second;
  PVFile known;
  if (!local.localUid.empty()) known = store().getByUID(local.localUid);
  // The file the identity names is still here under its stored name: this one is a
  // copy or a re-created file, not that file moved.
  if (!known.path.empty() && known.dirOrig == local.dir) {
    const std::optional<PVRecordPath> shown = PVRecordPath::fromRecord(known.pathOrig);
    PVFile same;
    if (shown && firstList().tryFindFile(PVFile(shown->toRelative()), same)) known = PVFile();
  }
  // The identity is still found at the stored place in another folder (a hard link):
  // the stored file has not moved, this is one more name for it.
  if (!known.path.empty() && known.dirOrig != local.dir &&
      stillAtStoredPlace(firstList().getRoot(), known, local)) {
    known = PVFile();
  }
  // Only a file the server holds can be moved there. One that never reached it (or
  // that it deleted) is a new file under its new name; its old row goes as deleted.
  if (!known.path.empty() && known.remoteState != PVFile::ON_REMOTE &&
      known.remoteState != PVFile::ON_MODIFIED && known.remoteState != PVFile::ON_MOVED) {
    known = PVFile();
  }
  const bool moved = !known.path.empty();
  if (!moved && !isVisibleFile(local)) return;

  const std::optional<PVRecordPath> listedFolder = PVRecordPath::fromRecord(local.dir);
  if (!listedFolder) return;
  const PVFile folder = store().getFolderView(*listedFolder);
  // A folder the store does not know under this path yet (one whose own move is still
  // pending, say): its files are taken once it is known, never as files of the root.
  if (!local.dir.empty() && folder.path.empty()) return;
  const std::string folderPath = folder.path;
  const std::string folderId = folder.itemId;
  const PVFile listed = local;
  std::vector<std::string>& consumed = consumedUids;
  store().update(
      moved ? known : local,
      [moved, listed, folderPath, folderId, &consumed](PVFile& row) {
        if (!moved) {
          row.localState = PVFile::ON_LOCAL;
          row.modified = listed.modified;
          row.path = folderPath + listed.displayName;
          row.dir = folderPath;
          row.parentId = folderId;
          row.pathReverse = std::string(row.path.rbegin(), row.path.rend());
        } else if (folderPath + listed.displayName == row.path) {
          // Back under its stored name (only the display name differed): there is
          // nothing to move on the server, a move onto itself would never succeed.
          row.displayName = listed.displayName;
          consumed.push_back(listed.localUid);
        } else {
          row.localState = PVFile::ON_MOVED;
          row.displayNameRename = row.displayName;
          row.pathRename = folderPath + listed.displayName;
          consumed.push_back(listed.localUid);
        }
        // The content is read where it is now: a stored row has no local path, and an
        // empty hash would make the moved file look changed and send it up again. A file
        // that was also edited keeps its stored hash, so that the edit is still found
        // and sent once the move is done.
        if (listed.size != 0) {
          if (!moved) {
            row.hash = row.computeLocalHash();
          } else {
            const PVHash now = listed.computeLocalHash();
            if (row.hash.value.empty() || row.hash.value == now.value) row.hash = now;
          }
        }
      },
      true);
}

void PVDiffFileLocalToDatabase::inServer(const Entry& entry) {
  const PVFile& stored = entry.second;
  if (takeMoveSource(consumedUids, stored.localUid)) return;
  if (!stored.pathRename.empty() || !isLocalPresent(stored.localState)) return;
  // A disk listing that is not whole (a folder the ignore list leaves out) says nothing
  // of what it lacks.
  if (!firstList().isWhole()) return;
  store().update(
      stored, [](PVFile& row) { row.localState = PVFile::ON_DELETED; }, true);
}

void PVDiffFileLocalToDatabase::release() {
  PVListingComparer::release();
  consumedUids.clear();
  _remembered.clear();
  _rememberedRead = false;
  _readBefore.clear();
}

}  // namespace pv
