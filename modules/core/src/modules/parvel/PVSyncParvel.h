#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/modules/parvel/PVCommandsProcessor.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/fs/OVPath.h"
#include "runtime/utils/OVAny.h"
#include "webdav/PVWebdavClient.h"

class PVNotificationClient;
class PVRudidoVer;

namespace pv {

class PVDiffDatabase;
class PVSyncParvelAPI;
class PVSyncParvelWSAPI;

namespace sync {
namespace parvel {
class PVChannelCatchUp;
}  // namespace parvel
}  // namespace sync

namespace module {

class PVCommandsProcessor;

// The server side of synchronisation for one account on the Parvel server: its four
// WebDAV connections (uploads, downloads, listings, access lists), its notification
// channel with the remote change listener, the account services, the sharing manager
// and the command processor that the output queue runs.
//
// The runtime calls init, start, stop and onSettingsChanged; delta, getDirectoryList and
// completeDirectoryList run on the diff pool's thread, readDirectory on the thread its
// full pass reads ahead with; the notification listener runs on the websocket thread. The module
// has no lock of its own: the runtime does not call init while the engine runs.
class OV_API PVSyncParvel : public PVISyncModule {
 public:
  PVSyncParvel();
  PVSyncParvel(const PVSyncParvel&) = delete;
  PVSyncParvel& operator=(const PVSyncParvel&) = delete;
  ~PVSyncParvel() override;

  // "Parvel".
  std::string name() const override { return "Parvel"; }
  // "": the key of the processor in the output queue.
  std::string getLocalMountPoint() const override { return std::string(); }
  ov::fs::OVPath getRootDirectory() const override { return rootPath; }
  // The first default root, relative to the root directory; empty before start.
  ov::fs::OVPath getDefaultDirectory() const override;
  std::shared_ptr<cmd::PVICommandVisitor> getCommandsProcessor() const override;
  void setContext(ov::OVAutoPtr<PVContextInstance> context) override;
  // One server folder (relative path; "" is the account's top level, where the folders
  // other accounts share are added). `recursive`, `blacklist` (use the context's ignore
  // list) and `filter` as the listing takes them.
  ov::OVAutoPtr<PVIDirectoryList> getDirectoryList(
      const ov::fs::OVPath& path, bool recursive, bool blacklist,
      PVIDirectoryList::ListFilter filter) const override;
  // getDirectoryList(path, false, true, ListAll) of a folder other than the top level, in
  // two steps (see PVISyncModule). readDirectory sends the shared folders' refresh and
  // the folder's request on a session of the listing connection's pool of its own;
  // completeDirectoryList replaces the shared folders, then makes the records. When the
  // shared folders then decide on another server root for the folder than the answers
  // read ahead did, the folder is listed again, as getDirectoryList lists it.
  //
  // Why the early read gives what a read at the folder's turn could have given: it reads
  // the server's answers, the user name, the account's root and the processor's context
  // pointer, none of which the walk changes (it writes the store, and through the
  // listings it makes at its turn the shared folders, which readDirectory does not look
  // at). What the walk changes (the store's items and display folders, the blacklists,
  // the shared folders) is read by completeDirectoryList, at the moment getDirectoryList
  // would read it. Nor does the early read change anything the walk reads: it keeps the
  // answers in the list it returns, and its session goes back to the pool, which is
  // thread-safe. A failure of the refresh or of the listing (a time-out, a refusal, an
  // address too long, whose notice goes with it) is thrown by completeDirectoryList.
  bool listsInTwoSteps() const override { return true; }
  // A full pass reads the shared folders once, at its start (the accounts' roots, then
  // each other account's folders), and every folder it lists, in one step or two, takes
  // them from there. When that read is not answered whole, each folder of the pass reads
  // them before its own listing, as outside a pass.
  void beginListingPass() override;
  void endListingPass() override;
  ov::OVAutoPtr<PVIDirectoryList> readDirectory(const ov::fs::OVPath& path) const override;
  ov::OVAutoPtr<PVIDirectoryList> completeDirectoryList(
      ov::OVAutoPtr<PVIDirectoryList> read) const override;
  // The one folder of the account's own tree whose tag has the value `tagValue`, found
  // by the server's item identifier (the value of a tag the server gives an item); nothing
  // when there is none, several, or one the ignore list leaves out.
  std::optional<PVFile> findFolder(const std::string& tagValue) const override;
  // The remote folder tree for selective sync: own folders sorted, then the shared ones
  // sorted; `excluded` gets the folder rules. Records folder ids in the folder map.
  bool getDirectories(std::vector<ov::fs::OVPath>& directories,
                      std::vector<ov::fs::OVPath>& excluded,
                      std::unordered_set<std::string>& unused) const override;
  // A download stream of the relative `path` on the download connection; the transfer
  // starts when the caller resets it with a token. The caller owns its one reference.
  ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path, uint64_t size,
                                         const std::string& version) override;
  PVDiffDelta delta(ov::OVAutoPtr<PVILocalSyncModule> local) override;
  // False when the listing connection's credentials are refused.
  bool start() override;
  bool stop(bool force) override;
  // Sets the account up from its settings section ("server", "userName", "userPass",
  // "uuid", optionally "syncMode", "probeHost" and "plainHttpConfirmed"). False when a
  // connection cannot be made or the file root cannot be found. An "http:" server
  // address that "plainHttpConfirmed" does not name (the user's confirmation, see
  // PVSettings::setPlainHttpConfirmed) throws ov::OVInvalidArgumentException before
  // anything is sent. std::out_of_range for a missing key;
  // ov::OVNullPointerException without a context. A second init replaces the processor
  // this module registered before.
  bool init(const Settings& settings, const std::string& syncFolder) override;
  bool onSettingsChanged(const Settings& settings) override;
  double getDownloadSpeed() override { return downloadClient.getDownloadSpeed(); }
  double getUploadSpeed() override { return uploadClient.getUploadSpeed(); }
  // The server address for an e-mail address (see PVSyncParvelAutoconfig).
  std::string resolveDomain(const std::string& email, const std::string& password) override;
  bool validateLogin(const std::string&, const std::string&) override { return true; }
  ov::OVSharedPtr<PVIACLManager> createAclManager() override;

