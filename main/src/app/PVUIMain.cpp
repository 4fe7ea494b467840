/*
 * Ties the sync runtime to the user interface: signals emitted on the hub reach the tray, the
 * dialogs and the main window, and its slots steer sign-in, the password and certificate
 * questions, language changes and the exit. The larger windows are made at first use and reach the
 * runtime through the callbacks of services. The sign-in slots share flags for open questions and
 * for the shutdown, because a modal dialog keeps serving events and another slot can run while one
 * waits for its answer. Pausing and starting the runtime around the certificate question happen on
 * a pool of one thread, which keeps them in order.
 */
#include "app/PVUIMain.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMetaType>
#include <QPixmapCache>
#include <QQmlApplicationEngine>
#include <QThread>
#include <QTranslator>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>

#include "app/AppDelegate.h"
#include "dialogs/PVUIDialog.h"
#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "mainwindow/PVUIMainWindow.h"
#include "models/PVParvelUserProfileModel.h"
#include "models/PVUIMainWindowModel.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVCoreExceptions.h"
#include "preferences/PVUIPreferenceWindow.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVPath.h"
#include "services/PVItemActions.h"
#include "share/ACLHandler.h"
#include "share/PVShareController.h"
#include "tray/PVUISystemTrayWidget.h"
#include "ui/PVTranslations.h"
#include "webdav/PVException.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "wizard/PVUILogin.h"
#include "wizard/PVUILoginViewModel.h"
#include "wizard/ParvelSignInThreads.h"

namespace {

// Returns an installed translator, or null when the file cannot be loaded, so callers keep only
// translators that are in use. The application object is the parent, which bounds the lifetime of
// one that is never dropped.
QTranslator* loadTranslator(const QString& name, const QString& folder) {
  // Without a folder the lookup would read the working directory.
  if (folder.isEmpty()) return nullptr;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(name, folder)) {
    QCoreApplication::installTranslator(translator);
    return translator;
  }
  delete translator;
  return nullptr;
}

// Takes the pointer by reference and nulls it, so a second call on the same variable does nothing.
void dropTranslator(QTranslator*& translator) {
  if (!translator) return;
  QCoreApplication::removeTranslator(translator);
  delete translator;
  translator = nullptr;
}

}  // namespace

// The program's translation files use codes of their own for these languages; other codes pass
// through unchanged, so "da" becomes "dk" while "de" stays "de".
QString PVUIMain::translationCode(const QString& lang) {
  if (lang == QLatin1String("da")) return QStringLiteral("dk");
  if (lang == QLatin1String("ja")) return QStringLiteral("jp");
  if (lang == QLatin1String("ko")) return QStringLiteral("kr");
  if (lang == QLatin1String("zh")) return QStringLiteral("cn");
  return lang;
}

// Cuts at the last underscore: "pt_BR" gives "pt". A name without one, such as "C", gives an empty
// string.
QString PVUIMain::systemLanguage(const QString& localeName) {
  const int cut = localeName.lastIndexOf(QLatin1Char('_'));
  return cut < 0 ? QString() : localeName.left(cut);
}

