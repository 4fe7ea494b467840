#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modules/core/src/common/PVILocalSyncModule.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVDirectoryWatcher.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPlaceholder.h"

namespace pv {

class PVContextInstance;
class PVLocalCommandsProcessor;

// The local side of synchronisation: the sync folder as a sync root of the
// cloud-filter layer. Owns the folder's directory watcher with its change listener
// (PVSyncLocalWatcherListener), the processor that applies the input queue's commands
// to the disk (PVLocalCommandsProcessor) and the callback table whose one entry
// hydrates placeholders (onFetchData). Hands out listings of local folders
// (PVSyncLocalDirectoryList) and locked input streams for uploads.
//
// Threads: the runtime calls setContext, setRootDirectory, start and stop on its own
// threads, never while the engine runs for the first two; the watcher calls the
// listener on its thread, the input dispatcher the processor on its thread, and the
// layer the fetch-data callback on threads of its own, several at once.
class OV_API PVSyncLocal : public PVILocalSyncModule {
 public:
  PVSyncLocal();
  PVSyncLocal(const PVSyncLocal&) = delete;
  PVSyncLocal& operator=(const PVSyncLocal&) = delete;
  // Stops the watcher (and waits), removes the processor from the input queue's
  // visitors when a context was given, releases the processor and the context.
  ~PVSyncLocal() override;

  // "": the key of the processor in the input queue's visitors.
  std::string getLocalMountPoint() const override { return std::string(); }
  ov::fs::OVPath getRootDirectory() const override { return rootDirectory; }
  // Watches `root` and hands it to the processor. Throws ov::OVInvalidArgumentException
  // "Context not set, call setContext(...) first." without a context (nothing changes),
  // and what the watcher throws for a folder that does not exist.
  void setRootDirectory(const ov::fs::OVPath& root) override;
  // True when the folder holds no file of its own at its top level (a missing folder
  // too); each such file (not ignored) is appended to `found`.
  bool isRootDirectoryValid(std::vector<ov::fs::OVPath>& found) const override;
  // The processor; owned by the module.
  cmd::PVILocalCommandVisitor* getCommandsProcessor() const override;
  // Stores the context, hands it to the processor and registers the processor in the
  // input queue under "" unless that key is taken. A null context throws
  // ov::OVNullPointerException (after it was stored).
  void setContext(ov::OVAutoPtr<PVContextInstance> context) override;
  // A new listing of the relative `directory`, read from the disk now.
  ov::OVAutoPtr<PVIDirectoryList> getDirectoryList(const ov::fs::OVPath& directory) override;
  bool listsInTwoSteps() const override { return true; }
  ov::OVAutoPtr<PVIDirectoryList> readDirectory(const ov::fs::OVPath& directory) override;
  ov::OVAutoPtr<PVIDirectoryList> completeDirectoryList(
      ov::OVAutoPtr<PVIDirectoryList> read) override;
  // A new stream over the file at root + `path` that holds a file lock for its life;
  // the caller owns the reference.
  ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path) override;
  // Starts the watcher (what other programs do in the folder: start it once the sync
  // root is connected, so that it watches the mount); true. A folder served without a
  // mount (FUSE cannot be used) gets every placeholder whose content is away downloaded
  // whole first: no other program could fetch it by opening it, and it would read as an
  // empty file. A file of the sync that another program deletes through the mount is kept
  // in the user's trash from then on (keepDeletedFilesInTrash).
  bool start() override;
  // Stops the watcher, waiting for its thread when `force`; true.
  bool stop(bool force) override;
  // While the watcher runs.
  bool reportsChanges() const override;
  // The callback table: fetch-data, then two end markers.
  const ov::fs::OVPlaceholder::CallbackRegistration* getCallbackRegistration() override {
    return callbackTable;
  }

  // The process-wide instance on which the layer's callbacks run; made on first use.
  static PVSyncLocal& getInstance();
  // Forwards to getInstance().onFetchData. Never throws.
  static void onFetchDataCallback(const ov::fs::OVPlaceholder::CallbackInfo* info,
                                  const ov::platform::cloudfiles::OVCfCallbackParameters* params);
  // Answers one data request: the file's record from the state store (by the path
  // below the sync root), the whole file from offset 0 over the server module's
  // download connection in 1 MiB chunks, SHA-256 over it; when every byte arrived, the
  // hash, the share link and the placeholder flag are recorded. A request without a
  // record, context or connection, or whose download fails or comes short, returns at
  // once without completing the file, so the opener gets an error. Never throws.
  void onFetchData(const ov::fs::OVPlaceholder::CallbackInfo* info,
                   const ov::platform::cloudfiles::OVCfCallbackParameters* params);

  // Chunk size of hydration and downloads.
  static constexpr uint64_t kChunkSize = 1048576;

 private:
  // Watches the folders of `list`: a folder the engine looks at is watched, also one
  // the runtime made itself, whose arrival the watcher never saw.
  void followFolders(const PVIDirectoryList& list);
  // Without the mount and with placeholders off (OVPlaceholder::setOnDemand): fetches the
  // content of every placeholder of the store whose content is away; one that cannot be
  // fetched now is logged and tried again at the next start.
  void fetchPlaceholdersWithoutMount();
  // From now on a file of the store (a row in step here) that another program deletes
  // through the mount goes to the user's trash instead (OVCloudFilter::setDeletionKeeper):
  // the deletion still reaches the server, and the file can be restored from the trash,
  // which syncs it back. Set at every start for the process; the store is held by it.
  void keepDeletedFilesInTrash();

  ov::fs::OVPlaceholder::CallbackRegistration callbackTable[3];
  ov::fs::OVPath rootDirectory;
  ov::OVAutoPtr<PVContextInstance> context;
  std::unique_ptr<ov::fs::OVDirectoryWatcher> watcher;
  PVLocalCommandsProcessor* commandsProcessor = nullptr;  // one reference, ours
  bool registered = false;  // the processor is in the input queue's visitors
};

// A new local module, for the runtime's module factory (the composition root installs
// it beside the server module's creator).
OV_API ov::OVAutoPtr<PVILocalSyncModule> createLocalModule();

}  // namespace pv