  // The process-wide account services (see PVAccountServices).
  static std::shared_ptr<PVSyncParvelWSAPI> api();
  static std::shared_ptr<PVSyncParvelAPI> metadata();
  static std::shared_ptr<PVRudidoVer> pvApi();

  // The server path of `path` that downloads and hydration read: below the account's
  // root, or below the folder another account shares that holds it. The empty path for
  // a path in another account's folder that no shared folder maps.
  ov::fs::OVPath remotePath(const PVRecordPath& path) const;

  // The processor as its own type (empty before init).
  std::shared_ptr<PVCommandsProcessor> commands() const { return commandsProcessor; }

 private:
  bool initLocalPath(const std::string& server, const std::string& user,
                     const std::string& password);
  PVContextInstance& requireContext() const;
  Settings settingsNow() const;
  // Whether the processor's shared folders hold the server folder `folder` (a relative
  // path as the engine asks for a listing); needs the processor.
  bool underSharedRoot(const ov::fs::OVPath& folder) const;
  void unregisterProcessor();
  // The sharing manager stops using `aclClient` (its job in progress ends first).
  void releaseAclConnection();

  ov::fs::OVPath rootPath;
  PVWebdavClient uploadClient;
  PVWebdavClient downloadClient;
  PVWebdavClient listingClient;
  PVWebdavClient aclClient;
  std::unordered_set<std::string> defaultRoots;
  ov::OVAutoPtr<PVContextInstance> context;
  std::shared_ptr<PVNotificationClient> notificationClient;
  // Asks for a full server pass whenever the notification channel opens.
  std::shared_ptr<sync::parvel::PVChannelCatchUp> channelCatchUp;
  ov::OVAutoPtr<PVDiffDatabase> diffDatabase;
  int64_t lastDeltaTime = 0;
  ov::OVSharedPtr<PVIACLManager> aclManager;
  // The settings section as onSettingsChanged last took it. Guarded by `settingsMutex`:
  // the runtime's thread replaces it while the listings read it on the diff pool's
  // thread and the full pass's reading thread; readers take a copy (settingsNow).
  mutable std::mutex settingsMutex;
  Settings settings;
  std::shared_ptr<PVCommandsProcessor> commandsProcessor;
  // The shared folders read at the start of the running full pass, applied to the
  // processor then; null outside a pass or when that read failed. Guarded by `passMutex`:
  // the diff pool's worker sets it, the pass's reading thread reads it.
  mutable std::mutex passMutex;
  std::shared_ptr<PVCommandsProcessor::SharedListing> passShared;
  std::shared_ptr<PVCommandsProcessor::SharedListing> passListing() const;
  // The processor's registration in the output queue, so that only this module's own
  // entry is replaced or removed.
  cmd::PVICommandVisitor* registeredProcessor = nullptr;
  // The shares kept out under an own folder's name that the user was told of (their
  // stored paths). Guarded by `toldMutex`: the listings run on several threads.
  mutable std::mutex toldMutex;
  mutable std::set<std::string> toldTakenShares;
};

// A new server module (count 1), for the composition root (the program, the tests) to
// install as the runtime's server module creator. Any thread.
OV_API ov::OVAutoPtr<PVISyncModule> createServerModule();

}  // namespace module
}  // namespace pv
