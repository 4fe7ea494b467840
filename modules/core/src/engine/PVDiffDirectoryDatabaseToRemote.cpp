#include "modules/core/src/engine/PVDiffDirectoryDatabaseToRemote.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/engine/PVServerMoves.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogOnce.h"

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
  // Queued by its own stored path, its folder's and its own identifier: looked up by its
  // display path, another folder stored at that path (one whose old name it took) could
  // be listed in its place.
  if (const auto identifier =
          PVRecordPath::fromRecord(stored.dir + stored.itemId, "stored folder")) {
    queue(identifier->toRelative());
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

bool PVDiffDirectoryDatabaseToRemote::listedElsewhere(const PVFile& stored) {
  if (!listedRead) {
    listedRead = true;
    for (const auto& entry : secondList().directories()) {
      const PVFile& server = entry.second;
      listedIdentifiers.insert(server.dir + server.itemId);
      if (!server.etag.value.empty()) listedTags.insert(server.etag.value + '\n' + server.itemId);
    }
  }
  // The stored listing keys its records by display path: the identifier path is the
  // stored folder's own folder and item identifier.
  return listedIdentifiers.count(stored.dir + stored.itemId) != 0 ||
         (!stored.etag.value.empty() &&
          listedTags.count(stored.etag.value + '\n' + stored.itemId) != 0);
}

void PVDiffDirectoryDatabaseToRemote::inLocal(const Entry& entry) {
  const PVFile& stored = entry.second;
  if (!stored.pathRename.empty() || !isRemotePresent(stored.remoteState)) return;
  // Left out of the listing, not deleted (see PVIDirectoryList::isWithheld).
  if (isWithheldOnServer(entry)) return;
  if (!secondList().isWhole()) return;
  // Listed under its new name (or moved into a folder of this listing): its entry
  // there is the rename (inServer).
  if (listedElsewhere(stored)) return;
  if (gone) {
    gone->push_back(stored);
    return;
  }
  takeForDeleted(store(), stored);
}

void PVDiffDirectoryDatabaseToRemote::takeForDeleted(PVFileStorage& store, const PVFile& folder) {
  PVFile probe;
  probe.path = folder.dir + folder.itemId;
  probe.isDirectory = true;
  PVFile row;
  if (!store.tryGetRecord(probe, row) || row.path != probe.path) return;
  if (!row.pathRename.empty() || !isRemotePresent(row.remoteState)) return;
  store.setDeletedDirectory(row, false);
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
  if (known.path.empty()) {
    // A stored folder the server renamed, or moved here from another folder: it moves
    // here, its rows with it, and nothing is added for it.
    if (const std::optional<PVFile> moved = PVServerMoves::storedFolderOf(store(), server)) {
      if (PVServerMoves::record(store(), *moved, server) != PVServerMoves::Outcome::NotAMove)
        return;
    } else if (const std::optional<std::string> shown = PVServerMoves::targetOf(store(), server)) {
      // New here, under a display path a stored folder still holds (one the server
      // renamed or moved away, whose move here is still to come): it waits for the next
      // pass, so that two server folders never share one local folder.
      const std::string identifier = server.dir + server.itemId;
      // Shown at the stored path of another folder (the server renamed that one, and this
      // one took its old name): the store cannot tell the two folders' items apart, and
      // the folder stays out of the sync folder (the user is told) until either is given
      // another name on the server.
      if (PVServerMoves::storedPathTaken(store(), *shown, identifier)) {
        if (ov::OVLogOnce::first("Server folder shown at a stored path: " + *shown)) {
          OV_LOG(ov::OV_LOG_ERROR,
                 "Server folder {0} is shown as {1}, the former name of another folder: left "
                 "out\n",
                 shownRecordPath(identifier), shownRecordPath(*shown));
          if (auto listener = context->notification()) {
            listener->notify(2, "The server folder " + shownRecordPath(identifier) +
                                    " has the former name of another folder, \"" +
                                    shownRecordPath(*shown) +
                                    "\". It is not synchronized here until one of them is "
                                    "renamed on the server.");
          }
        }
        return;
      }
      if (PVServerMoves::displayPathTaken(store(), *shown, identifier)) {
        OV_LOG(ov::OV_LOG_INFO,
               "Server folder {0} takes the place of another folder here: left for the next "
               "pass\n",
               shownRecordPath(*shown));
        if (const auto parent = PVRecordPath::fromRecord(*shown)) {
          store().updateMemdb(parent->parent().asDirectory(), changeMarkNow(), std::string());
        }
        return;
      }
    }
  }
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
