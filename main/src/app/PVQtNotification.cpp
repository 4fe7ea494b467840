/*
 * Passes the events of the sync runtime to the user interface as signals of the hub, and takes the
 * runtime's questions to the GUI thread and the answers back. Events sent through guarded() check
 * `enabled` and emit under `mutex`; the closing emissions clear the flag first and emit outside
 * the lock. Progress reports gather file counts under `counterMutex` and turn them into tray
 * balloons. The questions and the transfer observer are stored without a lock, so they have to be
 * set before other threads deliver events.
 */
#include "app/PVQtNotification.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QMetaType>
#include <QThread>
#include <algorithm>

#include "app/AppDelegate.h"
#include "app/PVUIMain.h"
#include "dialogs/PVUIConflictSolver.h"
#include "hub/PVUIHelper.h"
#include "hub/PVUIMainSignals.h"
#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVLog.h"

namespace {

// `n` picks the plural form and replaces %n; -1 means the text has no number.
QString tr(const char* text, int n = -1) {
  return QCoreApplication::translate("ov", text, nullptr, n);
}

// Runs `ask` on the GUI thread and returns its answer; from another thread the caller
// waits for it (a blocking queued call). False without an application.
template <typename Ask>
bool answerOnGuiThread(Ask ask) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // A blocking queued call to the caller's own thread would deadlock, so the GUI thread asks
  // directly.
  if (QThread::currentThread() == app->thread()) return ask();
  bool answer = false;
  // The captured references stay valid because the caller is blocked until the lambda has run. It
  // must not hold a lock that the GUI thread may want meanwhile.
  QMetaObject::invokeMethod(
      app, [&answer, &ask]() { answer = ask(); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace

// An empty `hub` falls back to AppDelegate::mainUi, which is looked up again for each event. The
// conflict solver is owned here and deleted by the destructor.
PVQtNotification::PVQtNotification(HubProvider hub)
    : hubProvider(hub ? std::move(hub)
                      : HubProvider([]() -> PVUIMainSignals* { return AppDelegate::mainUi(); })),
      yesNoQuestion(&AppDelegate::showYesNoDialog),
      quitQuestion(&AppDelegate::showQuitDialog),
      conflictSolver(new pv::ui::PVUIConflictSolver()) {
  // Queued signals copy their arguments, which needs registered types. The item pointer is
  // registered under its full template name and its alias, so that either spelling is found.
  qRegisterMetaType<pv::ui::PVDataModelItemPtr>(
      "ov::OVSharedPtr<PVDataModelItem,ov::OVReferenceCounter,ov::OVReleasePolicy>");
  qRegisterMetaType<pv::ui::PVDataModelItemPtr>("pv::ui::PVDataModelItemPtr");
  qRegisterMetaType<std::string>("std::string");
}

PVQtNotification::~PVQtNotification() { delete conflictSolver; }

void PVQtNotification::setQuestions(YesNoQuestion yesNo, QuitQuestion quit) {
  yesNoQuestion = std::move(yesNo);
  quitQuestion = std::move(quit);
}

void PVQtNotification::setTransferObserver(TransferObserver observer) {
  transferObserver = std::move(observer);
}

void PVQtNotification::disable() {
  std::lock_guard<std::mutex> lock(mutex);
  enabled = false;
}

// True is ignored: nothing here turns the events on again after disable().
void PVQtNotification::setEnabled(bool value) {
  if (!value) disable();
}

bool PVQtNotification::isEnabled() {
  std::lock_guard<std::mutex> lock(mutex);
  return enabled;
}

// Returns null when the provider returns null or throws, so callers have to check. It may run with
// `mutex` held: the provider must not call a method that locks it.
PVUIMainSignals* PVQtNotification::hub() {
  try {
    return hubProvider();
  } catch (const std::exception& error) {
    // Before the hub exists or after it is gone the event has no receiver.
    OV_LOG_INFO_LINE("Event without hub: {0}\n", error.what());
    return nullptr;
  }
}

// Emitting under `mutex` makes disable() wait for a signal in progress. Directly connected slots
// run under the lock too, and as it is not recursive they must not call isEnabled(), disable() or
// another guarded handler.
template <typename Send>
void PVQtNotification::guarded(Send send) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!enabled) return;
  if (PVUIMainSignals* h = hub()) send(h);
}

// Clearing the flag first keeps later guarded events from following the last signal. The lock is
// released before the emission, so a directly connected slot may call disable().
template <typename Send>
void PVQtNotification::finalEmission(Send send) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    enabled = false;
  }
  if (PVUIMainSignals* h = hub()) send(h);
}

