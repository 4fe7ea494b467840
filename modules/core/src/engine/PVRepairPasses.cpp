#include "modules/core/src/engine/PVRepairPasses.h"

#include <string>
#include <utility>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/diff/PVQueueDispatcherBase.h"
#include "modules/core/src/engine/PVListedFolder.h"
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
  // The folders come ordered by their parent: each parent is listed once for all of its
  // subfolders, and again only after a rename changed it on disk.
  std::string listedParent;
  ov::OVAutoPtr<PVIDirectoryList> listing;
  for (const PVFile& folder : store.getFolderListView()) {
    const std::optional<PVRecordPath> parent = PVRecordPath::fromRecord(folder.dir);
    if (!parent) continue;
    if (!listing || listedParent != folder.dir) {
      listing = localModule->getDirectoryList(parent->toRelative());
      listedParent = folder.dir;
    }
    auto listed = listing->directories().find(folder.path);
    if (listed == listing->directories().end()) continue;
    // The folder on disk under that name is another one (another record's display name
    // that equals this record's stored name): it is not this record's to rename.
    if (!folder.localUid.empty() && listed->second.localUid != folder.localUid) continue;
    const std::optional<PVRecordPath> fixed = parent->child(folder.displayName, true);
    if (!fixed || fixed->text() == folder.path) continue;
    const std::optional<PVRecordPath> stored =
        PVRecordPath::fromRecord(folder.path, "stored folder");
    if (!stored) continue;
    OV_LOG(ov::OV_LOG_INFO, "Folder with id {0} has fixed name to {1}.\n",
           pv::shownRecordPath(folder.path), pv::shownRecordPath(fixed->text()));
    ov::fs::OVPath::move(stored->toLocal(root), fixed->toLocal(root));
    listing = nullptr;
  }
}

void PVRepairPasses::refreshFilesUID(ov::OVAutoPtr<PVILocalSyncModule> localModule) {
  openPass("refreshFilesUID", "Add system UID if not exists\n");
  PVFileStorage& store = context->files();
  const ov::fs::OVPath root = localModule->getRootDirectory();
  // Of a row only its paths are kept: in a first sync every server item is listed here.
  std::vector<std::pair<std::string, std::string>> rows;  // path, pathOrig
  store.getUIDListView([&rows](PVFile&& record) {
    rows.emplace_back(std::move(record.path), std::move(record.pathOrig));
  });
  PVListedFolder listed;
  for (const auto& row : rows) {
    std::string uid;
    if (const auto shown = PVRecordPath::fromRecord(row.second, "stored path")) {
      const ov::fs::OVPath local = shown->toLocal(root);
      if (listed.mayHold(local)) uid = ov::fs::OVFile(local).getUID();
    }
    // The row was listed for its empty identity: with nothing found on the disk there
    // is nothing to write, and writing the empty identity back could only undo one
    // another thread has stored since the listing (a placeholder made meanwhile).
    if (uid.empty()) continue;
    PVFile record;
    record.path = row.first;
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
  const ov::OVAutoPtr<PVIContextNotificationListener> listener = context->notification();
  for (const PVFile& folder : store.getPlaceholderListView(true)) {
    const std::optional<PVRecordPath> shown =
        PVRecordPath::fromRecord(folder.pathOrig, "stored folder");
    if (!shown || shown->isRoot()) continue;
    const ov::fs::OVPath local = shown->toLocal(root);
    const bool absent = !ov::fs::OVFile(local).exists();
    if (placeholders.createPlaceholderDirectory(rootText, shown->name(), shown->parent().text()) ||
        placeholders.convertToPlaceholderDirectory(local.toString())) {
      store.setPlaceholder(folder);
    }
    // A server folder that first reaches the disk here is told as when its own command
    // makes it: that command then finds it on the disk and says nothing, and the windows
    // listing its parent would not learn of it.
    if (absent && listener && ov::fs::OVFile(local).exists()) {
      listener->onDirectoryCreated(PVFile(shown->toRelative()));
    }
  }
  // Of a file row only its paths are kept: a first sync holds every server file here
  // (none of them on the disk yet), and whole records of them all would be held at once.
  std::vector<std::pair<std::string, std::string>> files;  // path, pathOrig
  store.getPlaceholderListView(false, [&files](PVFile&& file) {
    files.emplace_back(std::move(file.path), std::move(file.pathOrig));
  });
  PVListedFolder listed;
  for (const auto& file : files) {
    const std::optional<PVRecordPath> shown = PVRecordPath::fromRecord(file.second, "stored file");
    if (!shown) continue;
    const ov::fs::OVPath local = shown->toLocal(root);
    // A file that is not on the disk yet (a server file about to be fetched) has
    // nothing to convert; asking would only log a failure for it.
    if (!listed.mayHold(local) || !ov::fs::OVFile(local).exists()) continue;
    // Not marked in sync: what the file holds may be an edit the server does not have
    // yet (made while the program was stopped, or in a folder switched to on demand),
    // and a file in sync may have its content freed up. The local pass marks the file
    // once it finds it in step with its row; its upload marks an edit.
    if (placeholders.convertToPlaceholderFile(local.toString(), false)) {
      PVFile row;
      row.path = file.first;
      store.setPlaceholder(row);
    }
  }
}

}  // namespace pv
