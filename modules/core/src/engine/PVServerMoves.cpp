/*
 * Turns a folder's move or rename on the server into a pending move in its stored row, and settles
 * folders that vanished from a listing. storedFolderOf finds the row a listed folder stands for,
 * targetOf builds the display path it should get, and record checks that path and writes it to the
 * row. settleGone looks a vanished folder up by its tag and goes through record too, falling back
 * to taking it for deleted. adoptTags works on a row whose pathRename is already filled. Nothing
 * is kept between calls except in the store's rows.
 */
#include "modules/core/src/engine/PVServerMoves.h"

#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/engine/PVDiffDirectoryDatabaseToRemote.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "webdav/PVException.h"

namespace pv {

namespace {

// The identifier path of a folder as a server listing gives it.
std::string identifierOf(const PVFile& server) { return server.dir + server.itemId; }

// Marks the folder holding the stored folder `folder` for the next pass.
void markParentOf(PVFileStorage& store, const PVFile& folder) {
  // A row that gives no usable display path marks nothing.
  const std::optional<PVRecordPath> shown = PVItemPaths::displayOf(folder, "moved folder");
  if (shown) store.updateMemdb(shown->parent().asDirectory(), changeMarkNow(), std::string());
}

// settleGone goes on only with rows in these two states, so a row already in another remote state,
// ON_MOVED for one, is neither looked up nor taken for deleted there.
bool presentOnServer(PVFile::State state) {
  return state == PVFile::ON_REMOTE || state == PVFile::ON_MODIFIED;
}

}  // namespace

std::optional<PVFile> PVServerMoves::storedFolderOf(PVFileStorage& store, const PVFile& server) {
  // With an empty itemId the identifier path would shrink to dir, the path of the containing
  // folder, and that folder's row could match.
  if (!server.isDirectory || server.itemId.empty()) return std::nullopt;
  const std::string identifier = identifierOf(server);
  if (!PVRecordPath::fromRecord(identifier)) return std::nullopt;
  // Its own address, listed under the display name the server gives it now.
  PVFile probe;
  probe.path = identifier;
  probe.isDirectory = true;
  PVFile row;
  if (store.tryGetRecord(probe, row) && row.isDirectory && row.path == identifier) {
    // Same address and same name is a folder that stayed put, so the search by tag below is not
    // tried for it.
    if (row.displayName != server.displayName) return row;
    return std::nullopt;
  }
  // Its tag and item identifier, stored in another folder.
  if (server.etag.value.empty()) return std::nullopt;
  // A tag match alone is not enough: an empty path means no row came back, the folder's own
  // identifier is no move, and a different itemId is another folder.
  row = store.getFolderByTag(server.etag.value);
  if (row.path.empty() || row.path == identifier || row.itemId != server.itemId)
    return std::nullopt;
  return row;
}

std::optional<std::string> PVServerMoves::targetOf(PVFileStorage& store, const PVFile& server) {
  std::optional<PVRecordPath> parent = PVRecordPath::fromRecord(server.dir, "server folder");
  if (!parent) return std::nullopt;
  // The listing names the parent by identifiers, while the target is made of display names, so
  // every parent but the root is translated first. For example, a parent a1 shown as Docs and the
  // server name Plans give Plans inside Docs. A parent that translates to nothing or to the root
  // is refused, as the folder would otherwise land at the top level.
  if (!parent->isRoot()) {
    parent = store.getDisplayPath2(*parent);
    if (!parent || parent->isRoot()) return std::nullopt;
  }
  const std::optional<PVRecordPath> target = parent->child(server.displayName, true);
  if (!target) return std::nullopt;
  return target->text();
}

bool PVServerMoves::displayPathTaken(PVFileStorage& store, const std::string& target,
                                     const std::string& identifier) {
  const std::optional<PVRecordPath> shown = PVRecordPath::fromRecord(target);
  // A target that is no usable path counts as taken, so that nothing is moved there.
  if (!shown) return true;
  const PVFile there = store.getFolderView(*shown);
  return !there.path.empty() && there.path != identifier && there.pathOrig == target;
}

bool PVServerMoves::storedPathTaken(PVFileStorage& store, const std::string& target,
                                    const std::string& identifier) {
  // A folder may return to its own stored path: stored as A, shown as B and renamed back to A on
  // the server, it is in nobody's way.
  if (target == identifier) return false;
  return store.getFolderDisplayDirs({target}).count(target) != 0;
}

PVServerMoves::Outcome PVServerMoves::record(PVFileStorage& store, const PVFile& stored,
                                             const PVFile& server) {
  const std::optional<std::string> target = targetOf(store, server);
  if (!target) return Outcome::NotAMove;
  // Tested before the general check for a pending move below, which would answer Waits and mark
  // the parent again for a move that is already recorded.
  if (stored.remoteState == PVFile::ON_MOVED && stored.pathRename == *target)
    return Outcome::AlreadyPending;
  // Moved or renamed here as well (its move goes up first), or moving already: the next
  // pass looks again once that is done.
  if (stored.localState == PVFile::ON_MOVED || !stored.pathRename.empty()) {
    markParentOf(store, stored);
    return Outcome::Waits;
  }
  // A folder not made here yet takes its new name at once; only one that is here
  // follows the server's move by a move here.
  if (stored.localState == PVFile::ON_UNKNOWN && identifierOf(server) == stored.path) {
    const std::string name = server.displayName;
    return store.updateStored(
               stored, [name](PVFile& row) { row.displayName = name; }, true)
               ? Outcome::Recorded
               : Outcome::NotAMove;
  }
  // A folder not made here whose address changed also ends here, since the branch above takes only
  // a rename at the same address.
  if (stored.localState != PVFile::ON_LOCAL && stored.localState != PVFile::ON_MODIFIED)
    return Outcome::NotAMove;
  // With the display path unchanged there is nothing to move on disk, even when the server's
  // address for the folder is another.
  if (*target == stored.pathOrig) return Outcome::NotAMove;
  if (displayPathTaken(store, *target, stored.path) ||
      storedPathTaken(store, *target, stored.path)) {
    OV_LOG(ov::OV_LOG_INFO,
           "Folder {0} was moved on the server to {1}, which another folder holds here: left "
           "for the next pass\n",
           shownRecordPath(stored.pathOrig), shownRecordPath(*target));
    markParentOf(store, stored);
    return Outcome::Waits;
  }
  // displayNameRename receives the name the row has now, not the server's new one, which is found
  // only as the last part of pathRename.
  const std::string moveTo = *target;
  const std::optional<PVFile> written = store.updateStored(
      stored,
      [moveTo](PVFile& row) {
        row.remoteState = PVFile::ON_MOVED;
        row.pathRename = moveTo;
        row.displayNameRename = row.displayName;
      },
      true);
  // The rows below are touched only once the folder's own row is written. In settleGone this
  // NotAMove leads on to takeForDeleted.
  if (!written) return Outcome::NotAMove;
  store.takeBackServerDeletionsBelow(stored);
  OV_LOG(ov::OV_LOG_INFO, "Folder {0} was moved on the server to {1}: it moves here too\n",
         shownRecordPath(stored.pathOrig), shownRecordPath(moveTo));
  return Outcome::Recorded;
}

void PVServerMoves::adoptTags(PVFileStorage& store, const PVISyncModule& server,
                              const PVFile& folder) {
  const std::optional<PVRecordPath> target = PVRecordPath::fromRecord(folder.pathRename);
  if (!target || target->isRoot() || folder.itemId.empty()) return;
  PVRecordPath parent;
  // The reverse of targetOf: the server is asked by identifiers, so the target's parent is
  // translated from display names back to its stored path. A parent at the root needs no
  // translation and stays the default path.
  if (!target->parent().isRoot()) {
    const std::optional<PVRecordPath> stored = store.getItemPath(target->parent());
    if (!stored || stored->isRoot()) return;
    parent = stored->asDirectory();
  }
  std::string item = folder.itemId;
  // The itemId may end in a separator, and child is given the bare name.
  if (item.back() == '\\') item.pop_back();
  const std::optional<PVRecordPath> moved = parent.child(item, true);
  if (!moved) return;
  ov::OVAutoPtr<PVIDirectoryList> listed;
  try {
    listed = server.getDirectoryList(moved->toRelative(), true, true, PVIDirectoryList::ListAll);
  } catch (const PVAuthenticationException&) {
    // An authentication failure passes out to the caller, while the handler below only logs and
    // leaves the tags as they are.
    throw;
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_INFO, "Cannot read the tags of {0} at its new place: {1}\n",
           shownRecordPath(folder.pathRename), error.message());
    return;
  }
  if (!listed) return;
  const std::string prefix = moved->text();
  int adopted = 0;
  store.startTransaction();
  try {
    for (const auto& entry : listed->files()) {
      const PVFile& there = entry.second;
      if (there.serverHash.empty() || there.path.compare(0, prefix.size(), prefix) != 0) continue;
      PVFile probe;
      probe.path = folder.path + there.path.substr(prefix.size());
      PVFile row;
      if (!store.tryGetRecord(probe, row) || row.path != probe.path || row.isDirectory) continue;
      // The same item, holding the bytes the row has, under a tag moved on since.
      if (row.hash.value != there.serverHash || row.etag.value != there.etag.value ||
          row.etag == there.etag) {
        continue;
      }
      const PVHash tag = there.etag;
      if (store.updateStored(
              row, [tag](PVFile& stored) { stored.etag = tag; }, false)) {
        ++adopted;
      }
    }
  } catch (...) {
    // The transaction is ended on this way out too, or it would stay open after the exception
    // leaves.
    store.endTransaction();
    throw;
  }
  store.endTransaction();
  if (adopted > 0) {
    OV_LOG(ov::OV_LOG_INFO, "{0} files of {1} keep their content through the server's move\n",
           adopted, shownRecordPath(folder.pathRename));
  }
}