pv::ui::PVDataModelItemPtr PVQtNotification::makeItem(const pv::PVFile& file, double syncPercent,
                                                      int syncState) {
  return pv::ui::PVDataModelItemPtr(new PVDataModelItem(file, true, syncPercent, syncState));
}

// Kind 0 (added) sums its calls; 1 (downloaded) and 2 (uploaded) keep the highest count reported.
// Download counts of 3, 5 and 2 leave 5, not 10.
void PVQtNotification::addFileCount(int kind, int count) {
  std::lock_guard<std::mutex> lock(counterMutex);
  int& counter = fileCounters[kind];
  if (kind == 0) {
    counter += count;
  } else {
    counter = std::max(counter, count);
  }
}

int PVQtNotification::fileCount(int kind) {
  std::lock_guard<std::mutex> lock(counterMutex);
  return fileCounters[kind];
}

// Does not check `enabled`, so a message still goes out after disable().
void PVQtNotification::notify(int level, const std::string& message) {
  if (PVUIMainSignals* h = hub()) {
    Q_EMIT h->showTrayBaloon(std::string(), message, level == 1 || level == 2);
  }
}

void PVQtNotification::onProgressStarted() {
  guarded([](PVUIMainSignals* h) { Q_EMIT h->progressStart(); });
}

// The time left is that of the slower queue: 40 seconds of upload and 90 of download give 90.
void PVQtNotification::onProgressChanged(double totalProgress, const pv::PVQueueProgress& upload,
                                         const pv::PVQueueProgress& download) {
  // A queue that waits for the other side has no time left to tell (-1).
  const int64_t remaining = upload.stalled || download.stalled
                                ? -1
                                : std::max(upload.remainingSeconds, download.remainingSeconds);
  // Comes before the locks below, since addFileCount takes `counterMutex` itself and would
  // deadlock. While offline, no counts are gathered.
  if (internetConnected) {
    if (download.count != 0) addFileCount(1, download.count);
    if (upload.count != 0) addFileCount(2, upload.count);
  }
  // Code that needs both locks has to take them in this order. Holding `counterMutex` throughout
  // keeps a count from being added between the balloon and the reset, where it would be lost.
  std::lock_guard<std::mutex> counters(counterMutex);
  std::lock_guard<std::mutex> lock(mutex);
  if (!enabled) return;
  PVUIMainSignals* h = hub();
  if (!h) return;
  const auto balloon = [h](const char* text, int n) {
    Q_EMIT h->showTrayBaloon(std::string(), tr(text, n).toStdString(), false);
  };
  int& added = fileCounters[0];
  if (added > 0) {
    balloon(QT_TRANSLATE_N_NOOP("ov", "Added %n files"), added);
    added = 0;
  }
  int& downloaded = fileCounters[1];
  // The balloon waits for the queue to run empty: after a peak of 5, the first report with count 0
  // tells of 5 files and resets the counter, so the next one stays silent.
  if (download.count == 0 && downloaded > 0) {
    // On demand, what arrives is placeholders: files added whose content stays on the
    // server until they are opened.
    balloon(placeholdersArrive ? QT_TRANSLATE_N_NOOP("ov", "Added %n files")
                               : QT_TRANSLATE_N_NOOP("ov", "Downloaded %n files"),
            downloaded);
    downloaded = 0;
  }
  int& uploaded = fileCounters[2];
  if (upload.count == 0 && uploaded > 0) {
    balloon(QT_TRANSLATE_N_NOOP("ov", "Uploaded %n files"), uploaded);
    uploaded = 0;
  }
  Q_EMIT h->totalProgressChanged(totalProgress, static_cast<qint64>(remaining));
}