// The order matters here: the item actions exist before the tray, which receives them, and the
// tray exists before its signals are connected and before the first language change, which
// rebuilds its menu.
PVUIMain::PVUIMain(QObject* parent) : PVUIMainSignals(parent) {
  pv::ui::registerHubTypes();
  // Only the callback is stored now; the engine itself is made when a dialog first asks for it.
  // The callback captures the hub, so the destructor takes it back before the engine goes.
  pv::ui::PVUIDialog::setEngineProvider([this]() { return dialogEngine(); });
  // "-show" and "-share <path>" (and the tray's entries) reach the main window here.
  connect(this, &PVUIMainSignals::openFoldwiseClicked, this, [this]() {
    try {
      mainWindow()->onOpenFoldwiseClicked();
    } catch (const std::exception& error) {
      reportError(QStringLiteral("openFoldwiseClicked"), error);
    }
  });
  actions = new pv::ui::PVItemActions([] { return AppDelegate::runtime(); }, this);
  connect(this, &PVUIMainSignals::showShareDialog, this, &PVUIMain::openShareDialog);
  // Queued, so the share dialog opens after the code that emitted the request has returned.
  connect(actions, &pv::ui::PVItemActions::shareRequested, this, &PVUIMain::openShareDialog,
          Qt::QueuedConnection);
  connect(actions, &pv::ui::PVItemActions::refused, this, [this](const QString& message) {
    Q_EMIT showTrayBaloon(std::string(), message.toStdString(), true);
  });

  tray = new pv::ui::PVUISystemTrayWidget(
      this, [] { return AppDelegate::runtime(); }, true, actions);
  connectTray();

  // The quota is refreshed after every batch.
  connect(this, &PVUIMainSignals::progressEnd, this,
          []() { pv::ui::PVUIHelper::instance()->profile()->loadQuota(); });

  // Single shot: each network failure in onLoginSuccess arms the timer for one further attempt.
  // When the reset in the handler fails, no sign-in follows it.
  retryTimer.setSingleShot(true);
  connect(&retryTimer, &QTimer::timeout, this, [this]() {
    try {
      AppDelegate::runtime()->resetSyncState();
    } catch (const std::exception& error) {
      reportError(QStringLiteral("retry"), error);
      return;
    }
    onLoginSuccess();
  });

  // The language: the stored one, else the system's (stored for the next write).
  QString language = systemLanguage(QLocale::system().name());
  // An empty stored language means that none was chosen yet, and the system's is used. A failure
  // to get the runtime leaves the system's language in force as well.
  try {
    auto runtime = AppDelegate::runtime();
    const std::string stored = runtime->getSettings().language();
    if (!stored.empty()) {
      language = QString::fromStdString(stored);
    } else {
      runtime->getSettingsWritable().setLanguage(language.toStdString());
    }
  } catch (const std::exception& error) {
    // Without a runtime (it could not be created) the program still shows its tray.
    OV_LOG_ERROR_LINE("Hub without runtime: {0}\n", error.what());
  }
  onChangeLanguage(language.toStdString());

  setObjectName(QStringLiteral("mainui"));
  // Qt needs the type registered by this name to carry std::string arguments through queued
  // connections, as when a core thread emits a signal whose slot runs on the GUI thread.
  qRegisterMetaType<std::string>("std::string");
  using S = PVUIMainSignals;
  connect(this, &S::showTrayBaloon, this, &PVUIMain::onShowTrayBaloon);
  connect(this, &S::setTrayIconTooltip, this, &PVUIMain::onSetTrayIconTooltip);
  connect(this, &S::setTrayIcon, this, &PVUIMain::onSetTrayIcon);
  connect(this, &S::showYesNoDialog, this, &PVUIMain::onShowYesNoDialog);
  connect(this, &S::showQuitDialog, this, &PVUIMain::onShowQuitDialog);
  connect(this, &S::showLoginDialog, this, &PVUIMain::onShowLoginDialog);
  connect(this, &S::showAccountDetailDialog, this, &PVUIMain::onShowAccountDetailDialog);
  connect(this, &S::openSynchronizedFolder, this, &PVUIMain::onOpenSynchronizedFolder);
  connect(this, &S::toggleSynchronization, this, &PVUIMain::onToggleSynchronization);
  connect(this, &S::changeLanguage, this, &PVUIMain::onChangeLanguage);
  connect(this, &S::exit, this, &PVUIMain::onExit);
  connect(this, &S::passwordRefused, this, &PVUIMain::onPasswordRefused);
  connect(this, &S::serverCertificateRefused, this, &PVUIMain::onServerCertificateRefused);
  // With a single thread, a pause and a later start queued for the certificate question run
  // strictly one after the other.
  runtimeTasks.setMaxThreadCount(1);
}

// Tears down in order of dependence. The timer and the pool come first, so that no retry or
// runtime task of the hub is under way while its members go; the share controller goes before the
// main window, whose engine and view model it uses.
PVUIMain::~PVUIMain() {
  retryTimer.stop();
  runtimeTasks.waitForDone();
  delete shares;
  shares = nullptr;
  delete mainWindowController;
  mainWindowController = nullptr;
  pv::ui::PVUIDialog::setEngineProvider({});
  delete tray;
  tray = nullptr;
  // Every window whose documents bind to the UI helper goes before it: a document still
  // loaded when the helper is deleted evaluates its bindings against null.
  delete login;
  login = nullptr;
  delete preferences;
  preferences = nullptr;
  delete engine;
  engine = nullptr;
  pv::ui::PVUIHelper::destroyInstance();
}

// Made once and then shared by the dialogs that ask for it; the destructor deletes it after the
// login and preference windows.
QQmlApplicationEngine* PVUIMain::dialogEngine() {
  if (!engine) {
    engine = new QQmlApplicationEngine(this);
    pv::ui::prepareEngine(*engine);
  }
  return engine;
}