void PVServerMoves::settleGone(PVFileStorage& store, const PVISyncModule* server,
                               const std::vector<PVFile>& gone) {
  for (const PVFile& folder : gone) {
    // A stored listing's record: keyed by its display path, its own identifiers beside.
    PVFile probe;
    probe.path = folder.dir + folder.itemId;
    probe.isDirectory = true;
    PVFile row;
    if (!store.tryGetRecord(probe, row) || row.path != probe.path) continue;
    // A listing of this pass showed it at its new place already.
    if (!row.pathRename.empty() || !presentOnServer(row.remoteState)) continue;
    // Without a server or a tag there is nothing to search by, and the folder goes straight to
    // takeForDeleted.
    if (server != nullptr && !row.etag.value.empty()) {
      std::optional<PVFile> found;
      try {
        found = server->findFolder(row.etag.value);
      } catch (const PVAuthenticationException&) {
        throw;
      } catch (const ov::OVException& error) {
        // Not taken for deleted while it may have moved: looked for again next pass.
        OV_LOG(ov::OV_LOG_ERROR, "Cannot look for folder {0} on the server: {1}\n",
               shownRecordPath(row.pathOrig), error.message());
        markParentOf(store, row);
        continue;
      }
      // Waits and AlreadyPending keep the folder as well as Recorded does. One found with another
      // itemId, or still at its old address, is not kept by this test.
      if (found && found->itemId == row.itemId && identifierOf(*found) != row.path &&
          record(store, row, *found) != Outcome::NotAMove) {
        continue;
      }
    }
    PVDiffDirectoryDatabaseToRemote::takeForDeleted(store, row);
  }
}

}  // namespace pv
