/*
 * Ties the sync folder to the engine, handing the work itself to the watcher, the commands
 * processor, the directory listings and PVHydration. Server changes come in through the processor
 * registered in the input queue, local changes go out through the watcher's listener, and the
 * engine compares folders through the listings. setContext has to come before setRootDirectory,
 * which passes the context to the listener, and start comes after both because it uses what they
 * set. Content requests from the placeholder layer run on a process-wide instance, apart from the
 * module createLocalModule hands out.
 */
#include "modules/core/src/modules/local/PVSyncLocal.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/modules/local/PVHydration.h"
#include "modules/core/src/modules/local/PVLocalCommandsProcessor.h"
#include "modules/core/src/modules/local/PVSyncLocalDirectoryList.h"
#include "modules/core/src/modules/local/PVSyncLocalWatcherListener.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"

namespace pv {

namespace cf = ov::platform::cloudfiles;

namespace {

// The module whose store the layer's keeper of deleted files asks (the last one started).
std::atomic<PVSyncLocal*> g_keeperOwner{nullptr};

}  // namespace

PVSyncLocal::PVSyncLocal() : watcher(new ov::fs::OVDirectoryWatcher()) {
  callbackTable[0].type = cf::OVCfCallbackType::FetchData;
  callbackTable[0].callback = &PVSyncLocal::onFetchDataCallback;
  callbackTable[1].type = cf::OVCfCallbackType::None;
  callbackTable[1].callback = nullptr;
  callbackTable[2].type = cf::OVCfCallbackType::None;
  callbackTable[2].callback = nullptr;
  commandsProcessor = new PVLocalCommandsProcessor();
  ov::fs::OVDirectoryWatcher* watching = watcher.get();
  // The callback holds the bare watcher pointer, not a share of it, so the watcher has to outlive
  // the processor's use of it; the destructor releases the processor before it resets the watcher.
  commandsProcessor->setFolderPlaced(
      [watching](const ov::fs::OVPath& folder) { watching->follow(folder); });
}

PVSyncLocal::~PVSyncLocal() {
  try {
    // Stopped first and waited for, so that the listener no longer runs while the processor and
    // the context it works with are let go. An exception must not leave a destructor, hence the
    // catch.
    watcher->stop(true);
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the folder watcher");
  }
  // The store this module's keeper of deleted files asks goes with it.
  PVSyncLocal* self = this;
  // Only the module started last clears the keeper: if A started and then B, destroying A finds B
  // in the owner and leaves B's keeper in place. A failed exchange overwrites its first argument,
  // which is why a local copy of this is passed.
  if (g_keeperOwner.compare_exchange_strong(self, nullptr)) {
    cf::OVCloudFilter::setDeletionKeeper(nullptr);
  }
  // The process-wide instance never had a context: nothing to remove then.
  if (context && registered) {
    context->inputQueue().removeVisitor(getLocalMountPoint(), commandsProcessor);
  }
  commandsProcessor->release();
  commandsProcessor = nullptr;
  watcher.reset();
  context = nullptr;
}

void PVSyncLocal::setRootDirectory(const ov::fs::OVPath& root) {
  if (!context) {
    throw ov::OVInvalidArgumentException("Context not set, call setContext(...) first.", 0);
  }
  ov::fs::OVPath folder(root);
  if (folder.isFile()) folder.makeDirectory();
  rootDirectory = folder;
  watcher->setPath(rootDirectory);
  watcher->setListener(
      std::make_shared<sync::local::PVSyncLocalWatcherListener>(rootDirectory, context));
  watcher->setExceptionHandler(
      [](ov::OVException& error) { OV_LOG(ov::OV_LOG_ERROR, "{0}\n", error.message()); });
  commandsProcessor->setRootDirectory(rootDirectory);
}

// An unset root counts as valid without a look at the disk. Folders are passed over; a root with
// one folder and two files that are not ignored gives false and two more paths in the list, which
// is not cleared first. Without a context there is no ignore list, so every top-level file counts.
bool PVSyncLocal::isRootDirectoryValid(std::vector<ov::fs::OVPath>& found) const {
  if (rootDirectory.isEmpty() || !ov::fs::OVFile(rootDirectory).directoryExists()) return true;
  std::shared_ptr<PVBlacklist> blacklist = context ? context->getBlacklist() : nullptr;
  bool valid = true;
  for (ov::fs::OVDirectoryIterator it(rootDirectory), end; it != end; ++it) {
    if (it->isDirectory()) continue;
    if (blacklist) {
      ov::fs::OVPath name;
      // The ignore test gets the bare name, which is the file's path relative to the root, and the
      // same owner text the listings use for local folders.
      name.setFileName(it.name());
      if (blacklist->isIgnored(name, "__self__")) continue;
    }
    found.push_back(it.path());
    valid = false;
  }
  return valid;
}

cmd::PVILocalCommandVisitor* PVSyncLocal::getCommandsProcessor() const { return commandsProcessor; }

void PVSyncLocal::setContext(ov::OVAutoPtr<PVContextInstance> context) {
  this->context = context;
  if (!context) throw ov::OVNullPointerException("The local module needs a context.", 0);
  // The processor gets the context before it is registered, so that no command reaches it through
  // the queue without one.
  commandsProcessor->setContext(context);
  registered = context->inputQueue().addVisitor(getLocalMountPoint(),
                                                PVInputQueue::shareCounted(commandsProcessor));
}

ov::OVAutoPtr<PVIDirectoryList> PVSyncLocal::getDirectoryList(const ov::fs::OVPath& directory) {
  ov::OVAutoPtr<PVIDirectoryList> list(
      new PVSyncLocalDirectoryList(directory, rootDirectory, context));
  followFolders(*list);
  return list;
}

void PVSyncLocal::followFolders(const PVIDirectoryList& list) {
  // The watcher sees what other programs do; what the runtime made itself it never saw.
  for (const auto& entry : list.directories()) {
    if (!entry.second.absolutePath.empty()) {
      watcher->follow(ov::fs::OVPath::parse(entry.second.absolutePath));
    }
  }
}

// First of two steps: reads the disk and the ignore list but not the store. Until
// completeDirectoryList runs, entries carry a parent id made from the folder's own name, so those
// in docs have "docs\" even where the store has another.
ov::OVAutoPtr<PVIDirectoryList> PVSyncLocal::readDirectory(const ov::fs::OVPath& directory) {
  if (!context) throw ov::OVNullPointerException("The local listing needs a context.", 0);
  return ov::OVAutoPtr<PVIDirectoryList>(
      PVSyncLocalDirectoryList::readDisk(directory, rootDirectory, context->getBlacklist()));
}

ov::OVAutoPtr<PVIDirectoryList> PVSyncLocal::completeDirectoryList(
    ov::OVAutoPtr<PVIDirectoryList> read) {
  // The cast gives null for a null list as well as for one of another type, so both are refused
  // here.
  auto* list = dynamic_cast<PVSyncLocalDirectoryList*>(read.get());
  if (list == nullptr) throw ov::OVInvalidArgumentException("Not a listing of readDirectory", 0);
  list->takeStoredParentId(context);
  followFolders(*list);
  return read;
}

ov::OVIInputStreamBase* PVSyncLocal::getInputStream(const ov::fs::OVPath& path) {
  return new ov::OVInputFilesStream(ov::fs::OVFile(ov::fs::OVPath::join({rootDirectory, path})),
                                    true);
}

bool PVSyncLocal::start() {
  // A folder whose mount was taken away and could not be mounted again is not synced
  // half: without the mount, other programs would read placeholders as empty files.
  std::string reason;
  // Checked before anything else: when it throws, this call has fetched nothing, set no keeper and
  // started no watcher.
  if (!ov::fs::OVPlaceholder::instance().restoreMount(reason)) {
    throw ov::OVPlatformSpecificException("The sync folder cannot be mounted: " + reason, 0);
  }
  fetchPlaceholdersWithoutMount();
  keepDeletedFilesInTrash();
  watcher->start();
  return true;
}

void PVSyncLocal::keepDeletedFilesInTrash() {
  if (!context) return;
  g_keeperOwner = this;
  ov::OVAutoPtr<PVContextInstance> held = context;
  // The keeper holds the context itself and does not touch the module, so it can be asked on
  // another thread without reading the module's members. Any failure answers false, the same as
  // for a file the store does not know.
  cf::OVCloudFilter::setDeletionKeeper([held](const std::string&, const std::string& relative) {
    try {
      // The path comes without a leading slash: docs/a.txt is looked up as /docs/a.txt. Text that
      // gives no path, the root and folders are answered false before the store is asked.
      const std::optional<PVRecordPath> shown = PVRecordPath::fromMark("/" + relative);
      if (!shown || shown->isRoot() || shown->isDirectory()) return false;
      const PVFile row = held->files().getFileView(*shown);
      return !row.path.empty() && !row.isDirectory && row.localState == PVFile::ON_LOCAL;
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking whether a deleted file is the sync's");
      return false;
    }
  });
}

void PVSyncLocal::fetchPlaceholdersWithoutMount() {
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  // A single one of these conditions is enough to skip the downloads, so with opens being served
  // the placeholders stay as they are.
  if (!context || rootDirectory.isEmpty() || placeholders.access() ||
      placeholders.syncRoot().empty() || placeholders.servesOpens()) {
    return;
  }
  int fetched = 0;
  int left = 0;
  for (const PVFile& row : context->files().getFullListView(false)) {
    if (row.isPlaceholder == 0) continue;
    const std::optional<PVRecordPath> shown = PVRecordPath::fromRecord(row.pathOrig, "placeholder");
    if (!shown || shown->isRoot()) continue;
    const std::string local = shown->toLocal(rootDirectory).toString();
    // The row's flag only picks candidates; the entry on the disk decides. A file whose content is
    // already here is skipped and enters neither count.
    if (ov::fs::OVPlaceholder::contentOf(local) != ov::fs::OVPlaceholder::Content::OnlineOnly) {
      continue;
    }
    // One failure does not end the loop: with three online-only files and one failing, the summary
    // says 2 downloaded and 1 left, and start goes on.
    if (placeholders.hydrate(local)) {
      ++fetched;
    } else {
      ++left;
      OV_LOG(ov::OV_LOG_ERROR, "Cannot download {0} whole without the mount\n", shown->text());
    }
  }
  if (fetched + left > 0) {
    OV_LOG(ov::OV_LOG_INFO,
           "The sync folder is not mounted: {0} online-only files downloaded whole, {1} left\n",
           fetched, left);
  }
}

bool PVSyncLocal::reportsChanges() const { return watcher && watcher->isRunning(); }

bool PVSyncLocal::stop(bool force) {
  watcher->stop(force);
  return true;
}

PVSyncLocal& PVSyncLocal::getInstance() {
  // A local static is made once even when several callback threads arrive together, and lives
  // until the process ends.
  static PVSyncLocal instance;
  return instance;
}

void PVSyncLocal::onFetchDataCallback(const ov::fs::OVPlaceholder::CallbackInfo* info,
                                      const cf::OVCfCallbackParameters* params) {
  // onFetchData catches its own failures; this also covers the making of the instance on the first
  // request, so nothing is thrown into the layer's thread.
  try {
    getInstance().onFetchData(info, params);
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "serving a file's content");
  }
}

void PVSyncLocal::onFetchData(const ov::fs::OVPlaceholder::CallbackInfo* info,
                              const cf::OVCfCallbackParameters* params) {
  OV_LOG(ov::OV_LOG_INFO, "Fetching data file\n");
  if (!info) return;
  try {
    // Each request gets its own PVHydration and uses no member of the module, so requests running
    // at once share no state through it. A false result is not an exception: it just leaves out
    // the success line.
    if (PVHydration(*info, params).run()) OV_LOG(ov::OV_LOG_INFO, "Fetching data SUCCESS\n");
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data failed: {0}\n", error.message());
  } catch (const std::exception& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data failed: {0}\n", error.what());
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "fetching a file's content");
  }
}

ov::OVAutoPtr<PVILocalSyncModule> createLocalModule() {
  return ov::OVAutoPtr<PVILocalSyncModule>(new PVSyncLocal());
}

}  // namespace pv