// Returns the one main window, building it with the share controller at the first call. A missing
// runtime, module or access manager throws before anything is stored, so the next call tries again
// from the start; callers must therefore catch.
pv::ui::PVUIMainWindow* PVUIMain::mainWindow() {
  if (mainWindowController) return mainWindowController;
  auto runtime = AppDelegate::runtime();
  ov::OVAutoPtr<pv::PVISyncModule> module = runtime->getModuleByName("Parvel");
  if (!module) throw ov::OVNullPointerException(0);
  ov::OVSharedPtr<pv::PVIACLManager> manager = module->createAclManager();
  if (!manager) throw ov::OVNullPointerException(0);
  auto* controller = new pv::ui::PVUIMainWindow(this, services());
  controller->setAclManager(manager);
  mainWindowController = controller;
  // The controller borrows the window's engine and view model, and the callback holds a plain
  // pointer to the window, so the share controller must not outlive it.
  shares = new pv::ui::PVShareController(
      controller->engine(), controller->viewModel(), services(),
      [controller](const ov::fs::OVPath& folder, const QString& select) {
        controller->loadDirectory(folder, QString(), select);
      },
      this);
  shares->setAclManager(manager);
  // Results of the access manager now travel through the handler to the share controller.
  manager->setEventHandler(ov::OVSharedPtr<pv::PVIACLNotification>(new ACLHandler(shares)));
  connect(controller, &pv::ui::PVUIMainWindow::preferencesRequested, this,
          [this, controller]() { onOpenPreferencesClicked(controller->window()); });
  controller->init(this);
  // The title bar's status line mirrors the tray widget's.
  if (tray) controller->viewModel()->bindSyncStatus(tray->widgetModel());
  return controller;
}

void PVUIMain::openShareDialog(const pv::PVRecordPath& item) {
  try {
    // Called for its side effect: shares is set only once the main window has been built.
    mainWindow();
    shares->openFor(item);
  } catch (const std::exception& error) {
    reportError(QStringLiteral("showShareDialog"), error);
  }
}

// Builds a fresh bundle on each call, so every window owns its copy. Some callbacks capture the
// hub itself, which means that a window holding the bundle must not use it after the hub is gone.
pv::ui::PVUIServices PVUIMain::services() {
  pv::ui::PVUIServices made;
  // The runtime is looked up at each use instead of being stored, so a window follows a replaced
  // runtime and also meets the exception when there is none.
  made.runtimeProvider = [] { return AppDelegate::runtime(); };
  made.hub = this;
  made.itemActions = actions;
  made.applyIntegrationSettings = [](const pv::PVSettings& settings) {
    AppDelegate::applyIntegrationSettings(settings);
  };
  made.applyAutostart = [](const pv::PVSettings& settings) {
    AppDelegate::applyAutostartSetting(settings);
  };
  made.addSyncFolderToSidebar = [] { AppDelegate::addSyncFolderToSidebar(); };
  made.removeSyncFolderFromSidebar = [] { AppDelegate::removeSyncFolderFromSidebar(); };
  made.registerSyncRoot = [] { AppDelegate::registerSyncRoot(); };
  made.addItemsToContextMenu = [] { AppDelegate::addItemsToContextMenu(); };
  made.trayIcon = [this] { return trayIcon(); };
  made.showEntryWithoutTray = [this] { showEntryWithoutTray(); };
  made.copyIntoSync = [](const QList<QString>& sources, const QString& target) {
    // The cast gives null when the running application is not an AppDelegate or does not exist;
    // the drop is then logged and nothing is copied.
    auto* app = dynamic_cast<AppDelegate*>(ov::OVApplication::getInstance());
    if (!app) {
      OV_LOG_ERROR_LINE("Dropped files without an application object\n");
      return;
    }
    app->copyFilesIntoSync(sources, target);
  };
  return made;
}

// Writes to the log only. A slot whose failure the user must see has to open a dialog itself, as
// onLoginSuccess does through onStartupFailed.
void PVUIMain::reportError(const QString& where, const std::exception& error) {
  OV_LOG_ERROR_LINE("[{0}] {1}\n", where.toStdString(), error.what());
}

QSystemTrayIcon* PVUIMain::trayIcon() const { return tray ? tray->trayIcon() : nullptr; }

