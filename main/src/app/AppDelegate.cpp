#include "app/AppDelegate.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include "platform/PVUserIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>

#include "app/PVKeyPreparation.h"
#include "app/PVModuleFactories.h"
#include "app/PVQtNotification.h"
#include "app/PVRuntimeExceptionHandler.h"
#include "app/PVRuntimeStopper.h"
#include "app/PVUIMain.h"
#include "app/SingleApplication.h"
#include "desktop/PVMadePaths.h"
#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "models/PVDataModelItem.h"
#include "models/PVSettingsViewModel.h"
#include "platform/PVDesktopEnvironment.h"
#include "platform/PVFileManagerVerbService.h"
#include "platform/PVItemStateSignal.h"
#include "platform/PVPrivateFolder.h"
#include "platform/PVTerminationSignals.h"
#include "runtime/app/OVIWindowManagerBase.h"
#include "runtime/app/OVResourceManager.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/desktops/OVDesktops.h"
#include "runtime/utils/OVArch.h"
#include "runtime/utils/OVURI.h"
#include "runtime/utils/OVVersion.h"
#include "services/PVSettingsServices.h"
#include "ui/PVUIPalette.h"
#include "ui/PVUIStyle.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"

namespace {

constexpr const char* kUninitialised = "Getting uninitilized runtime from AppDelegate!";
constexpr const char* kLockFileName = "halden.orvane.parvel.lock";
// sun_path holds 108 bytes with the terminating zero.
constexpr int kMaxSocketPath = 107;

// The window-manager adapter the resource manager asks for the style folder.
class X11WMs : public ov::platform::desktops::OVIWindowManagerBase {
 public:
  X11WMs(std::string name, int type, pv::ui::PVUIStyle* style)
      : _name(std::move(name)), _style(style), _type(type) {}
  std::string name() const override { return "universal"; }
  void setIcon(const std::string&) override {}
  const std::string& desktopName() const { return _name; }
  pv::ui::PVUIStyle* style() const { return _style; }
  int type() const { return _type; }

 private:
  std::string _name;
  pv::ui::PVUIStyle* _style;  // lives as long as the process
  int _type;
};

pv::ui::PVUIStyle* processStyle() {
  static pv::ui::PVUIStyle* style = new pv::ui::PVUIStyle();
  return style;
}

QString translate(const char* text) { return QCoreApplication::translate("ov", text, "", -1); }

// A folder only this user may enter, for the lock file when neither the runtime folder
// nor the data folder gives a short enough socket path; empty, with `problem`, when what
// is there in the temporary folder is not such a folder.
QString privateTempFolder(QString* problem) {
  const QString path = QDir::tempPath() + QStringLiteral("/parvelfs-") +
                       QString::number(pv::platform::currentUserId());
  std::string why;
  if (pv::platform::PVPrivateFolder::make(QFile::encodeName(path).toStdString(), why)) return path;
  if (problem) {
    *problem = QStringLiteral("the folder %1 for the single-instance socket is refused: %2")
                   .arg(path, QString::fromStdString(why));
  }
  return QString();
}

}  // namespace

AppDelegate::AppDelegate() {
  // What the shared rooms of the program take from the application object: the sync
  // folder the items look in, the settings view model's hooks (the runtime, the
  // integration step), the balloon of the QML helper. Each asks for the current object
  // when used.
  PVDataModelItem::setSyncFolderSource([] { return runtime()->getSettings().syncPath(); });
  pv::ui::PVSettingsViewModel::setHooks(pv::ui::settingsHooks(
      [] { return runtime(); },
      [](const pv::PVSettings& settings) { applyIntegrationSettings(settings); }));
  pv::ui::PVUIHelper::setNotifier([](const std::string& title, const std::string& message) {
    showTrayBalloon(title, message);
  });
}

AppDelegate::~AppDelegate() {
  uiMain = nullptr;
  if (runtimeInstance) {
    try {
      runtimeInstance->stop();
    } catch (const std::exception& e) {
      OV_LOG_ERROR_LINE("Stopping the runtime failed: {0}\n", e.what());
    }
    runtimeInstance = ov::OVAutoPtr<pv::PVRuntimeInstance>();
    // The engine is down: the sync folder's mount goes with the program. Left behind, it
    // would stay as a dead mount that hides the folder until someone clears it.
    ov::fs::OVPlaceholder::instance().disconnect();
  }
  verbService.reset();
  itemStates.reset();
  listener = ov::OVAutoPtr<PVQtNotification>();
  keyPreparation = nullptr;
  application.reset();
}

