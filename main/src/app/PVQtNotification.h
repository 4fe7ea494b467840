#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "models/PVDataModelItem.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "webdav/ssl/PVSSLCertificate.h"

class PVUIMainSignals;

namespace pv {
namespace ui {
class PVUIConflictSolver;
}
}  // namespace pv

// The core listener: turns every core event into a signal of the hub (PVUIMainSignals,
// the hub's signal half), keeps the per-batch file counters behind the "Added /
// Downloaded / Uploaded %n files" balloons, and hands the two questions to the GUI.
//
// Any thread may call any operation. Locks: `mutex` guards `enabled` and is held
// during every guarded emission; `counterMutex` guards the counters; where both are
// taken `counterMutex` comes first. Two emissions happen outside `mutex`: the tray's
// itemChanged (its receiver may block the caller until the GUI thread took it, and the
// orderly shutdown takes `mutex` on the GUI thread), and the questions.
//
// The questions (askSyncSharedDirectory, fatalError) wait for the user's answer from
// any thread: off the GUI thread they run on it through a blocking queued call.
// Without a hub (before it exists, after it is gone) events go nowhere.
class PVQtNotification : public pv::PVIContextNotificationListener {
 public:
  using HubProvider = std::function<PVUIMainSignals*()>;
  using YesNoQuestion = std::function<bool(const std::string& title, const std::string& message,
                                           const std::string& yesTxt, const std::string& noTxt)>;
  using QuitQuestion = std::function<bool(const std::string& title, const std::string& message)>;

  // The hub comes from `hub`, by default the application object's (AppDelegate::mainUi).
  explicit PVQtNotification(HubProvider hub = HubProvider());
  ~PVQtNotification() override;
  PVQtNotification(const PVQtNotification&) = delete;
  PVQtNotification& operator=(const PVQtNotification&) = delete;

  // The dialogs behind the questions; by default AppDelegate's. Set before use.
  void setQuestions(YesNoQuestion yesNo, QuitQuestion quit);

  // Told, on the core's calling thread and whether or not events are enabled, that an
  // item's transfer begins (onItemBegin: file, true) or ends (onItemEnd, and
  // onItemDeleted, which also ends a failed download: file, false), and that every
  // transfer has ended (onProgressFinished, onRuntimeSuspended: null, false). Never told
  // of progress. Set before the runtime starts; it must be quick.
  using TransferObserver = std::function<void(const pv::PVFile* file, bool transferring)>;
  void setTransferObserver(TransferObserver observer);

  // Clears `enabled` for good (under `mutex`): no event signal leaves afterwards. The
  // orderly shutdown calls it before it stops the runtime. setEnabled(false) does the
  // same; setEnabled(true) is ignored.
  void disable();
  void setEnabled(bool enabled);
  bool isEnabled();
  // Whether server files arrive as placeholders (on-demand mode, false by default): the
  // balloon of a batch from the server then says they were added, not downloaded.
  void setOnDemand(bool onDemand) { placeholdersArrive = onDemand; }

  // Kind 0 (copied into the folder) adds `count`; kinds 1 (downloads) and 2 (uploads)
  // keep the largest queue length seen in the batch.
  void addFileCount(int kind, int count);
  int fileCount(int kind);

  void notify(int level, const std::string& message) override;
  void onProgressStarted() override;
  void onProgressChanged(double totalProgress, const pv::PVQueueProgress& upload,
                         const pv::PVQueueProgress& download) override;
  void onProgressFinished() override;
  void onInternetConnectionChanged(bool connected) override;
  void onFreeSpaceWait(bool waiting) override;
  void onChangesWaiting(int32_t count) override;
  void offerCallback(std::function<void()> callback) override;
  void onNetworkChanged(bool connected) override;
  void onRuntimeStarting() override;
  void onRuntimeStarted() override;
  void onRuntimeSuspending() override;
  void onRuntimeSuspended() override;
  void onItemBegin(const pv::PVFile& file) override;
  void onItemProgress(const pv::PVFile& file, double progress) override;
  void onItemEnd(const pv::PVFile& file) override;
  void onItemChanged(const pv::PVFile& file) override;
  void onItemDeleted(const pv::PVFile& file) override;
  void onDirectoryCreated(const pv::PVFile& file) override;
  void onDirectoryUpdated(const pv::PVFile& file) override;
  void onDirectoryDeleted(const pv::PVFile& file) override;
  bool askSyncSharedDirectory(const ov::fs::OVPath& directory, const std::string& sharer) override;
  int solveRootDeletion(std::map<std::string, int>& decisions) override;
  void onException(std::exception_ptr error) override;
  bool fatalError(const std::string& title, const std::string& message) override;
  void quitApplication() override;
  void restartApplication() override;
  // The server refused the account's password while the engine ran: the hub asks the
  // user for it (its passwordRefused signal).
  void onPasswordRefused();
  // A WebDAV session of this process refused a server certificate (any thread): the
  // hub decides whether it is the engine's server and asks the user.
  void onServerCertificateRefused(const std::string& host, const PVSSLCertificate& certificate,
                                  PVSSLCertificate::PVSSLCertificateFailure failure);

  // A new item for `file`, owned by a fresh holder, living on the GUI thread.
  static pv::ui::PVDataModelItemPtr makeItem(const pv::PVFile& file, double syncPercent,
                                             int syncState);

 private:
  PVUIMainSignals* hub();
  // Runs `send` with the hub under `mutex` while enabled.
  template <typename Send>
  void guarded(Send send);
  // Clears `enabled` under `mutex`, then runs `send` with the hub (outside the lock).
  template <typename Send>
  void finalEmission(Send send);

  const HubProvider hubProvider;
  YesNoQuestion yesNoQuestion;
  QuitQuestion quitQuestion;
  TransferObserver transferObserver;  // set before the runtime starts

  std::atomic<bool> internetConnected{false};
  std::atomic<bool> placeholdersArrive{false};
  std::mutex mutex;
  bool enabled = true;  // guarded by mutex
  std::mutex counterMutex;
  std::map<int, int> fileCounters;             // guarded by counterMutex
  pv::ui::PVUIConflictSolver* conflictSolver;  // owned
};