// Connects both directions: runtime events from the hub to the tray, and the user's requests from
// the tray back to the hub. The event connections use Qt's automatic type, so an event emitted on
// a core thread is queued to the thread of the tray.
void PVUIMain::connectTray() {
  using T = pv::ui::PVUISystemTrayWidget;
  connect(this, &PVUIMainSignals::signedIn, tray, &T::onSignedIn);
  connect(this, &PVUIMainSignals::signedOut, tray, &T::onSignedOut);
  connect(this, &PVUIMainSignals::networkChanged, tray, &T::onNetworkChanged);
  connect(this, &PVUIMainSignals::runtimeStarting, tray, &T::onRuntimeStarting);
  connect(this, &PVUIMainSignals::runtimeStarted, tray, &T::onRuntimeStarted);
  connect(this, &PVUIMainSignals::runtimeSuspending, tray, &T::onRuntimeSuspending);
  connect(this, &PVUIMainSignals::runtimeSuspended, tray, &T::onRuntimeSuspended);
  connect(this, &PVUIMainSignals::freeSpaceWait, tray, &T::onFreeSpaceWait);
  connect(this, &PVUIMainSignals::changesWaiting, tray, &T::onChangesWaiting);
  connect(this, &PVUIMainSignals::progressStart, tray, &T::onProgressStart);
  connect(this, &PVUIMainSignals::progressEnd, tray, &T::onProgressEnd);
  connect(this, &PVUIMainSignals::beginItemChanged, tray, &T::onItemChanged);
  connect(this, &PVUIMainSignals::progressItemChanged, tray, &T::onItemChangedProgress);
  connect(this, &PVUIMainSignals::endItemChanged, tray, &T::onItemChangedEnd);
  connect(this, &PVUIMainSignals::itemDeleted, tray, &T::onItemDeleted);
  // The tray is the context object, so the lambda runs on the tray's thread and the connection
  // ends when the tray is deleted.
  connect(this, &PVUIMainSignals::totalProgressChanged, tray,
          [this](double progress, qint64 remain) { tray->onTotalProgress(progress, remain); });
  // A core thread waits until the GUI thread has taken the item in; on the GUI thread
  // itself the item is taken at once (a blocking connection would wait for itself).
  connect(
      this, &PVUIMainSignals::itemChanged, this,
      [this](pv::ui::PVDataModelItemPtr item) {
        if (!tray) return;
        if (QThread::currentThread() == tray->thread()) {
          tray->onItemChanged(item);
        } else {
          QMetaObject::invokeMethod(
              tray, [this, item]() { tray->onItemChanged(item); }, Qt::BlockingQueuedConnection);
        }
      },
      Qt::DirectConnection);
  connect(tray, &T::loginRequested, this, &PVUIMainSignals::showLoginDialog);
  // Asked from the widget's button or menu: the question opens once the click is done.
  connect(tray, &T::passwordRequested, this, &PVUIMain::onPasswordRefused, Qt::QueuedConnection);
  connect(tray, &T::logoutRequested, this, []() {
    try {
      AppDelegate::logout();
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Logout failed: {0}\n", error.what());
    }
  });
  // Queued like the requests below, so a window opens after the tray's own click handling has
  // returned.
  connect(tray, &T::mainWindowRequested, this, &PVUIMainSignals::openFoldwiseClicked,
          Qt::QueuedConnection);
  connect(tray, &T::shareFolderRequested, this, &PVUIMainSignals::showShareDialog,
          Qt::QueuedConnection);
  connect(
      tray, &T::preferencesRequested, this, [this]() { onOpenPreferencesClicked(); },
      Qt::QueuedConnection);
  // "-widget" arrives as a single click on the icon; the shutdown turns clicks off.
  connect(this, &PVUIMainSignals::trayIconActivated, tray, [this](int reason) {
    tray->onTrayIconActivated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
  });
  connect(this, &PVUIMainSignals::setTrayActivationEnabled, tray, &T::setActivationEnabled);
}

// The main window passes itself as the origin. The tray passes nothing, and the focused window is
// taken instead, which may be null when no window of the program has the focus.
void PVUIMain::onOpenPreferencesClicked(QWindow* from) {
  try {
    preferencesWindow()->onOpenPreferencesClicked(from ? from : QGuiApplication::focusWindow());
  } catch (const std::exception& error) {
    reportError(QStringLiteral("onOpenPreferencesClicked"), error);
  }
}

void PVUIMain::showEntryWithoutTray() {
  // With an icon in the notification area the user already has a way in, so nothing opens.
  if (!tray || tray->trayIcon()) return;
  OV_LOG_INFO_LINE("No notification area: the widget opens at start\n");
  tray->showWidgetWithoutTray();
}

// A forced message gets the warning icon, others the information icon; the display time asked for
// is 10000 ms, or ten seconds. The flag is passed on to the tray as well.
void PVUIMain::onShowTrayBaloon(std::string title, std::string message, bool force) {
  if (!tray) return;
  tray->showMessage(QString::fromStdString(title), QString::fromStdString(message),
                    force ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 10000, force);
}

void PVUIMain::onSetTrayIconTooltip(std::string tooltip) {
  if (trayIcon() && !tooltip.empty()) trayIcon()->setToolTip(QString::fromStdString(tooltip));
}

void PVUIMain::onSetTrayIcon(std::string) { QPixmapCache::clear(); }

// Only the primary button counts as yes; any other code the dialog returns is a no.
bool PVUIMain::onShowYesNoDialog(std::string title, std::string message, std::string yesTxt,
                                 std::string noTxt) {
  return pv::ui::PVUIDialog::showYesNoDialog(
             QString::fromStdString(title), QString::fromStdString(message),
             QString::fromStdString(yesTxt),
             QString::fromStdString(noTxt)) == pv::ui::PVUIDialog::kPrimaryCode;
}

