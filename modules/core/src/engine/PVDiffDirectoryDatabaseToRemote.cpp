#include "modules/core/src/engine/PVDiffDirectoryDatabaseToRemote.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"

namespace pv {

namespace {

// A rename target the store built from display names; "" (no rename) when one of the
// names could leave the sync folder.
std::string movedPath(const std::string& text) {
  const std::optional<PVRecordPath> target = PVRecordPath::fromRecord(text, "rename target");
  return target ? target->text() : std::string();
}

}  // namespace

namespace {

const char* const kSelfOwner = "__self__";

}  // namespace

PVDiffDirectoryDatabaseToRemote::PVDiffDirectoryDatabaseToRemote(
    ov::OVAutoPtr<PVContextInstance> context, ov::OVAutoPtr<PVIDirectoryList> first,
    ov::OVAutoPtr<PVIDirectoryList> second, std::deque<ov::fs::OVPath>* pendingDirectories)
    : PVListingComparer(std::move(context), std::move(first), std::move(second)),
      pendingDirectories(pendingDirectories) {}

void PVDiffDirectoryDatabaseToRemote::queue(const ov::fs::OVPath& path) {
  if (pendingDirectories) pendingDirectories->push_back(path);
}

void PVDiffDirectoryDatabaseToRemote::inBoth(const Entry& entry, const PVFile& server) {
  const PVFile& stored = entry.second;
  if (const auto identifier = PVRecordPath::fromRecord(stored.path, "stored folder")) {
    if (const auto path = store().getDisplayPath3(*identifier)) queue(path->toRelative());
  }
  if (stored.remoteState != PVFile::ON_REMOTE) {
    updateStored(
        stored,
        [server](PVFile& row) {
          row.remoteState = PVFile::ON_REMOTE;
          row.collectionOwner = server.collectionOwner;
          row.size = server.size;
          row.displayName = server.displayName;
          row.resourceType = server.resourceType;
        },
        true);
    return;
  }
  if ((stored.collectionOwner.empty() || stored.collectionOwner == kSelfOwner) &&
      server.collectionOwner != kSelfOwner) {
    const std::string value = server.collectionOwner;
    updateStored(
        stored, [value](PVFile& row) { row.collectionOwner = value; }, false);
  }
  fillEmpty(stored, server, &PVFile::displayName);
  fillEmpty(stored, server, &PVFile::resourceType);
}

void PVDiffDirectoryDatabaseToRemote::inLocal(const Entry& entry) {
  const PVFile& stored = entry.second;
  if (!stored.pathRename.empty() || !isRemotePresent(stored.remoteState)) return;
  // Left out of the listing, not deleted (see PVIDirectoryList::isWithheld).
  if (isWithheldOnServer(entry)) return;
  if (!secondList().isWhole()) return;
  store().setDeletedDirectory(stored, false);
}

void PVDiffDirectoryDatabaseToRemote::inServer(const Entry& entry) {
  const PVFile& server = entry.second;
  if (nothingStored) {
    // What the general case below does for a folder stored nowhere, without the
    // look-ups that find nothing.
    if (const auto listed = PVRecordPath::fromRecord(server.path, "server folder")) {
      queue(listed->toRelative());
    }
    PVFile row = server;
    if (row.pathRename.empty()) {
      row.remoteState = PVFile::ON_REMOTE;
      row.size = server.size;
    }
    if (!row.itemId.empty()) store().add(row);
    return;
  }
  const PVFile known = store().getFolderView(server);
  const bool knownHasPath = !known.path.empty();
  const std::optional<PVRecordPath> listed =
      knownHasPath ? PVRecordPath::fromRecord(server.dir + known.itemId, "stored folder")
                   : PVRecordPath::fromRecord(server.path, "server folder");
  if (listed) queue(listed->toRelative());

  const bool moved = knownHasPath && server.path != known.dirOrig + known.displayNameRename +
                                                        (known.isDirectory ? "\\" : "");
  PVFileStorage& files = store();
  store().update(
      knownHasPath ? known : server,
      [moved, server, known, &files](PVFile& row) {
        if (!moved) {
          if (row.pathRename.empty()) {
            row.remoteState = PVFile::ON_REMOTE;
            row.size = server.size;
          }
          return;
        }
        row.displayNameRename = row.displayName;
        row.displayName = server.displayName;
        if (server.parentId != row.parentId && row.pathRename.empty()) {
          row.remoteState = PVFile::ON_MOVED;
          row.pathRename = movedPath(files.getDisplayPathAfterMove(server.itemId, server.parentId));
        } else if (server.displayName != known.displayName) {
          row.remoteState = PVFile::ON_MODIFIED;
          if (row.localState == PVFile::ON_MODIFIED || row.localState == PVFile::ON_MOVED) {
            row.displayNameRename = row.displayName;
          }
          row.pathRename = movedPath(files.getDisplayPathAfterMove(known.itemId, known.parentId));
        }
      },
      true);
}

}  // namespace pv
