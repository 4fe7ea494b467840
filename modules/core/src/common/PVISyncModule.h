#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/core/src/common/PVDiffQueueDelta.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIACLManager.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/fs/OVPath.h"
#include "runtime/io/OVIInputStreamBase.h"
#include "runtime/utils/OVAny.h"

namespace pv {

namespace cmd {
class PVICommandVisitor;
}
class PVContextInstance;
class PVILocalSyncModule;

// The server side as the engine drives it. Implemented by the server module; made by
// the creator the composition root installs (PVRuntimeInstance::setModuleFactory).
//
// Threads:
// - the runtime's caller (the program's thread or a runtime worker, one at a time under
//   the runtime's run lock): setContext, init, onSettingsChanged, start, stop, and the
//   account calls getDirectories, resolveDomain, validateLogin, createAclManager;
// - the diff pool's worker while the engine runs: getDirectoryList, getInputStream,
//   delta, getDefaultDirectory and the transfer speeds; the listings and streams it
//   gets back are used on that thread (a stream is then read by the input queue's
//   worker, which owns it from then on);
// - the thread the worker's full pass reads ahead with: readDirectory;
// - the output queue's worker: the command visitor getCommandsProcessor hands out;
// - the module's own notification thread: its remote change listener, which only marks
//   folders changed.
// name, getLocalMountPoint and getRootDirectory are constant once the module is
// initialised and may be called from any thread.
class PVISyncModule : public ov::OVRef {
 public:
  using Settings = std::map<std::string, ov::OVAny>;

  ~PVISyncModule() override = default;

  // The module's name, under which the runtime registers and finds it.
  virtual std::string name() const = 0;
  // The key of the module's executor in the output queue's visitors.
  virtual std::string getLocalMountPoint() const = 0;
  // The root of the module's tree on the server.
  virtual ov::fs::OVPath getRootDirectory() const = 0;
  // The first default root folder, relative to the root directory.
  virtual ov::fs::OVPath getDefaultDirectory() const = 0;
  // The executor of the output queue's commands.
  virtual std::shared_ptr<cmd::PVICommandVisitor> getCommandsProcessor() const = 0;
  virtual void setContext(ov::OVAutoPtr<PVContextInstance> context) = 0;
  // One server directory (relative to the root; "" is the top). `recursive` lists the
  // whole subtree instead of one level; `applyIgnoreList` leaves out what the context's
  // ignore list names; `filter` picks files, folders or both. Throws the module's
  // exceptions (time-out, refusal, sign-in) when the server cannot list it, and
  // PVNotFoundException when the server does not hold the directory (deleted there).
  virtual ov::OVAutoPtr<PVIDirectoryList> getDirectoryList(
      const ov::fs::OVPath& directory, bool recursive, bool applyIgnoreList,
      PVIDirectoryList::ListFilter filter) const = 0;
  // Whether the module also lists a directory in two steps, so that a walk may read the
  // server ahead of itself: readDirectory sends what getDirectoryList(directory, false,
  // true, ListAll) sends and keeps the answers without a look at the store or anything else a
  // walk changes, and may run on a thread of the walk's own, one call at a time, while
  // the diff pool's worker may list through getDirectoryList;
  // completeDirectoryList then makes, on the diff pool's worker, the listing that
  // getDirectoryList would make at that moment from those answers, and throws what it
  // throws. Modules that list in one step only keep the defaults.
  virtual bool listsInTwoSteps() const { return false; }
  virtual ov::OVAutoPtr<PVIDirectoryList> readDirectory(const ov::fs::OVPath& directory) const {
    return getDirectoryList(directory, false, true, PVIDirectoryList::ListAll);
  }
  virtual ov::OVAutoPtr<PVIDirectoryList> completeDirectoryList(
      ov::OVAutoPtr<PVIDirectoryList> read) const {
    return read;
  }
  // A walk over every folder of the module (a full pass) begins and ends: between the
  // two, a module may read once what every folder's listing needs alike (the folders
  // other accounts share) instead of before each folder. Called on the diff pool's
  // worker, never nested; a pass that throws still ends. Modules without such reads keep
  // the defaults.
  virtual void beginListingPass() {}
  virtual void endListingPass() {}
  // Where the server holds now, in the module's own tree, the folder whose tag has the
  // value `tagValue` (the server's item identifier): its record as the listing of its
  // folder gives it (identifier path, display name, tag). Nothing when the server holds
  // no such folder there, or when the module cannot look folders up. Throws what a
  // listing throws. Called on the diff pool's worker.
  virtual std::optional<PVFile> findFolder(const std::string& tagValue) const {
    (void)tagValue;
    return std::nullopt;
  }
  // The remote folder tree for choosing what to sync: fills `directories` with the
  // folders, `excluded` with the ones the ignore list leaves out; `unused` is kept for
  // the module's own use. False when the tree could not be read.
  virtual bool getDirectories(std::vector<ov::fs::OVPath>& directories,
                              std::vector<ov::fs::OVPath>& excluded,
                              std::unordered_set<std::string>& unused) const = 0;
  // A new stream downloading the file of `size` bytes, of the version whose entity tag
  // is `version` (the listing's; none named when empty): a server holding another
  // version, or answering with another, fails the stream. The caller owns its one
  // reference.
  virtual ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path, uint64_t size,
                                                 const std::string& version) = 0;
  // Server-side changes noted since the previous call.
  virtual PVDiffDelta delta(ov::OVAutoPtr<PVILocalSyncModule> local) = 0;
  // False when the module could not start.
  virtual bool start() = 0;
  virtual bool stop(bool force) = 0;
  // First set-up from the module's settings section.
  virtual bool init(const Settings& settings, const std::string& syncFolder) = 0;
  virtual bool onSettingsChanged(const Settings& settings) = 0;
  // Current transfer speeds in KiB per second.
  virtual double getDownloadSpeed() = 0;
  virtual double getUploadSpeed() = 0;
  // The server address for an account's domain.
  virtual std::string resolveDomain(const std::string& domain, const std::string& user) = 0;
  virtual bool validateLogin(const std::string& user, const std::string& password) = 0;
  // The module's sharing manager.
  virtual ov::OVSharedPtr<PVIACLManager> createAclManager() = 0;
};

}  // namespace pv