// Quits once the dialog has returned, so the user has had the message first. The result is true
// whatever was pressed.
bool PVUIMain::onShowQuitDialog(std::string title, std::string message) {
  pv::ui::PVUIDialog::showDialog(QString::fromStdString(title), QString::fromStdString(message),
                                 QString(), QString(), QString(), pv::ui::PVUIDialog::OkDialog);
  QCoreApplication::quit();
  return true;
}

// Signs the tray out first, then replaces any login dialog still there with a new one. A page of
// zero or less leaves the dialog on the page it opens with; a positive page is set only when it
// differs.
void PVUIMain::onShowLoginDialog(int visiblePage) {
  Q_EMIT signedOut();
  if (login) {
    login->setParent(nullptr);
    // Deleted from the event loop instead of at once, so code of the old dialog that is still on
    // the call stack can finish. The pointer is cleared now, and it stays null if making the new
    // dialog throws.
    login->deleteLater();
    login = nullptr;
  }
  try {
    login = new pv::ui::PVUILogin(this, services());
  } catch (const std::exception& error) {
    reportError(QStringLiteral("login dialog"), error);
    return;
  }
  if (visiblePage > 0 && login->loginViewModel()->visiblePage() != visiblePage) {
    login->loginViewModel()->setVisiblePage(visiblePage);
  }
  const bool loaded = login->show();
  OV_LOG_INFO_LINE("Loaded {0}\n", loaded);
}

void PVUIMain::onShowAccountDetailDialog() {}

// Reads the settings file directly instead of asking the runtime, so this also works when there is
// no runtime. The mount point is opened when the folder is to be mounted, the sync path otherwise.
void PVUIMain::onOpenSynchronizedFolder() {
  pv::PVSettings settings(ov::fs::OVPath(AppDelegate::settingsFile().toStdString()));
  const std::string folder =
      settings.shouldMountDir() ? settings.mountPoint() : settings.syncPath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(
      QString::fromStdString(ov::fs::OVPath(folder).toString(ov::fs::OVPath::Unix))));
}

void PVUIMain::onToggleSynchronization() {}

// Takes out the old translators before installing the new ones. Qt asks the translator installed
// last first, so for the same text a later file of the list wins over an earlier one.
void PVUIMain::onChangeLanguage(std::string lang) {
  const QString language = QString::fromStdString(lang);
  const QString code = translationCode(language);
  for (QTranslator*& translator : appTranslators) dropTranslator(translator);
  appTranslators.clear();
  for (const QString& file : pv::ui::PVTranslations::programFiles(code)) {
    if (QTranslator* translator = loadTranslator(file, pv::ui::PVTranslations::programFolder())) {
      appTranslators.append(translator);
    }
  }
  dropTranslator(qtTranslator);
  // Qt's own files go by the unmapped language: for "da" the program's files are looked up by
  // "dk", but Qt's as "qt_da".
  qtTranslator =
      loadTranslator(QStringLiteral("qt_") + language, pv::ui::PVTranslations::qtFolder());
  if (!appTranslators.isEmpty() || qtTranslator) {
    Q_EMIT pv::ui::PVUIHelper::instance()->forceTrChanged();
  }
  // The tray's captions and status texts are made in C++: made again in the new language.
  if (tray) {
    if (tray->isSignedIn()) {
      tray->buildSignedInMenu();
    } else {
      tray->buildSignedOutMenu();
    }
    tray->updateProgress(true);
    tray->viewModel()->refreshRecentTimes();
  }
}

// The first exit code wins: after an exit with 0, a later request to restart is logged and
// dropped. The shutdown flag is set before the event loop is told to end, since slots may still
// run until it returns.
void PVUIMain::onExit(int exitCode) {
  if (exitRequested) {
    OV_LOG_INFO_LINE("End with code {0} not taken: the pass already ends\n", exitCode);
    return;
  }
  exitRequested = true;
  restartRequested = exitCode == AppDelegate::kRestartCode;
  beginShutdown();
  QCoreApplication::exit(exitCode);
}

// From here on the guarded slots drop their events. Stopping the timer keeps a pending retry from
// resetting the sync state during the exit.
void PVUIMain::beginShutdown() {
  shuttingDown = true;
  retryTimer.stop();
}

// Guard for slots that can be called late. Those that open a dialog of their own and then act on
// the runtime ask it again after the answer, because the shutdown may have begun while the dialog
// was open.
bool PVUIMain::droppedWhileShuttingDown(const char* what) const {
  if (!shuttingDown) return false;
  OV_LOG_INFO_LINE("[STARTUP][LOGIN]: {0} ignored: the program is shutting down\n", what);
  return true;
}