void PVQtNotification::onProgressFinished() {
  // Both queues ran empty: a transfer that failed without its end is over too.
  if (transferObserver) transferObserver(nullptr, false);
  guarded([](PVUIMainSignals* h) { Q_EMIT h->progressEnd(); });
}

// The flag also decides whether onProgressChanged gathers counts. The helper is told even after
// disable(), as this does not go through guarded().
void PVQtNotification::onInternetConnectionChanged(bool connected) {
  internetConnected = connected;
  // The helper emits internetConnectedChanged only when the value changes.
  pv::ui::PVUIHelper::instance()->setInternetConnected(connected);
}

void PVQtNotification::onFreeSpaceWait(bool waiting) {
  guarded([waiting](PVUIMainSignals* h) { Q_EMIT h->freeSpaceWait(waiting); });
}

void PVQtNotification::onChangesWaiting(int32_t count) {
  guarded([count](PVUIMainSignals* h) { Q_EMIT h->changesWaiting(static_cast<int>(count)); });
}

void PVQtNotification::offerCallback(std::function<void()>) {}

void PVQtNotification::onNetworkChanged(bool connected) {
  guarded([connected](PVUIMainSignals* h) { Q_EMIT h->networkChanged(connected); });
}

void PVQtNotification::onRuntimeStarting() {
  guarded([](PVUIMainSignals* h) { Q_EMIT h->runtimeStarting(); });
}

void PVQtNotification::onRuntimeStarted() {
  guarded([](PVUIMainSignals* h) { Q_EMIT h->runtimeStarted(); });
}

void PVQtNotification::onRuntimeSuspending() {
  guarded([](PVUIMainSignals* h) { Q_EMIT h->runtimeSuspending(); });
}

void PVQtNotification::onRuntimeSuspended() {
  // A null file tells the observer that no transfer is left.
  if (transferObserver) transferObserver(nullptr, false);
  guarded([](PVUIMainSignals* h) { Q_EMIT h->runtimeSuspended(); });
}

// The observer is told before `enabled` is checked, so it follows transfers even when the signals
// are off. Both onItemEnd and onItemDeleted report the end of the file's transfer to it.
void PVQtNotification::onItemBegin(const pv::PVFile& file) {
  if (transferObserver) transferObserver(&file, true);
  guarded([&file](PVUIMainSignals* h) {
    Q_EMIT h->beginItemChanged(makeItem(file, 0.0, PVDataModelItem::PVSyncStateWaitForSync));
  });
}

void PVQtNotification::onItemProgress(const pv::PVFile& file, double progress) {
  guarded([&file, progress](PVUIMainSignals* h) {
    Q_EMIT h->progressItemChanged(makeItem(file, progress, PVDataModelItem::PVSyncStateSyncing));
  });
}

void PVQtNotification::onItemEnd(const pv::PVFile& file) {
  if (transferObserver) transferObserver(&file, false);
  guarded([&file](PVUIMainSignals* h) {
    pv::ui::PVDataModelItemPtr item = makeItem(file, 1.0, PVDataModelItem::PVSyncStateSynced);
    item->setLastSynced(QDateTime::currentDateTimeUtc());
    Q_EMIT h->endItemChanged(item);
  });
}

void PVQtNotification::onItemChanged(const pv::PVFile& file) {
  // The tray takes this item through a blocking queued connection: emitted outside
  // `mutex`, so a shutdown that takes `mutex` on the GUI thread meanwhile cannot wait
  // for this thread while this thread waits for the GUI thread.
  {
    // The check and the emission are not one step: an item that passes here still goes out when
    // disable() runs right after.
    std::lock_guard<std::mutex> lock(mutex);
    if (!enabled) return;
  }
  if (PVUIMainSignals* h = hub()) {
    Q_EMIT h->itemChanged(makeItem(file, 1.0, PVDataModelItem::PVSyncStateSynced));
  }
}