AppDelegate* AppDelegate::current() {
  return dynamic_cast<AppDelegate*>(ov::OVApplication::getInstance());
}

ov::OVAutoPtr<pv::PVRuntimeInstance> AppDelegate::runtime() {
  AppDelegate* app = current();
  if (!app || !app->runtimeInstance) throw ov::OVException(kUninitialised, 0);
  return app->runtimeInstance;
}

PVUIMain* AppDelegate::mainUi() {
  AppDelegate* app = current();
  if (!app || !app->uiMain) throw ov::OVException(kUninitialised, 0);
  return app->uiMain;
}

void AppDelegate::showTrayBalloon(const std::string& title, const std::string& message) {
  Q_EMIT mainUi()->showTrayBaloon(title, message, false);
}

bool AppDelegate::showYesNoDialog(const std::string& title, const std::string& message,
                                  const std::string& yesTxt, const std::string& noTxt) {
  return Q_EMIT mainUi()->showYesNoDialog(title, message, yesTxt, noTxt);
}

bool AppDelegate::showQuitDialog(const std::string& title, const std::string& message) {
  return Q_EMIT mainUi()->showQuitDialog(title, message);
}

QString AppDelegate::dataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Parvel/Foldwise");
}

bool AppDelegate::makeDataFolder() {
  const QString folder = dataFolder();
  // The folder of the program's maker, when the program makes it, goes with the data
  // folder at an uninstall unless something else is kept in it by then.
  const QString maker = QFileInfo(folder).path();
  const bool makerMissing = !QFileInfo::exists(maker);
  if (!QDir().mkpath(folder)) return false;
  if (makerMissing) pv::desktop::PVMadePaths::add(folder.toStdString(), maker.toStdString());
  // The settings, the state database and the log name the user's files.
  return QFile::setPermissions(
      folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString AppDelegate::settingsFile() { return dataFolder() + QStringLiteral("/settings.ini"); }

QString AppDelegate::lockFile(QString* problem) {
  const QString name = QString::fromLatin1(kLockFileName);
  const auto fits = [&](const QString& folder) {
    return !folder.isEmpty() &&
           (folder + QLatin1Char('/') + name + QStringLiteral(".socket")).toLocal8Bit().size() <=
               kMaxSocketPath;
  };
  const QString runtimeDir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
  if (fits(runtimeDir) && QFileInfo(runtimeDir).isDir())
    return runtimeDir + QLatin1Char('/') + name;
  if (fits(dataFolder())) return dataFolder() + QLatin1Char('/') + name;
  const QString temp = privateTempFolder(problem);
  return temp.isEmpty() ? QString() : temp + QLatin1Char('/') + name;
}

QString AppDelegate::logFile(const struct tm& time) {
  return dataFolder() + QLatin1Char('/') +
         QString::fromStdString(fmt::format("log-{0:%Y-%m-%d}.ovlog", time));
}

QString AppDelegate::versionText() {
  return QString::fromStdString(ov::OVVersion(14, 3, 0).toString("{0}.{1}.{2}"));
}

std::string AppDelegate::startLine(uint64_t threadId, const struct tm& time,
                                   const std::string& desktopName) {
  const std::string version = versionText().toStdString();
  const std::string arch = ov::OVArch(ov::OVArch::CompiledArch).toString();
  return ov::internal::keepOnOneLine(
      fmt::format("= [{0}] ({1:%Y-%m-%d %H:%M:%S}) :> Running application {3} ({4}) on {2}\n",
                  threadId, time, desktopName, version, arch));
}

QString AppDelegate::screenScaleFactorsText(const QList<double>& logicalDpis) {
  QStringList factors;
  for (double dpi : logicalDpis) factors.append(QString::number(dpi / 96.0, 'f', 2));
  return factors.join(QLatin1Char(';'));
}

void AppDelegate::setScreenScaleFactors() {
  if (!qGuiApp) return;
  QList<double> dpis;
  for (QScreen* screen : QGuiApplication::screens()) {
    dpis.append(screen->logicalDotsPerInch());
    OV_LOG_INFO_LINE("Screen {0:s}, New DPI factor: {1:.2f}\n", screen->name().toStdString(),
                     screen->logicalDotsPerInch() / 96.0);
  }
  qputenv("QT_SCREEN_SCALE_FACTORS", screenScaleFactorsText(dpis).toLocal8Bit());
}

void AppDelegate::migratePinnedCertificate() {
  pv::PVSettings& settings = runtimeInstance->getSettingsWritable();
  const std::string pinned = settings.serverCertificate();
  if (!pinned.empty()) {
    const std::string host = ov::OVURI(settings.server()).getHost();
    try {
      pv::ssl::addUserCertificate(host, PVSSLCertificate(pinned));
    } catch (const std::exception& e) {
      OV_LOG_ERROR_LINE("The pinned server certificate cannot be read: {0}\n", e.what());
    }
  }
  settings.removeServerCertificate();
  settings.serialize();
}

int AppDelegate::run(int argc, char* argv[]) {
  // The Qt application keeps a reference to argc: it goes before run returns.
  const int exitCode = runPass(argc, argv);
  PVWebdavClient::setCertificateRefusalObserver({});
  keyPreparation = nullptr;  // goes with the application object
  releasePassWindows();
  application.reset();
  return exitCode;
}

int AppDelegate::runPass(int& argc, char* argv[]) {
  // 1. Window manager and the window-button style.
  QString desktopName;
  const int wmType = pv::platform::PVDesktopEnvironment::windowManagerType(desktopName);
  pv::ui::PVUIStyle* style = processStyle();
  style->applyWindowManagerType(wmType);
  auto* adapter = new X11WMs(desktopName.toStdString(), wmType, style);
  ov::OVResourceManager::instance().setWindowManager(
      ov::OVSharedPtr<ov::platform::desktops::OVIWindowManagerBase>(adapter));

  // 2., 3. Resources and the meta-types of queued signals.
  ov::OVResourceManager::instance().registerSchema(
      ":", [](const std::string& path) { return QFile::exists(QString::fromStdString(path)); });
  pv::ui::registerMetaTypes();

  // 4.-7. No console title on this desktop. Data folder, log, start line.
  if (!makeDataFolder()) std::fprintf(stderr, "Cannot make the data folder\n");
  const struct tm now = ov::OVDateTimeNow();
  ov::internal::OVLogWin::setFile(logFile(now).toStdString());
  ov::internal::OVLogWin::log(
      ov::OV_LOG_INFO, __FILE__, __LINE__,
      startLine(ov::internal::currentThreadId(), now, adapter->desktopName()));

  // 8., 9. Database connector, trust store.
  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
  QString lockProblem;
  const QString lockPath = lockFile(&lockProblem);
  if (lockPath.isEmpty()) {
    // Without its socket a second start would run beside this one.
    OV_LOG_ERROR_LINE("Cannot start: {0}\n", lockProblem.toStdString());
    std::fprintf(stderr, "Cannot start: %s\n", lockProblem.toLocal8Bit().constData());
    return kStartRefusedCode;
  }
  const std::string trustFile = (dataFolder() + QStringLiteral("/trusted.pem")).toStdString();
  OV_LOG_INFO_LINE("Loading root certificates from the system and user certificates from {0}\n",
                   trustFile);
  PVSSLCertificateStore::createInstance(trustFile);
  OV_LOG_INFO_LINE("Loaded system root trusted certificates: {0}\n",
                   PVSSLCertificateStore::getSystemCertificates().size());
  OV_LOG_INFO_LINE("Loaded user trusted certificates: {0}\n",
                   PVSSLCertificateStore::getUserCertificates().size());

  // 10.-14. The Qt application object, which forwards or listens. A running instance
  // asks the uninstall question itself and answers once the user has.
  const bool asksUser = argc == 2 && std::strcmp(argv[1], "-uninstall") == 0;
  application = std::make_unique<SingleApplication>(
      argc, argv, lockPath, asksUser ? -1 : SingleApplication::kAnswerTimeoutMs);
  // The windows draw in the program's own light colours on any desktop scheme.
  pv::ui::PVUIPalette::apply();
  setScreenScaleFactors();
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":qml/images/Icon.ico")));
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const QStringList arguments = QCoreApplication::arguments();
  OV_LOG_INFO_LINE("Starting single application at {0}, merged args: {1}\n", lockPath.toStdString(),
                   arguments.join(QLatin1Char(' ')).toStdString());
  QObject::connect(application.get(), &SingleApplication::commandlineParamsReceived,
                   application.get(),
                   [this](const QStringList& forwarded) { onCommandLineReceived(forwarded); });

  // 15., 16. Single-instance decision.
  const auto only = [&](const char* flag) {
    return arguments.size() == 2 && arguments.at(1) == QLatin1String(flag);
  };
  const bool uninstall = only("-uninstall");
  const bool quit = only("-quit");
  const bool silent = only("-silent");
  const bool running = application->isOtherInstanceRunning();
  if (running && uninstall) {
    // The running instance asked and acted on the answer: Cancel leaves it as it was and
    // ends this start with 1; Yes and No end it, their removals done.
    OV_LOG_INFO_LINE("Uninstall answered by the running instance: {0}\n",
                     application->forwardedExitCode());
    return application->forwardedExitCode();
  }
  if (running && !quit) {
    // What the running instance answered is this start's answer.
    const QString message = application->forwardedMessage();
    if (!message.isEmpty()) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return application->forwardedExitCode();
  }
  if (quit) {
    OV_LOG_INFO_LINE("waiting for the first instance to exit\n");
    application->waitForFirstInstanceExit();
    OV_LOG_INFO_LINE("waiting done\n");
    return 0;
  }
  if (!running && !application->isListening()) {
    // A first instance that later starts cannot reach would not be the only one.
    OV_LOG_ERROR_LINE("Cannot start: later starts cannot reach this one at {0}\n",
                      application->socketPath().toStdString());
    std::fprintf(stderr, "Cannot start: later starts cannot reach this one at %s\n",
                 application->socketPath().toLocal8Bit().constData());
    return kStartRefusedCode;
  }

  // The password key is looked up on a worker while the rest starts: the login keyring
  // may take seconds to answer, and nothing before the deferred start needs the key.
  if (!uninstall) {
    keyPreparation = new PVKeyPreparation(application.get());
    keyPreparation->start();
  }

  // 17.-21. Helper style, core listener, runtime.
  pv::ui::PVUIHelper::instance()->setStyle(style);
  listener = ov::OVAutoPtr<PVQtNotification>(new PVQtNotification());
  // The sync folder as the user sees it, without a trailing "/"; empty without one.
  const auto visibleSyncRoot = []() {
    const std::string sync = runtime()->getSettings().syncPath();
    if (sync.empty()) return std::string();
    std::string native = ov::fs::OVPath(sync).toString(ov::fs::OVPath::Unix);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    return native;
  };
  itemStates = std::make_unique<PVItemStateSignal>([visibleSyncRoot](const QString& relative) {
    try {
      const std::string root = visibleSyncRoot();
      if (root.empty()) return QString();
      return QString::fromStdString(root == "/" ? root : root + "/") + relative;
    } catch (const std::exception& error) {
      OV_LOG_INFO_LINE("Item state without a sync folder: {0}\n", error.what());
      return QString();
    }
  });
  itemStates->publish();
  listener->setTransferObserver(itemStates->transferObserver());
  verbService = std::make_unique<PVFileManagerVerbService>(visibleSyncRoot);
  verbService->publish();
  try {
    pv::app::installModuleFactories();
    runtimeInstance = ov::OVAutoPtr<pv::PVRuntimeInstance>(
        new pv::PVRuntimeInstance(ov::fs::OVPath(settingsFile().toStdString()),
                                  ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener)));
    pv::PVRuntimeInstance* served = runtimeInstance.get();
    runtimeInstance->exceptionHandler.setHandler(
        [this, served](std::exception_ptr error) { handleRuntimeException(served, error); });
    migratePinnedCertificate();
  } catch (const std::exception& e) {
    // The windows still open; whatever needs the runtime reports it missing.
    OV_LOG_ERROR_LINE("Cannot create the sync runtime: {0}\n", e.what());
    runtimeInstance = ov::OVAutoPtr<pv::PVRuntimeInstance>();
  }

  // 22.-24. Hub, shutdown hook, the next step.
  uiMain = new PVUIMain(application.get());
  // A certificate the engine's sessions refuse in the middle of a session (the server
  // changed it) is put to the user; the listener is silent once the shutdown began.
  PVQtNotification* notifications = listener.get();
  PVWebdavClient::setCertificateRefusalObserver(
      [notifications](const std::string& host, const PVSSLCertificate& certificate,
                      PVSSLCertificate::PVSSLCertificateFailure failure) {
        if (notifications) notifications->onServerCertificateRefused(host, certificate, failure);
      });
  QObject::connect(application.get(), &QCoreApplication::aboutToQuit, uiMain,
                   [this]() { performCleanup(); });
  if (uninstall) {
    QTimer::singleShot(100, uiMain, [this, arguments]() { parseCommandLine(arguments, true); });
  } else if (ov::platform::desktops::OVDesktops::isInstalled()) {
    QTimer::singleShot(100, uiMain, [this, silent]() { deferredStart(silent); });
  } else {
    OV_LOG_INFO_LINE("Running from nonstandard location: {0}\n",
                     QCoreApplication::applicationFilePath().toStdString());
    const bool quitNow = showYesNoDialog(
        translate("Warning").toStdString(),
        translate("The application is not installed, some features may not function properly")
            .toStdString(),
        translate("Quit").toStdString(), translate("Run anyway").toStdString());
    if (quitNow) {
      QTimer::singleShot(100, application.get(), &QCoreApplication::quit);
    } else {
      QTimer::singleShot(100, uiMain, [this, silent]() { deferredStart(silent); });
    }
  }

  // 25.-29. Event loop and teardown. A termination signal ends the loop like a quit.
  pv::platform::PVTerminationSignals termination;
  int exitCode = QApplication::exec();
  // The runtime asked to start over (a log out, an account reset: the account is gone).
  // A quit asked meanwhile, which ended the loop with its own code, does not turn that
  // into the end of the program.
  if (exitCode != kRestartCode && uiMain && uiMain->isRestartRequested()) {
    OV_LOG_INFO_LINE("The event loop ended with {0} after a restart was asked for: restarting\n",
                     exitCode);
    exitCode = kRestartCode;
  }
  if (exitCode == kRestartCode) application->holdUntilNextStart();
  pv::ui::PVUIHelper::shutdown();
  performCleanup();
  OV_LOG_INFO_LINE("application exit, code {0}\n", exitCode);
  return exitCode;
}