// Signs the runtime in and tells the rest of the program. The sync folder is added to the sidebar
// only after a login that did not throw.
void PVUIMain::onLoginSuccess() {
  if (droppedWhileShuttingDown("sign-in success")) return;
  try {
    AppDelegate::runtime()->login(true);
    AppDelegate::addSyncFolderToSidebar();
  } catch (const pv::PVMismatchUserException&) {
    // The stored sync state belongs to another user: it is reset and the sign-in starts over. If
    // the reset fails, nothing is announced as signed in.
    try {
      AppDelegate::runtime()->resetSyncState();
    } catch (const std::exception& error) {
      reportError(QStringLiteral("login"), error);
      return;
    }
    onLoginSuccess();
    return;
  } catch (const PVNetworkException& error) {
    OV_LOG_ERROR_LINE("[STARTUP][LOGIN]: network: {0}\n", error.what());
    Q_EMIT networkChanged(false);
    // A countdown already running is left alone, so repeated failures do not push the next attempt
    // back; otherwise it follows after 5000 ms. This branch does not return: signedIn is still
    // emitted below, after the network was reported as down.
    if (!retryTimer.isActive()) retryTimer.start(5000);
  } catch (const std::exception& error) {
    // Anything else (a settings state the runtime refuses, a missing runtime) is shown,
    // never thrown out of the event loop.
    reportError(QStringLiteral("login"), error);
    onStartupFailed(QString::fromUtf8(error.what()));
    return;
  }
  Q_EMIT signedIn();
  if (auto* app = dynamic_cast<AppDelegate*>(ov::OVApplication::getInstance())) {
    app->parseCommandLine(QCoreApplication::arguments(), true);
  }
}

// Blanks the password alone and writes the settings; the user name and the server address stay.
// Returns whether the write succeeded, and false when there is no runtime.
bool PVUIMain::forgetPassword() {
  try {
    auto runtime = AppDelegate::runtime();
    runtime->getSettingsWritable().setUserPass(std::string());
    return runtime->getSettingsWritable().serialize();
  } catch (const std::exception& error) {
    reportError(QStringLiteral("forget password"), error);
    return false;
  }
}

void PVUIMain::onInvalidCredentials(QString message, int code) {
  if (droppedWhileShuttingDown("refused credentials")) return;
  OV_LOG_INFO_LINE("[STARTUP][LOGIN]: [{0}] {1}\n", code, message.toStdString());
  // A wrong password needs nothing but a new one, so the account is kept. Other codes lead to the
  // choice between the login dialog and the exit.
  if (code == PVWebdavClient::AuthStateInvalidCredentials) {
    // Remembered until a password is accepted, even if the user puts the question off:
    // acceptNewPassword then knows that the start has still to be finished.
    passwordAtStartup = true;
    if (!passwordQuestionOpen) askForPassword(QString());
    return;
  }
  const int answer = pv::ui::PVUIDialog::showYesNoDialog(
      tr("Login error"),
      tr("Remote server rejected login information.\n\nMessage: %1").arg(message),
      tr("Enter credentials"), tr("Quit Parvel Foldwise"));
  if (answer != pv::ui::PVUIDialog::kPrimaryCode) {
    Q_EMIT exit(0);
    return;
  }
  forgetPassword();
  Q_EMIT showLoginDialog(3);
}

// The slot gets the required version first, but the text shows the server's first: with min 10 and
// actual 9 it reads "Server version (9), require (10)".
void PVUIMain::onServerObsolete(QString min, QString actual) {
  if (droppedWhileShuttingDown("obsolete server")) return;
  const int answer = pv::ui::PVUIDialog::showYesNoDialog(
      tr("Server error"),
      tr("Remote server is too old. Server version (%1), require (%2). Please contact support.")
          .arg(actual, min),
      tr("Log out"), tr("Quit Parvel Foldwise"));
  if (answer != pv::ui::PVUIDialog::kPrimaryCode) {
    Q_EMIT exit(0);
    return;
  }
  try {
    AppDelegate::logout();
  } catch (const std::exception& error) {
    reportError(QStringLiteral("logout"), error);
    // Without a successful logout the program would remain with a server it cannot work with, so
    // it exits.
    Q_EMIT exit(0);
  }
}

void PVUIMain::onServerCertificateFailure(QString serverAddress, PVSSLCertificate,
                                          PVSSLCertificate::PVSSLCertificateFailure) {
  if (droppedWhileShuttingDown("certificate failure")) return;
  const int answer = pv::ui::PVUIDialog::showYesNoDialog(
      tr("Login error"), tr("Remote server (%1) uses invalid SSL certificate.").arg(serverAddress),
      tr("Enter credentials"), tr("Quit Parvel Foldwise"));
  if (answer != pv::ui::PVUIDialog::kPrimaryCode) {
    Q_EMIT exit(0);
    return;
  }
  forgetPassword();
  Q_EMIT showLoginDialog(-1);
}