void PVQtNotification::onItemDeleted(const pv::PVFile& file) {
  if (transferObserver) transferObserver(&file, false);
  guarded([&file](PVUIMainSignals* h) {
    Q_EMIT h->itemDeleted(makeItem(file, 1.0, PVDataModelItem::PVSyncStateSynced));
  });
}

// Directories are shown as fully synced at once, here and in the next two handlers, and the
// transfer observer is not told of them.
void PVQtNotification::onDirectoryCreated(const pv::PVFile& file) {
  guarded([&file](PVUIMainSignals* h) {
    Q_EMIT h->directoryCreated(makeItem(file, 1.0, PVDataModelItem::PVSyncStateSynced));
  });
}

void PVQtNotification::onDirectoryUpdated(const pv::PVFile& file) {
  guarded([&file](PVUIMainSignals* h) {
    Q_EMIT h->directoryUpdated(makeItem(file, 1.0, PVDataModelItem::PVSyncStateSynced));
  });
}

void PVQtNotification::onDirectoryDeleted(const pv::PVFile& file) {
  guarded([&file](PVUIMainSignals* h) {
    Q_EMIT h->directoryDeleted(makeItem(file, 1.0, PVDataModelItem::PVSyncStateSynced));
  });
}

bool PVQtNotification::askSyncSharedDirectory(const ov::fs::OVPath& directory,
                                              const std::string& sharer) {
  const std::string no = tr("No").toStdString();
  const std::string yes = tr("Yes").toStdString();
  std::string message;
  try {
    message = fmt::format(fmt::runtime(tr("A directory ({0}) has been shared with you by {1}. "
                                          "Would you like to have it synchronized on this "
                                          "device?")
                                           .toStdString()),
                          directory.toString(), sharer);
  } catch (const std::exception&) {
    // A translation that breaks the pattern falls back to the original text.
    message = fmt::format(
        "A directory ({0}) has been shared with you by {1}. Would you like to have it "
        "synchronized on this device?",
        directory.toString(), sharer);
  }
  const std::string title = tr("New Shared Directory").toStdString();
  YesNoQuestion ask = yesNoQuestion;
  return answerOnGuiThread([&]() {
    // Caught inside the lambda, because it may run in the GUI thread's event loop, which an
    // exception must not pass through.
    try {
      return ask ? ask(title, message, yes, no) : false;
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Shared folder question failed: {0}\n", error.what());
      return false;
    }
  });
}

int PVQtNotification::solveRootDeletion(std::map<std::string, int>& decisions) {
  return conflictSolver->ask(decisions) ? 1 : 0;
}

void PVQtNotification::onException(std::exception_ptr) {}

// Turning the events off first keeps guarded signals from starting while the dialog is open. The
// lock ends before the wait: if it were held, a GUI thread that wants `mutex` and this thread
// would block each other. False also covers a missing application, an empty question and a dialog
// that threw.
bool PVQtNotification::fatalError(const std::string& title, const std::string& message) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    enabled = false;
  }
  QuitQuestion ask = quitQuestion;
  return answerOnGuiThread([&]() {
    try {
      return ask ? ask(title, message) : false;
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Fatal error dialog failed: {0}\n", error.what());
      return false;
    }
  });
}

void PVQtNotification::quitApplication() {
  finalEmission([](PVUIMainSignals* h) { Q_EMIT h->exit(0); });
}

// Differs from quitApplication only in the exit code, which is how the receiver can tell a restart
// from a quit.
void PVQtNotification::restartApplication() {
  finalEmission([](PVUIMainSignals* h) { Q_EMIT h->exit(AppDelegate::kRestartCode); });
}

void PVQtNotification::onPasswordRefused() {
  guarded([](PVUIMainSignals* h) { Q_EMIT h->passwordRefused(); });
}

void PVQtNotification::onServerCertificateRefused(
    const std::string& host, const PVSSLCertificate& certificate,
    PVSSLCertificate::PVSSLCertificateFailure failure) {
  const QString hostText = QString::fromStdString(host);
  // Capturing by reference works because guarded() runs the lambda before it returns.
  guarded([&](PVUIMainSignals* h) {
    Q_EMIT h->serverCertificateRefused(hostText, certificate, failure);
  });
}
