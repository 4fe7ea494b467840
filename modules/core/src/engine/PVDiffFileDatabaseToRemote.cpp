#include "modules/core/src/engine/PVDiffFileDatabaseToRemote.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/storage/PVFileStorage.h"

namespace pv {

namespace {

// The fields a changed or first-seen server file brings into its row.
PVFile::Mutator takeServerFields(const PVFile& server, PVFile::State remoteState) {
  return [server, remoteState](PVFile& row) {
    row.remoteState = remoteState;
    row.etag = server.etag;
    row.modified = server.modified;
    row.size = server.size;
    row.shareLink = server.shareLink;
    row.displayName = server.displayName;
    row.resourceType = server.resourceType;
  };
}

}  // namespace

void PVDiffFileDatabaseToRemote::inBoth(const Entry& entry, const PVFile& server) {
  const PVFile& stored = entry.second;
  if (stored.remoteState == PVFile::ON_UNKNOWN) {
    if (!server.isDirectory && !stored.isDirectory) {
      takeFirstServerVersion(stored, server);
    } else {
      updateStored(stored, takeServerFields(server, PVFile::ON_REMOTE), true);
    }
    return;
  }
  if (!isRemotePresent(stored.remoteState)) return;
  if (stored.etag != server.etag) {
    // While an upload of the file runs, the listing may show the version it is making:
    // that upload's end reads what the server holds and records it (another client's
    // version after ours as a change on both sides).
    if (context->outputQueue().holdsPath(stored.path)) return;
    // Only a row still holding the version compared takes the listing's as a server
    // change. An upload of ours that ended since the row was read has put the tag of
    // the version it made there: the listing, read before or after that upload landed,
    // is no change of another client's, and the next listing compares again.
    const PVHash compared = stored.etag;
    const PVFile::Mutator take = takeServerFields(server, PVFile::ON_MODIFIED);
    updateStored(
        stored,
        [compared, take](PVFile& row) {
          if (row.etag == compared) take(row);
        },
        true);
    return;
  }
  // Same content: only empty stored metadata is filled, without marking the row changed.
  fillEmpty(stored, server, &PVFile::shareLink);
  fillEmpty(stored, server, &PVFile::displayName);
  fillEmpty(stored, server, &PVFile::resourceType);
}

void PVDiffFileDatabaseToRemote::takeFirstServerVersion(const PVFile& stored,
                                                        const PVFile& server) {
  // Its upload's end records what the server holds.
  if (context->outputQueue().holdsPath(stored.path)) return;
  const PVFile::Mutator take = takeServerFields(server, PVFile::ON_REMOTE);
  if (stored.localState == PVFile::ON_DELETED) {
    // Deleted here before it went up: the server's file was never this one, and is
    // fetched rather than deleted.
    updateStored(
        stored,
        [take](PVFile& row) {
          if (row.remoteState != PVFile::ON_UNKNOWN || row.localState != PVFile::ON_DELETED) return;
          take(row);
          row.localState = PVFile::ON_UNKNOWN;
        },
        true);
    return;
  }
  if (stored.localState != PVFile::ON_LOCAL && stored.localState != PVFile::ON_MODIFIED) {
    updateStored(stored, take, true);
    return;
  }
  // A file made here that has not gone up, meeting a server file of its name: two
  // versions until their bytes are compared. Taken as in step, the server's would stay
  // apart from this one for good, and a later edit here would go up over it with no
  // copy kept. As a change on both sides, the dirty pass keeps both when they differ.
  const PVFile::Mutator changed = takeServerFields(server, PVFile::ON_MODIFIED);
  updateStored(
      stored,
      [changed](PVFile& row) {
        if (row.remoteState != PVFile::ON_UNKNOWN) return;
        if (row.localState != PVFile::ON_LOCAL && row.localState != PVFile::ON_MODIFIED) return;
        changed(row);
        row.localState = PVFile::ON_MODIFIED;
      },
      true);
}

void PVDiffFileDatabaseToRemote::inLocal(const Entry& entry) {
  const PVFile& stored = entry.second;
  if (!stored.pathRename.empty() || !isRemotePresent(stored.remoteState)) return;
  // Left out of the listing, not deleted: the server still holds it under a name that
  // another entry of the folder takes here.
  if (isWithheldOnServer(entry)) return;
  if (!secondList().isWhole()) return;
  updateStored(
      stored, [](PVFile& row) { row.remoteState = PVFile::ON_DELETED; }, true);
}

void PVDiffFileDatabaseToRemote::inServer(const Entry& entry) {
  const PVFile& server = entry.second;
  if (nothingStored) {
    // The row update() would add, without the two look-ups that find nothing.
    PVFile row = server;
    row.remoteState = PVFile::ON_REMOTE;
    if (!row.itemId.empty()) store().add(row);
    return;
  }
  const PVFile known = store().getFolderView(server);
  // Only a stored record with the same tag is in step: a file nothing is stored for is
  // new, also when the server sent no tag for it.
  if (!known.path.empty() && server.etag == known.etag) return;
  store().update(
      server,
      [server](PVFile& row) {
        row.remoteState = PVFile::ON_REMOTE;
        row.etag = server.etag;
        row.modified = server.modified;
        row.size = server.size;
      },
      true);
}

}  // namespace pv