// Offers no choice: once the message is closed, the program exits with code 0.
void PVUIMain::onStartupFailed(QString message) {
  if (droppedWhileShuttingDown("start-up failure")) return;
  pv::ui::PVUIDialog::showOkDialog(tr("Application error"),
                                   tr("Application starup failed.\n%1").arg(message),
                                   tr("Quit Parvel Foldwise"));
  Q_EMIT exit(0);
}

// The window is made once and then reused; each later call refreshes it before it is shown again.
pv::ui::PVUIPreferenceWindow* PVUIMain::preferencesWindow() {
  if (!preferences) {
    preferences = new pv::ui::PVUIPreferenceWindow(this, services());
    preferences->init();
  } else {
    preferences->refresh();
  }
  return preferences;
}

void PVUIMain::onPasswordRefused() {
  if (droppedWhileShuttingDown("refused password")) return;
  // The flag covers the server's check of a typed password as well as the dialog, so refusals
  // arriving in either phase do not open a second question.
  if (passwordQuestionOpen) return;
  askForPassword(QString());
}

// Asks for the password and has a background thread try it against the server. A failed try comes
// back here with its reason, which is placed above the usual text, so the question repeats until a
// password is taken or the user puts it off. Each way out that ends the round clears
// passwordQuestionOpen; otherwise later refusals would be ignored.
void PVUIMain::askForPassword(const QString& failure) {
  if (droppedWhileShuttingDown("password question")) {
    passwordQuestionOpen = false;
    return;
  }
  QString user;
  QString server;
  bool plainHttpAccepted = false;
  try {
    const pv::PVSettings& settings = AppDelegate::runtime()->getSettings();
    user = QString::fromStdString(settings.userName());
    server = QString::fromStdString(settings.server());
    plainHttpAccepted = settings.isPlainHttpConfirmed();
  } catch (const std::exception& error) {
    reportError(QStringLiteral("password question"), error);
    passwordQuestionOpen = false;
    return;
  }
  // Set before the dialog opens, because its event loop can deliver another refusal while the user
  // is typing.
  passwordQuestionOpen = true;
  // Until a password the server takes is given, syncing stays stopped and the tray says
  // why (at start-up too, where nothing else would tell that the start does not go on).
  if (tray) tray->setStopReason(pv::ui::PVUISystemTrayWidget::kPasswordRefusedReason);
  // Only the host is shown to the user; if none can be parsed from the stored address, the address
  // is shown as it is.
  const QString host = QUrl::fromUserInput(server).host();
  QString text = tr("The server %1 refused the password of %2; it may have been changed on the "
                    "server. Syncing is paused.\n\nEnter the password to sync again. The sync "
                    "folder and its files stay as they are.")
                     .arg(host.isEmpty() ? server : host, user);
  if (!failure.isEmpty()) text = failure + QStringLiteral("\n\n") + text;
  QString password;
  const int answer = pv::ui::PVUIDialog::askPassword(tr("Password refused"), text, tr("Sign in"),
                                                     tr("Later"), password);
  if (droppedWhileShuttingDown("password answer")) {
    passwordQuestionOpen = false;
    return;
  }
  // An empty password is treated like "Later". The stop reason stays on the tray, and with the
  // flag cleared the tray's passwordRequested signal can open the question again.
  if (answer != pv::ui::PVUIDialog::kPrimaryCode || password.isEmpty()) {
    OV_LOG_INFO_LINE("[LOGIN]: password question put off, syncing stays stopped\n");
    passwordQuestionOpen = false;
    return;
  }
  using Check = pv::ui::ParvelLoginValidationThread;
  // The password is tried first and stored only after loginSuccess, so a mistyped one never
  // replaces the stored one. The hub is the context object of the handlers, which brings the
  // thread's results back to the hub's thread.
  auto* check = new Check(user, password, server);
  check->setPlainHttpAccepted(plainHttpAccepted);
  connect(check, &Check::loginSuccess, this, [this, password]() { acceptNewPassword(password); });
  connect(
      check, qOverload<QString, int>(&Check::loginFailed), this, [this](QString message, int code) {
        OV_LOG_INFO_LINE("[LOGIN]: new password refused: [{0}] {1}\n", code, message.toStdString());
        askForPassword(message);
      });
  connect(check, &Check::serverCertificateFailure, this,
          [this](QString, PVSSLCertificate, PVSSLCertificate::PVSSLCertificateFailure failure) {
            askForPassword(pv::ui::PVUIDialog::failureText(failure));
          });
  connect(check, &Check::versionValidationFailed, this, [this](QString min, QString actual) {
    askForPassword(
        tr("Remote server is too old. Server version (%1), require (%2). Please contact support.")
            .arg(actual, min));
  });
  connect(check, &Check::startupFailed, this, [this](QString message) { askForPassword(message); });
  // The thread object has no other owner here: it deletes itself through the event loop once its
  // run has ended.
  connect(check, &QThread::finished, check, &QObject::deleteLater);
  check->start(QThread::InheritPriority);
}

