#include "modules/core/src/engine/PVRepairPasses.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/diff/PVQueueDispatcherBase.h"
#include "modules/core/src/engine/PVSafePath.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"

namespace pv {

namespace {

void openPass(const char* name, const char* description) {
  internal::logBlockLine('/', "{0}\n", name);
  OV_LOG(ov::OV_LOG_INFO, "{0}", description);
}

}  // namespace

PVRepairPasses::PVRepairPasses(ov::OVAutoPtr<PVContextInstance> context)
    : context(std::move(context)) {}

void PVRepairPasses::refreshFilesName(ov::OVAutoPtr<PVILocalSyncModule> localModule) {
  openPass("refreshFilesName", "Indexing and fixing folder name with the folderid\n");
  PVFileStorage& store = context->files();
  const ov::fs::OVPath root = localModule->getRootDirectory();
  for (const PVFile& folder : store.getFolderListView()) {
    if (!PVSafePath::isSafeRelative(folder.dir)) continue;
    ov::OVAutoPtr<PVIDirectoryList> listing =
        localModule->getDirectoryList(PVSafePath::relative(folder.dir));
    auto listed = listing->directories().find(folder.path);
    if (listed == listing->directories().end()) continue;
    // The folder on disk under that name is another one (another record's display name
    // that equals this record's stored name): it is not this record's to rename.
    if (!folder.localUid.empty() && listed->second.localUid != folder.localUid) continue;
    const std::string fixed = folder.dir + folder.displayName + "\\";
    if (fixed == folder.path) continue;
    ov::fs::OVPath from;
    ov::fs::OVPath to;
    if (!PVSafePath::isSafeName(folder.displayName) ||
        !PVSafePath::join(root, folder.path, from, "stored folder") ||
        !PVSafePath::join(root, fixed, to, "stored folder name")) {
      continue;
    }
    OV_LOG(ov::OV_LOG_INFO, "Folder with id {0} has fixed name to {1}.\n", folder.path, fixed);
    ov::fs::OVPath::move(from, to);
  }
}

void PVRepairPasses::refreshFilesUID(ov::OVAutoPtr<PVILocalSyncModule> localModule) {
  openPass("refreshFilesUID", "Add system UID if not exists\n");
  PVFileStorage& store = context->files();
  const ov::fs::OVPath root = localModule->getRootDirectory();
  for (const PVFile& record : store.getUIDListView()) {
    ov::fs::OVPath entry;
    std::string uid;
    if (PVSafePath::join(root, record.pathOrig, entry, "stored path")) {
      uid = ov::fs::OVFile(entry).getUID();
    }
    store.updateUID(uid, record);
  }
}

void PVRepairPasses::refreshPlaceholders(ov::OVAutoPtr<PVILocalSyncModule> localModule) {
  openPass("refreshPlaceholders", "Add symptom Placeholder if not exists\n");
  PVFileStorage& store = context->files();
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  ov::fs::OVPath root = localModule->getRootDirectory();
  if (root.isFile()) root.makeDirectory();
  const std::string rootText = root.toString();
  for (const PVFile& folder : store.getPlaceholderListView(true)) {
    ov::fs::OVPath entry;
    if (!PVSafePath::isSafeName(folder.displayName) ||
        !PVSafePath::join(root, folder.pathOrig, entry, "stored folder")) {
      continue;
    }
    if (placeholders.createPlaceholderDirectory(rootText, folder.displayName, folder.dirOrig) ||
        placeholders.convertToPlaceholderDirectory(entry.toString())) {
      store.setPlaceholder(folder);
    }
  }
  for (const PVFile& file : store.getPlaceholderListView(false)) {
    ov::fs::OVPath entry;
    if (!PVSafePath::join(root, file.pathOrig, entry, "stored file")) continue;
    // A file that is not on the disk yet (a server file about to be fetched) has
    // nothing to convert; asking would only log a failure for it.
    if (!ov::fs::OVFile(entry.toString()).exists()) continue;
    if (placeholders.convertToPlaceholderFile(entry.toString())) store.setPlaceholder(file);
  }
}

}  // namespace pv
