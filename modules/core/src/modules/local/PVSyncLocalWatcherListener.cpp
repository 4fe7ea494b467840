/*
 * Turns each watcher report into marks on the folders the engine must list again. A handler
 * demands the context first, then cuts the sync root off the path; what is not below the root ends
 * there. Created, removed, modified and renamed entries are then tested against the ignore list,
 * and their parent folder is marked. A move report is instead checked against the store by the
 * entry's uid.
 */
#include "modules/core/src/modules/local/PVSyncLocalWatcherListener.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"

namespace pv {
namespace sync {
namespace local {

PVSyncLocalWatcherListener::PVSyncLocalWatcherListener(const ov::fs::OVPath& rootDirectory,
                                                       ov::OVAutoPtr<PVContextInstance> context)
    : rootDirectory(rootDirectory), context(context) {
  if (this->rootDirectory.isFile()) this->rootDirectory.makeDirectory();
  rootText = this->rootDirectory.toString();
  // The closing "\" keeps the prefix test in relative() to whole names: with the root "C:\Sync\",
  // the path "C:\Sync2\a.txt" does not count as lying below it.
  if (!rootText.empty() && rootText.back() != '\\') rootText.push_back('\\');
}

PVSyncLocalWatcherListener::~PVSyncLocalWatcherListener() = default;

PVContextInstance& PVSyncLocalWatcherListener::requireContext() const {
  if (!context) throw ov::OVNullPointerException("The local watcher has no context.", 0);
  return *context;
}

std::optional<PVRecordPath> PVSyncLocalWatcherListener::relative(const std::string& absolute,
                                                                 bool directory) const {
  // The root itself is no longer than rootText, so it yields nothing. The match is byte by byte,
  // so letter case counts. With "C:\Sync\" as root, "C:\Sync\Docs\a.txt" goes on as "Docs\a.txt".
  if (absolute.size() <= rootText.size() || absolute.compare(0, rootText.size(), rootText) != 0) {
    return std::nullopt;
  }
  // Made and checked once here; the marks and the ignore test take it as it is.
  return PVRecordPath::fromWatcher(absolute.substr(rootText.size()), directory, "watched path");
}

bool PVSyncLocalWatcherListener::ignored(const PVRecordPath& path) const {
  std::shared_ptr<PVBlacklist> blacklist = requireContext().getBlacklist();
  // Without a blacklist nothing is ignored.
  return blacklist && blacklist->isIgnored(path.toRelative(), "__self__");
}

void PVSyncLocalWatcherListener::mark(const PVRecordPath& folder) {
  PVContextInstance& context = requireContext();
  context.activity().noteDiskChange();
  context.files().updateMemdb(folder, std::string());
  context.activity().noteChangeHeard();
}

void PVSyncLocalWatcherListener::onCreated(const std::string& path, bool isFile) {
  requireContext();
  const std::optional<PVRecordPath> rel = relative(path, !isFile);
  if (!rel || ignored(*rel)) return;
  if (isFile) {
    mark(rel->parent());
    return;
  }
  // Comes after the ignore test, so an ignored folder is never converted.
  ov::fs::OVPlaceholder::instance().convertToPlaceholderDirectory(path);
  mark(rel->parent());
  // The parent's listing shows the new folder; the folder's own mark has what already lies in it
  // listed too.
  mark(*rel);
}

void PVSyncLocalWatcherListener::onRemoved(const std::string& path) {
  requireContext();
  // The report does not tell a file from a folder, so the path is taken without a trailing "\".
  // The mark needs only its parent.
  const std::optional<PVRecordPath> rel = relative(path, false);
  if (!rel || ignored(*rel)) return;
  mark(rel->parent());
}

void PVSyncLocalWatcherListener::onModified(const std::string& path) {
  requireContext();
  const std::optional<PVRecordPath> rel = relative(path, false);
  if (!rel || ignored(*rel)) return;
  mark(rel->parent());
}

void PVSyncLocalWatcherListener::onRenamed(const std::string& oldPath, const std::string& newPath,
                                           bool isFile) {
  requireContext();
  // The watcher reports every new file this way too: an ignored name marks nothing.
  const std::optional<PVRecordPath> to = relative(newPath, !isFile);
  if (to && !ignored(*to)) mark(to->parent());
  // A move out of another folder is that folder's removal (a new place that cannot be
  // named counts as the sync folder).
  if (oldPath.empty()) return;
  const std::optional<PVRecordPath> from = relative(oldPath, !isFile);
  // A move from "Docs\a.txt" to "Old\a.txt" has marked "Old\" above and marks "Docs\" here.
  if (from && !ignored(*from) && from->parent() != (to ? to->parent() : PVRecordPath())) {
    mark(from->parent());
  }
}

void PVSyncLocalWatcherListener::onMoved(const std::string& oldPath, const std::string& newPath,
                                         bool isFile) {
  PVContextInstance& ctx = requireContext();
  (void)oldPath;
  const std::optional<PVRecordPath> to = relative(newPath, !isFile);
  if (!to) return;
  const std::string uid = ov::fs::OVFile(newPath).getUID();
  if (uid.empty()) return;
  // An entry whose uid the store does not hold marks nothing here.
  if (!ctx.files().getByUID(uid).path.empty()) mark(to->parent());
}

}  // namespace local
}  // namespace sync
}  // namespace pv