// Stores the password, then signs in along one of two ways, depending on whether the start was
// still waiting for it. The open flag is cleared first, so every return below leaves a new
// question possible.
void PVUIMain::acceptNewPassword(const QString& password) {
  passwordQuestionOpen = false;
  if (droppedWhileShuttingDown("new password")) return;
  try {
    auto runtime = AppDelegate::runtime();
    pv::PVSettings& settings = runtime->getSettingsWritable();
    // Both the change and the write to disk must succeed; otherwise the question is asked again
    // with that reason, and the tray keeps its stop reason.
    if (!settings.setUserPass(password.toStdString()) || !settings.serialize()) {
      OV_LOG_ERROR_LINE("[LOGIN]: the new password cannot be stored\n");
      askForPassword(tr("The password could not be stored."));
      return;
    }
    if (tray) tray->setStopReason(nullptr);
    if (passwordAtStartup) {
      // Nothing was signed in yet: the start goes on as with a password the server took.
      passwordAtStartup = false;
      OV_LOG_INFO_LINE("[LOGIN]: new password taken, signing in\n");
      onLoginSuccess();
      return;
    }
    // The modules are set up again with the new password; the engine starts once the
    // server is reached, on the same sync folder and records.
    runtime->login(true);
    OV_LOG_INFO_LINE("[LOGIN]: new password taken, signing in again\n");
  } catch (const std::exception& error) {
    reportError(QStringLiteral("new password"), error);
  }
}

// Stops the sync when its server presents a certificate that was refused, and asks the user about
// it. Refusals are ignored while a question is open, without a running runtime, for a certificate
// already accepted, or for a host other than the configured server's, since other connections of
// the process report here too.
void PVUIMain::onServerCertificateRefused(QString host, PVSSLCertificate certificate,
                                          PVSSLCertificate::PVSSLCertificateFailure failure) {
  if (droppedWhileShuttingDown("refused certificate")) return;
  if (certificateQuestionOpen) return;
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime;
  try {
    runtime = AppDelegate::runtime();
  } catch (const std::exception&) {
    return;
  }
  if (!runtime->isRunning()) return;
  // A refusal reported before the user accepted this very certificate is settled.
  if (PVSSLCertificateStore::isUserCertificateTrusted(host.toStdString(), certificate)) return;
  const QString server = QString::fromStdString(runtime->getSettings().server());
  // Host names do not depend on case, so the comparison ignores it; the stored address is reduced
  // to its host first.
  if (QUrl::fromUserInput(server).host().compare(host, Qt::CaseInsensitive) != 0) return;
  certificateQuestionOpen = true;
  OV_LOG_ERROR_LINE(
      "[SYNC]: {0} presents a certificate other than the one accepted; syncing stops\n",
      host.toStdString());
  if (tray) tray->setStopReason(pv::ui::PVUISystemTrayWidget::kCertificateChangedReason);
  // The state changes at once on this thread, while the pause itself goes to the pool, so the
  // question below can open without waiting for it.
  runtime->setState(pv::PVRuntimeInstance::PVRuntimeStatePausing);
  (void)QtConcurrent::run(&runtimeTasks, [runtime]() mutable {
    try {
      runtime->pause(true, true);
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Pausing for the certificate failed: {0}\n", error.what());
    }
  });

  // Stays a default certificate when the user has accepted none for this host; the dialog gets it
  // next to the new one.
  PVSSLCertificate accepted;
  const auto trusted = PVSSLCertificateStore::getUserCertificates();
  const auto found = trusted.find(host.toStdString());
  if (found != trusted.end()) accepted = found->second;
  const int answer =
      pv::ui::PVUIDialog::showChangedCertificateDialog(host, certificate, failure, accepted);
  // Cleared before the checks below, so that neither the shutdown nor a refusal by the user leaves
  // later questions blocked.
  certificateQuestionOpen = false;
  if (droppedWhileShuttingDown("certificate answer")) return;
  if (answer != pv::ui::PVUIDialog::kPrimaryCode) {
    OV_LOG_INFO_LINE("[SYNC]: the new certificate of {0} was not accepted; syncing stays stopped\n",
                     host.toStdString());
    return;
  }
  // Must come before the start is queued: the engine connects to the same host again and would
  // meet the same refusal without the stored certificate.
  pv::ssl::addUserCertificate(host.toStdString(), certificate);
  OV_LOG_INFO_LINE("[SYNC]: the new certificate of {0} was accepted; syncing starts again\n",
                   host.toStdString());
  if (tray) tray->setStopReason(nullptr);
  (void)QtConcurrent::run(&runtimeTasks, [runtime]() mutable {
    try {
      runtime->start();
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Starting after the certificate failed: {0}\n", error.what());
    }
  });
}
