#pragma once

#include <string>
#include <vector>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/io/OVIInputStreamBase.h"

namespace pv {

namespace cmd {
class PVILocalCommandVisitor;
}
class PVContextInstance;

// The local side (the placeholder folder) as the engine drives it. Implemented by the
// local module; made by the creator the composition root installs
// (PVRuntimeInstance::setModuleFactory).
//
// Threads:
// - the runtime's caller (one at a time under the runtime's run lock): setContext,
//   setRootDirectory, start, stop;
// - the diff pool's worker while the engine runs: getDirectoryList, completeDirectoryList
//   and getInputStream (an upload stream is then read by the output queue's worker,
//   which owns it), and isRootDirectoryValid after refused uploads;
// - the thread the worker's full pass reads ahead with: readDirectory;
// - the input queue's worker: the command visitor getCommandsProcessor hands out;
// - the platform's threads (the placeholder layer's, one per request): the callbacks of
//   the table getCallbackRegistration returns, which must not wait for the engine;
// - the directory watcher's thread: the module's local change listener, which only
//   marks folders changed.
// getLocalMountPoint and getRootDirectory may be called from any thread; the root does
// not change while the engine runs.
class PVILocalSyncModule : public ov::OVRef {
 public:
  ~PVILocalSyncModule() override = default;

  // The key of the module's executor in the input queue's visitors.
  virtual std::string getLocalMountPoint() const = 0;
  // The sync folder.
  virtual ov::fs::OVPath getRootDirectory() const = 0;
  virtual void setRootDirectory(const ov::fs::OVPath& root) = 0;
  // Checks the sync folder, filling `found` with what stands in the way.
  virtual bool isRootDirectoryValid(std::vector<ov::fs::OVPath>& found) const = 0;
  // The executor of the input queue's commands; owned by the module.
  virtual cmd::PVILocalCommandVisitor* getCommandsProcessor() const = 0;
  virtual void setContext(ov::OVAutoPtr<PVContextInstance> context) = 0;
  // One local directory (relative to the sync folder), one level deep.
  virtual ov::OVAutoPtr<PVIDirectoryList> getDirectoryList(const ov::fs::OVPath& directory) = 0;
  // Whether the module also lists a directory in two steps, so that a walk may read the
  // disk ahead of itself: readDirectory looks at the disk alone (never at the store or
  // the watcher) and may run on a thread of the walk's own, one call at a time;
  // completeDirectoryList then adds, on the diff pool's worker, what getDirectoryList
  // takes from elsewhere, and returns the listing getDirectoryList gives. Both throw
  // what getDirectoryList throws. Modules that list in one step only keep the defaults.
  virtual bool listsInTwoSteps() const { return false; }
  virtual ov::OVAutoPtr<PVIDirectoryList> readDirectory(const ov::fs::OVPath& directory) {
    return getDirectoryList(directory);
  }
  virtual ov::OVAutoPtr<PVIDirectoryList> completeDirectoryList(
      ov::OVAutoPtr<PVIDirectoryList> read) {
    return read;
  }
  // Whether every change other programs make in the sync folder arrives as a change mark
  // (a directory watcher runs): the engine then waits for marks instead of looking again
  // by the clock.
  virtual bool reportsChanges() const { return false; }
  // A new stream reading a local file (for uploads); the caller owns its reference.
  virtual ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path) = 0;
  virtual bool start() = 0;
  virtual bool stop(bool force) = 0;
  // The callback table to register with the sync root; ends at an entry of type None.
  virtual const ov::fs::OVPlaceholder::CallbackRegistration* getCallbackRegistration() = 0;
};

}  // namespace pv
