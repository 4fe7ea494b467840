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

namespace {

using Folder = std::vector<std::string>;

// The names of a path as the notification gives it ("/" or "\" between them); the
// path is always taken as a folder.
Folder folderOf(const std::string& text) {
  Folder names;
  std::string name;
  for (char c : text) {
    if (c == '/' || c == '\\') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

Folder parentOf(Folder folder) {
  if (!folder.empty()) folder.pop_back();
  return folder;
}

}  // namespace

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

PVFile PVSyncParvelWatcherListener::findRecord(const Folder& folder) {
  if (folder.empty()) return PVFile();
  const std::string itemId = folder.back() + "\\";
  const std::string parentId = folder.size() > 1 ? folder[folder.size() - 2] + "\\" : "";
  PVContextInstance& context = requireContext();
  PVFile record;
  record.isDirectory = true;
  record.path = context.files().getDisplayPathAfterMove(itemId, parentId);
  if (!record.path.empty() || folder.size() < 2) return record;
  // The walk by names finds nothing when the folder's name occurs in another folder as
  // well (Docs/Deep/ beside Other/Deep/): the root would be marked instead, whose refresh
  // never lists this folder, and the change would not be fetched. The server path is the
  // folder's stored path, which names it alone.
  PVFile probe;
  probe.isDirectory = true;
  for (const std::string& name : folder) probe.path += name + "\\";
  PVFile stored;
  if (context.files().tryGetRecord(probe, stored) && stored.isDirectory &&
      stored.path == probe.path) {
    record.path = stored.pathOrig.empty() ? stored.path : stored.pathOrig;
  }
  return record;
}

bool PVSyncParvelWatcherListener::ignored(const PVFile& record, const std::string& account) {
  auto blacklist = requireContext().getBlacklist();
  if (!blacklist) return false;
  const std::optional<PVRecordPath> path = PVRecordPath::fromRecord(record.path);
  // A stored path that could leave the sync folder is never marked: it counts as ignored.
  if (!path) return true;
  return blacklist->isIgnored(path->toRelative(), account);
}

void PVSyncParvelWatcherListener::markStore(const std::string& directory) {
  const std::optional<PVRecordPath> path = PVRecordPath::fromRecord(directory, "changed folder");
  if (path) requireContext().files().updateMemdb(*path, changeMarkNow(), "");
}

void PVSyncParvelWatcherListener::markChangeList(const std::string& directory) {
  if (!_diffDatabase)
    throw ov::OVNullPointerException("The change listener has no change list.", 0);
  const std::optional<PVRecordPath> path = PVRecordPath::fromRecord(directory, "changed folder");
  if (path) _diffDatabase->markChanged(path->toRelative(), changeMarkNow());
}

void PVSyncParvelWatcherListener::onFolderCreated(const std::string& account,
                                                  const std::string& folder) {
  const PVFile parent = findRecord(parentOf(folderOf(folder)));
  if (ignored(parent, account)) return;
  markStore(parent.path);
  markChangeList(parent.getParentDir());
}

void PVSyncParvelWatcherListener::onFolderUpdated(const std::string&, const std::string& item,
                                                  const std::string& folder) {
  for (const std::string* path : {&item, &folder}) {
    if (path->empty()) continue;
    const std::string parent = findRecord(folderOf(*path)).getParentDir();
    markStore(parent);
    markChangeList(parent);
  }
}

void PVSyncParvelWatcherListener::onFolderDeleted(const std::string& account,
                                                  const std::string& folder) {
  const Folder deleted = folderOf(folder);
  if (ignored(findRecord(deleted), account)) return;
  const PVFile parent = findRecord(parentOf(deleted));
  markStore(parent.path);
  markChangeList(parent.path);
}

void PVSyncParvelWatcherListener::onItemAdded(const std::string& account, const std::string&,
                                              const std::string& folder) {
  if (folder.empty()) return;
  onItemDeleted(account, std::string(), folder);
}

void PVSyncParvelWatcherListener::onItemUpdated(const std::string& account, const std::string&,
                                                const std::string& folder) {
  const PVFile record = findRecord(folderOf(folder));
  if (ignored(record, account)) return;
  markStore(record.path);
}

void PVSyncParvelWatcherListener::onItemDeleted(const std::string& account, const std::string&,
                                                const std::string& folder) {
  const PVFile record = findRecord(folderOf(folder));
  if (ignored(record, account)) return;
  markStore(record.path);
  markChangeList(record.path);
}

}  // namespace parvel
}  // namespace sync
}  // namespace pv
