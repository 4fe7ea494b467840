/*
 * Turns change notices about server folders and items into marks on local folders. The handlers
 * resolve the notice's path to a stored record through findRecord, and all but onFolderUpdated
 * then drop the notice if the blacklist ignores that record. What is left is marked with the
 * current change mark in the file store and, except for a plain item update, in the change list of
 * the diff database too. The handlers only leave marks; they fetch nothing themselves.
 */
#include "modules/core/src/modules/parvel/PVSyncParvelWatcherListener.h"

#include <chrono>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/diff/PVDiffDatabase.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"

namespace pv {
namespace sync {
namespace parvel {

// A null context or change list is accepted here; the exception comes only when a notice first
// needs the missing one.
PVSyncParvelWatcherListener::PVSyncParvelWatcherListener(const ov::fs::OVPath& rootPath,
                                                         ov::OVAutoPtr<PVContextInstance> context,
                                                         ov::OVAutoPtr<PVDiffDatabase> diffDatabase,
                                                         module::PVSyncParvel* module)
    : _rootPath(rootPath), _context(context), _diffDatabase(diffDatabase), _module(module) {}

PVSyncParvelWatcherListener::~PVSyncParvelWatcherListener() = default;

PVContextInstance& PVSyncParvelWatcherListener::requireContext() {
  if (!_context) throw ov::OVNullPointerException("The change listener has no context.", 0);
  return *_context;
}

// Returns a record with an empty path both for the top folder and for a folder that neither lookup
// finds, so callers cannot tell the two apart.
PVFile PVSyncParvelWatcherListener::findRecord(const PVNoticeFolder& folder) {
  if (folder.isTop()) return PVFile();
  PVContextInstance& context = requireContext();
  PVFile record;
  record.isDirectory = true;
  record.path = context.files().getDisplayPathAfterMove(folder.id(), folder.parentId());
  if (!record.path.empty() || folder.depth() < 2) return record;
  // The walk by names finds nothing when the folder's name occurs in another folder as
  // well (Docs/Deep/ beside Other/Deep/): the root would be marked instead, whose refresh
  // never lists this folder, and the change would not be fetched. The server path is the
  // folder's stored path, which names it alone.
  PVFile probe;
  probe.isDirectory = true;
  probe.path = folder.storedPath();
  PVFile stored;
  // The match must be a directory stored under exactly the probed path; otherwise the path stays
  // empty.
  if (context.files().tryGetRecord(probe, stored) && stored.isDirectory &&
      stored.path == probe.path) {
    record.path = stored.pathOrig.empty() ? stored.path : stored.pathOrig;
  }
  return record;
}

bool PVSyncParvelWatcherListener::ignored(const PVFile& record, const std::string& account) {
  auto blacklist = requireContext().getBlacklist();
  // Without a blacklist nothing is ignored, not even a path that the check below would refuse.
  if (!blacklist) return false;
  const std::optional<PVRecordPath> path = PVRecordPath::fromRecord(record.path);
  // A stored path that could leave the sync folder is never marked: it counts as ignored.
  if (!path) return true;
  return blacklist->isIgnored(path->toRelative(), account);
}

void PVSyncParvelWatcherListener::markStore(const std::string& directory) {
  const std::optional<PVRecordPath> path = PVRecordPath::fromRecord(directory, "changed folder");
  // A directory that does not convert to a record path is skipped silently, and then no heard
  // change is noted either.
  if (!path) return;
  requireContext().files().updateMemdb(*path, changeMarkNow(), "");
  requireContext().activity().noteChangeHeard();
}

void PVSyncParvelWatcherListener::markChangeList(const std::string& directory) {
  // Checked before the path, so a missing change list throws even for a directory that would be
  // skipped.
  if (!_diffDatabase)
    throw ov::OVNullPointerException("The change listener has no change list.", 0);
  const std::optional<PVRecordPath> path = PVRecordPath::fromRecord(directory, "changed folder");
  if (path) _diffDatabase->markChanged(path->toRelative(), changeMarkNow());
}

// The two marks go to different levels: for a new A/B/C the store mark goes to A/B, the change
// list mark to the parent directory of A/B.
void PVSyncParvelWatcherListener::onFolderCreated(const std::string& account,
                                                  const std::string& folder) {
  const PVFile parent = findRecord(PVNoticeFolder::fromNotice(folder).parent());
  if (ignored(parent, account)) return;
  markStore(parent.path);
  markChangeList(parent.getParentDir());
}

void PVSyncParvelWatcherListener::onFolderUpdated(const std::string&, const std::string& item,
                                                  const std::string& folder) {
  // Each path that is not empty is handled on its own, and the mark goes to the parent directory
  // of its record, not to the record itself. Two siblings therefore mark the same parent twice.
  for (const std::string* path : {&item, &folder}) {
    if (path->empty()) continue;
    const std::string parent = findRecord(PVNoticeFolder::fromNotice(*path)).getParentDir();
    markStore(parent);
    markChangeList(parent);
  }
}

void PVSyncParvelWatcherListener::onFolderDeleted(const std::string& account,
                                                  const std::string& folder) {
  const PVNoticeFolder deleted = PVNoticeFolder::fromNotice(folder);
  // The blacklist is asked about the deleted folder itself, while both marks go to its parent.
  if (ignored(findRecord(deleted), account)) return;
  const PVFile parent = findRecord(deleted.parent());
  markStore(parent.path);
  markChangeList(parent.path);
}

void PVSyncParvelWatcherListener::onItemAdded(const std::string& account, const std::string&,
                                              const std::string& folder) {
  // An empty folder must stop here, because onItemDeleted has no such check and would go on to
  // resolve it.
  if (folder.empty()) return;
  // An addition needs the same two marks on the containing folder as a deletion. The item's name
  // plays no part in either, so an empty one is passed.
  onItemDeleted(account, std::string(), folder);
}

void PVSyncParvelWatcherListener::onItemUpdated(const std::string& account, const std::string&,
                                                const std::string& folder) {
  const PVFile record = findRecord(PVNoticeFolder::fromNotice(folder));
  if (ignored(record, account)) return;
  // Only the store is marked; the change list keeps its state, unlike after an addition or a
  // deletion.
  markStore(record.path);
}

void PVSyncParvelWatcherListener::onItemDeleted(const std::string& account, const std::string&,
                                                const std::string& folder) {
  const PVFile record = findRecord(PVNoticeFolder::fromNotice(folder));
  if (ignored(record, account)) return;
  markStore(record.path);
  markChangeList(record.path);
}

}  // namespace parvel
}  // namespace sync
}  // namespace pv
