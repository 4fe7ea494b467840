// The start after the event loop runs.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/PVDeferredStartPlan.h"
#include "app/PVKeyPreparation.h"
#include "app/PVUIMain.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVPath.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "wizard/ParvelSignInThreads.h"

namespace {

// Looks the text up in the "ov" translation context. The literal itself is the key, so changing
// even one letter of a message below detaches it from its translation, and the source text is
// shown instead.
QString trOv(const char* text) { return QCoreApplication::translate("ov", text); }

}  // namespace

// Only StartAccount leaves the switch and reaches the account's start below it; every other action
// returns from its case. With `silent` set, a missing runtime is only logged, and the flag also
// goes into the plan's decision.
void AppDelegate::deferredStart(bool silent) {
  using Plan = pv::ui::PVDeferredStartPlan;
  // Until the keys are ready nothing else happens here: the same call, with the same `silent`, is
  // handed over to be repeated, and `starting` keeps its value. The lambda holds a bare `this`, so
  // the delegate has to be alive when it runs.
  if (keyPreparation && !keyPreparation->isReady()) {
    keyPreparation->whenReady([this, silent]() { deferredStart(silent); });
    return;
  }
  starting = false;
  OV_LOG_INFO_LINE("Deferred start ({0})\n", silent ? "silent" : "shown");
  if (!runtimeInstance) {
    // The runtime could not be created (logged at start). The wizard still opens so
    // the user sees the failure where it happens (its configuration step says so).
    OV_LOG_ERROR_LINE("Deferred start without runtime\n");
    if (!silent) Q_EMIT uiMain->showLoginDialog(-1);
    return;
  }
  const pv::PVSettings& settings = runtimeInstance->getSettings();
  // A mount left by a run of the program that was killed makes the sync folder
  // unreadable (ENOTCONN), which would read as a missing folder: it goes first.
  if (!settings.syncPath().empty()) {
    ov::platform::cloudfiles::OVCfMount::clearStale(
        ov::fs::OVPath(settings.syncPath()).toString(ov::fs::OVPath::Unix));
  }
  const Plan::Action action = Plan::decide(settings.getSettingsState(), silent);
  switch (action) {
    case Plan::Action::ClearStateSilently:
      runtimeInstance->clearState();
      OV_LOG_INFO_LINE("Starting in the silent mode. No login dialog shown.\n");
      return;
    case Plan::Action::ClearStateAndShowLogin:
      runtimeInstance->clearState();
      Q_EMIT uiMain->showLoginDialog(-1);
      return;
    case Plan::Action::ShowLogin:
    case Plan::Action::ShowLoginEmailPage:
      // The two actions differ only in the page that loginPage gives for them.
      Q_EMIT uiMain->showLoginDialog(Plan::loginPage(action));
      return;
    case Plan::Action::StopQuietly:
      return;
    case Plan::Action::AskSyncFolderMissing:
    case Plan::Action::AskSyncFolderOtherUser: {
      const char* message =
          action == Plan::Action::AskSyncFolderMissing
              ? "The sync diretory not found, resync (logout because of security reason) and "
                "download again or quit and restore sync directory."
              : "The sync directory belongs to another user, resync (logout because of security "
                "reason) and download again or quit and fix sync directory.";
      // The answer is the signal's return value, which only a direct or blocking connection can
      // deliver. With no slot connected it is false, and the program quits.
      const bool resync = Q_EMIT uiMain->showYesNoDialog(
          trOv("Confirmation").toStdString(), trOv(message).toStdString(),
          trOv("Resync").toStdString(), trOv("Quit").toStdString());
      if (resync) {
        try {
          // This class's logout also drops the side pane entry and records the sync folder before
          // the runtime forgets it. If it throws, the program ends rather than run on with a log
          // out half done.
          logout();
        } catch (const std::exception& error) {
          OV_LOG_ERROR_LINE("Logout failed: {0}\n", error.what());
          QCoreApplication::quit();
        }
      } else {
        QCoreApplication::quit();
      }
      return;
    }
    case Plan::Action::VersionConflict:
      Q_EMIT uiMain->showQuitDialog(
          trOv("Version conflict").toStdString(),
          trOv("Please run the current application version").toStdString());
      return;
    case Plan::Action::StartAccount:
      break;
  }

  if (!silent) uiMain->showEntryWithoutTray();
  applyIntegrationSettings(settings);
  // The account's own server (or the probe host the settings name) tells whether the
  // stored password can be checked now; a host out on the internet says nothing of it.
  if (ov::net::hasInternetConnection(settings.probeHost())) {
    // The thread has no parent and deletes itself through the `finished` connection. Its results
    // are delivered in the thread uiMain lives in, and all connections are made before start() so
    // that no early result is lost.
    auto* thread = new pv::ui::ParvelLoginValidationThread(
        QString::fromStdString(settings.userName()), QString::fromStdString(settings.userPass()),
        QString::fromStdString(settings.server()));
    thread->setPlainHttpAccepted(settings.isPlainHttpConfirmed());
    QObject::connect(thread, &pv::ui::ParvelLoginValidationThread::loginSuccess, uiMain,
                     &PVUIMain::onLoginSuccess);
    QObject::connect(thread,
                     qOverload<QString, int>(&pv::ui::ParvelLoginValidationThread::loginFailed),
                     uiMain, &PVUIMain::onInvalidCredentials);
    QObject::connect(thread, &pv::ui::ParvelLoginValidationThread::versionValidationFailed, uiMain,
                     &PVUIMain::onServerObsolete);
    QObject::connect(thread, &pv::ui::ParvelLoginValidationThread::serverCertificateFailure, uiMain,
                     &PVUIMain::onServerCertificateFailure);
    QObject::connect(thread, &pv::ui::ParvelLoginValidationThread::startupFailed, uiMain,
                     &PVUIMain::onStartupFailed);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
  } else {
    // Nothing can be checked without the host, so the account goes on as after a successful check.
    // This call runs at once, before the verbs are written.
    uiMain->onLoginSuccess();
  }
  try {
    // The order matters: the removal also stops the emblems' helper, which registerSyncRoot
    // starts. Registering first would end the new helper straight away.
    removeItemsFromContextMenu();
    addItemsToContextMenu();
    registerSyncRoot();
  } catch (const std::exception& error) {
    // A step that throws skips the ones after it, but the account stays started.
    OV_LOG_ERROR_LINE("Desktop integration: {0}\n", error.what());
  }
}