void AppDelegate::releasePassWindows() {
  if (!QCoreApplication::instance()) return;
  // Windows and engines given to deleteLater in this pass (dialogs, the wizard, the
  // widget) go now, while their application, render loop and animation timers exist.
  // The application's end drops such requests and leaves the objects behind: the
  // thread's animation timer, which outlives the application, would then drive their
  // animations in the next pass of the restart loop, over what the pass freed.
  // Twice: a deletion may hand further objects to deleteLater.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void AppDelegate::performCleanup() {
  if (cleanupDone) return;
  OV_LOG_INFO_LINE("perform cleanup\n");
  if (listener) listener->setEnabled(false);
  cleanupDone = true;
  // The file managers offer the verbs only while the program runs.
  removeItemsFromContextMenu();
  if (uiMain) {
    // A sign-in still checking on its worker thread must neither sign in nor open a
    // dialog while the events are served below: the dialog's loop would hold the stop.
    uiMain->beginShutdown();
    for (QWindow* window : QGuiApplication::allWindows()) {
      if (window->isVisible()) window->close();
    }
    Q_EMIT uiMain->setTrayIconTooltip(translate("Stopping...").toStdString());
    Q_EMIT uiMain->setTrayActivationEnabled(false);
  }
  if (runtimeInstance) {
    // The reference moves into the task, which drops it after the stop: the runtime's
    // last reference goes on the pool thread, whatever the stop throws.
    auto held = std::make_shared<ov::OVAutoPtr<pv::PVRuntimeInstance>>(std::move(runtimeInstance));
    runtimeInstance = ov::OVAutoPtr<pv::PVRuntimeInstance>();
    pv::ui::PVRuntimeStopper::stopOnPool(
        [held]() { stopRuntime(*held); },
        [held]() { *held = ov::OVAutoPtr<pv::PVRuntimeInstance>(); });
  }
  // The mount over the sync folder goes with the program (lazily while files are open).
  ov::fs::OVPlaceholder::instance().disconnect();
  if (uiMain) {
    delete uiMain;
    uiMain = nullptr;
  }
  OV_LOG_INFO_LINE("perform cleanup done\n");
}

void AppDelegate::stopRuntime(ov::OVAutoPtr<pv::PVRuntimeInstance>& runtime) {
  if (runtime) runtime->stop();
}

void AppDelegate::handleRuntimeException(pv::PVRuntimeInstance* runtime, std::exception_ptr error) {
  PVQtNotification* notifications = listener.get();
  pv::ui::PVRuntimeExceptionHandler::Actions actions;
  actions.resetAccountAndReload = [runtime](bool restart) {
    runtime->resetAccountAndReload(restart);
  };
  actions.pause = [runtime](bool stopModules, bool notify) { runtime->pause(stopModules, notify); };
  actions.notify = [notifications](int level, const std::string& message) {
    if (notifications) notifications->notify(level, message);
  };
  actions.onException = [notifications](std::exception_ptr caught) {
    if (notifications) notifications->onException(caught);
  };
  actions.askPassword = [notifications]() {
    if (notifications) notifications->onPasswordRefused();
  };
  pv::ui::PVRuntimeExceptionHandler(std::move(actions)).handle(error);
}
