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

namespace {

// The folder holding a record path ("Docs\a.txt" -> "Docs\", "Docs\Sub\" -> "Docs\").
std::string parentOf(const std::string& path) {
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  const std::size_t cut = trimmed.rfind('\\');
  return cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
}

}  // namespace

PVSyncLocalWatcherListener::PVSyncLocalWatcherListener(const ov::fs::OVPath& rootDirectory,
                                                       ov::OVAutoPtr<PVContextInstance> context)
    : rootDirectory(rootDirectory), context(context) {
  if (this->rootDirectory.isFile()) this->rootDirectory.makeDirectory();
  rootText = this->rootDirectory.toString();
  if (!rootText.empty() && rootText.back() != '\\') rootText.push_back('\\');
}

PVSyncLocalWatcherListener::~PVSyncLocalWatcherListener() = default;

PVContextInstance& PVSyncLocalWatcherListener::requireContext() const {
  if (!context) throw ov::OVNullPointerException("The local watcher has no context.", 0);
  return *context;
}

bool PVSyncLocalWatcherListener::relative(const std::string& absolute, bool directory,
                                          std::string& out) const {
  if (absolute.size() <= rootText.size() || absolute.compare(0, rootText.size(), rootText) != 0) {
    return false;
  }
  // Made and checked once here; the marks and the ignore test take its relative form.
  const std::optional<PVRecordPath> path =
      PVRecordPath::fromWatcher(absolute.substr(rootText.size()), directory, "watched path");
  if (!path) return false;
  out = path->text();
  return true;
}

bool PVSyncLocalWatcherListener::ignored(const std::string& relativePath) const {
  std::shared_ptr<PVBlacklist> blacklist = requireContext().getBlacklist();
  return blacklist &&
         blacklist->isIgnored(PVRecordPath::fromRecord(relativePath)->toRelative(), "__self__");
}

void PVSyncLocalWatcherListener::mark(const std::string& folder) {
  requireContext().files().updateMemdb(PVRecordPath::fromRecord(folder)->toRelative(),
                                       std::string());
}

void PVSyncLocalWatcherListener::onCreated(const std::string& path, bool isFile) {
  requireContext();
  std::string rel;
  if (!relative(path, !isFile, rel) || ignored(rel)) return;
  if (isFile) {
    mark(parentOf(rel));
    return;
  }
  ov::fs::OVPlaceholder::instance().convertToPlaceholderDirectory(path);
  mark(parentOf(rel));
  mark(rel);
}

void PVSyncLocalWatcherListener::onRemoved(const std::string& path) {
  requireContext();
  std::string rel;
  if (!relative(path, false, rel) || ignored(rel)) return;
  mark(parentOf(rel));
}

void PVSyncLocalWatcherListener::onModified(const std::string& path) {
  requireContext();
  std::string rel;
  if (!relative(path, false, rel) || ignored(rel)) return;
  mark(parentOf(rel));
}

void PVSyncLocalWatcherListener::onRenamed(const std::string& oldPath, const std::string& newPath,
                                           bool isFile) {
  requireContext();
  // The watcher reports every new file this way too: an ignored name marks nothing.
  std::string to;
  if (relative(newPath, !isFile, to) && !ignored(to)) mark(parentOf(to));
  // A move out of another folder is that folder's removal.
  std::string from;
  if (!oldPath.empty() && relative(oldPath, !isFile, from) && !ignored(from) &&
      parentOf(from) != parentOf(to)) {
    mark(parentOf(from));
  }
}

void PVSyncLocalWatcherListener::onMoved(const std::string& oldPath, const std::string& newPath,
                                         bool isFile) {
  PVContextInstance& ctx = requireContext();
  (void)oldPath;
  std::string to;
  if (!relative(newPath, !isFile, to)) return;
  const std::string uid = ov::fs::OVFile(newPath).getUID();
  if (uid.empty()) return;
  if (!ctx.files().getByUID(uid).path.empty()) mark(parentOf(to));
}

}  // namespace local
}  // namespace sync
}  // namespace pv
