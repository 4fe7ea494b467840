// The desktop integration of the application object: autostart, the file managers'
// verbs, the sync-root registration, the side-bar entry.
#include <fmt/format.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>

#include "app/AppDelegate.h"
#include "app/PVQtNotification.h"
#include "app/PVUIMain.h"
#include "desktop/PVDesktopFiles.h"
#include "desktop/PVFileManagerVerbs.h"
#include "desktop/PVFormerSyncFolders.h"
#include "desktop/PVMadePaths.h"
#include "desktop/PVThunarActions.h"
#include "desktop/PVXdgAutostart.h"
#include "mainwindow/PVUIMainWindow.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/modules/local/PVFinderSidebarHelper.h"
#include "platform/PVRealFiles.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPlaceholder.h"

namespace {

std::string executablePath() { return ov::fs::OVPath::imageFile().toString(ov::fs::OVPath::Unix); }

std::string nativeFolder(const std::string& path) {
  std::string native = ov::fs::OVPath(path).toString(ov::fs::OVPath::Unix);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

// Records which of `paths` the writes that follow will make where the user had nothing,
// for the uninstall.
void noteMissing(const std::vector<std::string>& paths) {
  if (!pv::desktop::PVMadePaths::noteMissing(AppDelegate::dataFolder().toStdString(), paths)) {
    OV_LOG_ERROR_LINE("Cannot record the desktop files the program makes\n");
  }
}

// The extension run as the helper that keeps the items' emblems as GIO metadata (for
// Thunar and pcmanfm-qt) from the sync root's registration until the verbs go; it takes them back
// when its standard input ends, which is also when this process is gone. GUI thread only.
std::unique_ptr<QProcess>& emblemHelper() {
  static std::unique_ptr<QProcess> helper;
  return helper;
}

bool onGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

void stopEmblemHelper() {
  if (!onGuiThread()) return;
  std::unique_ptr<QProcess> helper = std::move(emblemHelper());
  if (!helper) return;
  helper->closeWriteChannel();
  // Taking back the emblems of a large folder takes a while; the stop does not wait
  // for ever.
  if (!helper->waitForFinished(10000)) {
    OV_LOG_ERROR_LINE("The emblems' helper did not end in time\n");
    helper->kill();
    helper->waitForFinished(2000);
  }
}

void startEmblemHelper(const std::string& extension) {
  if (!onGuiThread()) return;
  stopEmblemHelper();
  auto helper = std::make_unique<QProcess>();
  helper->setStandardOutputFile(QProcess::nullDevice());
  helper->setStandardErrorFile(QProcess::nullDevice());
  // The system's Python, where the GObject bindings are, ahead of any other.
  const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                             ? QStringLiteral("/usr/bin/python3")
                             : QStringLiteral("python3");
  helper->start(python, {QString::fromStdString(extension), QStringLiteral("emblems")});
  if (!helper->waitForStarted(5000)) {
    OV_LOG_ERROR_LINE("The emblems' helper did not start\n");
    return;
  }
  emblemHelper() = std::move(helper);
}

}  // namespace

void AppDelegate::applyIntegrationSettings(const pv::PVSettings& settings) {
  // The language needs the hub; the drive letter and the autostart entry do not, and
  // are applied also when it is gone.
  try {
    Q_EMIT mainUi()->changeLanguage(settings.language());
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Language not applied: {0}\n", error.what());
  }
  try {
    const std::string sync = settings.syncPath();
    if (settings.shouldMountDir()) {
      ov::fs::OVPath::createMountPoint(settings.mountPoint(), sync, true);
    } else {
      ov::fs::OVPath::deleteMountPoint(std::string(), sync);
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Drive letter: {0}\n", error.what());
  }
  applyAutostartSetting(settings);
}

void AppDelegate::applyAutostartSetting(const pv::PVSettings& settings) {
  bool startup = false;
  try {
    const auto& common = settings.getSection("Common");
    auto it = common.find("startup");
    startup = it != common.end() && it->second.get<bool>() && *it->second.get<bool>();
  } catch (const std::exception&) {
  }
  if (startup) {
    setAutostart("Parvel Foldwise");
  } else {
    removeAutostart("Parvel Foldwise");
  }
}

void AppDelegate::setAutostart(const std::string& name) {
  noteMissing({pv::desktop::PVDesktopFiles::configHome() + "/autostart"});
  if (!pv::desktop::PVXdgAutostart::set(executablePath(), name,
                                        pv::desktop::PVDesktopFiles::configHome())) {
    OV_LOG_ERROR_LINE("Cannot write the autostart entry\n");
  }
}

void AppDelegate::removeAutostart(const std::string&) {
  pv::desktop::PVXdgAutostart::remove(pv::desktop::PVDesktopFiles::configHome());
}

void AppDelegate::addItemsToContextMenu() {
  const pv::PVSettings settings = runtime()->getSettings();
  pv::desktop::PVFileManagerVerbs::Config config;
  config.executable = executablePath();
  config.syncRoot = nativeFolder(settings.syncPath());
  config.icon = pv::desktop::PVDesktopFiles::kIconName;
  config.move = QCoreApplication::translate("ov", "Move To Parvel").toStdString();
  config.share = QCoreApplication::translate("ov", "Share With Parvel User").toStdString();
  const std::string data = pv::desktop::PVDesktopFiles::dataHome();
  const std::string configHome = pv::desktop::PVDesktopFiles::configHome();
  std::vector<std::string> made;
  for (const char* host : {"nautilus-python", "nemo-python", "caja-python"}) {
    made.push_back(data + "/" + host);
    made.push_back(data + "/" + host + "/extensions");
  }
  for (const char* folder :
       {"/kio", "/kio/servicemenus", "/file-manager", "/file-manager/actions"}) {
    made.push_back(data + folder);
  }
  made.push_back(configHome + "/Thunar");
  made.push_back(pv::desktop::PVThunarActions::path(configHome));
  noteMissing(made);
  if (!pv::desktop::PVFileManagerVerbs::write(config, data)) {
    OV_LOG_ERROR_LINE("Cannot write the file manager verbs\n");
  }
  std::string reason;
  if (!pv::desktop::PVThunarActions::write(config, configHome,
                                           pv::desktop::PVThunarActions::systemFile(), reason)) {
    OV_LOG_ERROR_LINE("Thunar's custom actions {0} are left as they are, without the verbs: {1}\n",
                      pv::desktop::PVThunarActions::path(configHome), reason);
  }
}

void AppDelegate::removeItemsFromContextMenu() {
  stopEmblemHelper();
  pv::desktop::PVFileManagerVerbs::remove(pv::desktop::PVDesktopFiles::dataHome());
  const std::string configHome = pv::desktop::PVDesktopFiles::configHome();
  std::string reason;
  if (!pv::desktop::PVThunarActions::remove(configHome, reason)) {
    OV_LOG_ERROR_LINE("Thunar's custom actions {0} are left as they are: {1}\n",
                      pv::desktop::PVThunarActions::path(configHome), reason);
  }
}

void AppDelegate::registerSyncRoot() {
  auto rt = runtime();
  const pv::PVSettings& settings = rt->getSettings();
  const std::string syncPath = settings.syncPath();
  auto local = rt->localModule();
  const ov::fs::OVPlaceholder::CallbackRegistration* table =
      local ? local->getCallbackRegistration() : nullptr;
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  if (table && placeholders.rootRegistration(syncPath, settings.userName(), table)) {
    rt->removeRegister([]() { removeItemsFromContextMenu(); });
    rt->addRegister([]() { addItemsToContextMenu(); });
    // Without the mount over the folder no placeholder is made: every file is
    // downloaded whole, and the user hears why once.
    if (!placeholders.setOnDemand(settings.onDemand()) && settings.onDemand()) {
      static bool told = false;
      OV_LOG_ERROR_LINE(
          "On-demand files are off: {0} cannot be mounted (FUSE); files are downloaded whole\n",
          syncPath);
      auto* app = dynamic_cast<AppDelegate*>(ov::OVApplication::getInstance());
      if (!told && app && app->listener) {
        told = true;
        app->listener->notify(
            2, QCoreApplication::translate(
                   "ov",
                   "On-demand files are off: the sync folder cannot be mounted (FUSE is missing "
                   "or refused), so files are downloaded whole.")
                   .toStdString());
      }
    }
    // The items are seen as the user sees them once the folder is registered: their
    // emblems from now until the verbs go.
    startEmblemHelper(
        pv::desktop::PVFileManagerVerbs::extensionPath(pv::desktop::PVDesktopFiles::dataHome()));
  } else {
    placeholders.setAccess(false);
    OV_LOG_ERROR_LINE("Failed to register placeholder for sync root: {0}\n", syncPath);
  }
  auto* app = dynamic_cast<AppDelegate*>(ov::OVApplication::getInstance());
  if (app && app->listener) app->listener->setOnDemand(placeholders.access());
}

void AppDelegate::addSyncFolderToSidebar() {
  // The file managers' side pane (GTK bookmarks and the KDE places) under the user's
  // XDG folders; only with the finder-integration setting.
  try {
    const pv::PVSettings& settings = runtime()->getSettings();
    if (!settings.isFinderIntegration() || settings.syncPath().empty()) return;
    noteMissing({pv::desktop::PVDesktopFiles::configHome() + "/gtk-3.0",
                 pv::desktop::PVDesktopFiles::configHome() + "/gtk-3.0/bookmarks",
                 pv::desktop::PVDesktopFiles::dataHome() + "/user-places.xbel"});
    if (!pv::PVFinderSidebarHelper::addFolderToSidebar(settings.syncPath())) {
      OV_LOG_ERROR_LINE("Cannot add the sync folder to the file managers' side pane\n");
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Side pane entry not added: {0}\n", error.what());
  }
}

void AppDelegate::removeSyncFolderFromSidebar() {
  try {
    const std::string syncPath = runtime()->getSettings().syncPath();
    if (!syncPath.empty()) pv::PVFinderSidebarHelper::removeFolderFromSidebar(syncPath);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Side pane entry not removed: {0}\n", error.what());
  }
}

void AppDelegate::logout() {
  auto rt = runtime();
  const std::string syncPath = rt->getSettings().syncPath();
  if (!syncPath.empty()) {
    removeSyncFolderFromSidebar();
    if (!pv::desktop::PVFormerSyncFolders::add(dataFolder().toStdString(),
                                               nativeFolder(syncPath))) {
      OV_LOG_ERROR_LINE("Cannot record the sync folder the log out forgets\n");
    }
  }
  rt->logout();
}

std::vector<std::string> AppDelegate::madeSyncFolders(const std::string& syncPath) {
  std::vector<std::string> candidates;
  if (!syncPath.empty()) candidates.push_back(nativeFolder(syncPath));
  for (const std::string& folder :
       pv::desktop::PVFormerSyncFolders::read(dataFolder().toStdString())) {
    candidates.push_back(folder);
  }
  std::vector<std::string> marked;
  std::vector<std::string> labelled;
  pv::PVFinderSidebarHelper::findFolders(marked, labelled);
  candidates.insert(candidates.end(), marked.begin(), marked.end());
  candidates.insert(candidates.end(), labelled.begin(), labelled.end());
  std::vector<std::string> made;
  for (const std::string& candidate : candidates) {
    const std::string folder = ownSyncFolder(candidate);
    if (folder.empty() || std::find(made.begin(), made.end(), folder) != made.end()) continue;
    made.push_back(folder);
  }
  return made;
}

int AppDelegate::copyRecursively(const QString& source, const QString& destination) {
  const QFileInfo info(source);
  if (info.isDir()) {
    const QFileInfo target(destination);
    if (!QDir(target.path()).mkdir(target.fileName()) && !target.exists()) return 0;
    int copied = 0;
    const QStringList entries = QDir(source).entryList(
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::Unsorted);
    for (const QString& entry : entries) {
      copied += copyRecursively(source + QLatin1Char('/') + entry,
                                destination + QLatin1Char('/') + entry);
    }
    return copied;
  }
  return QFile::copy(source, destination) ? 1 : 0;
}

int AppDelegate::copyThroughMount(const QString& source, const QString& destination) {
  using pv::platform::PVRealFiles;
  // The files the copy may make, as paths below `destination` ("" for a file source).
  QStringList files;
  const QString realSource = PVRealFiles::real(source);
  if (QFileInfo(realSource).isDir()) {
    QDirIterator it(realSource, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) files << it.next().mid(realSource.size());
  } else {
    files << QString();
  }
  const auto present = [&destination](const QString& file) {
    return QFileInfo::exists(PVRealFiles::real(destination + file));
  };
  QSet<QString> before;
  for (const QString& file : files) {
    if (present(file)) before.insert(file);
  }
  // A program of its own writes through the mount, so the folder's watcher sees the new
  // files as any other program's; should this process be killed meanwhile, the copy
  // fails instead of holding the mount. Links are followed, existing files kept.
  QProcess copy;
  copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  copy.start(QStringLiteral("cp"),
             {QStringLiteral("-R"), QStringLiteral("-L"), QStringLiteral("-n"),
              QStringLiteral("-T"), QStringLiteral("--"), source, destination});
  if (!copy.waitForFinished(-1) || copy.exitStatus() != QProcess::NormalExit ||
      copy.exitCode() != 0) {
    OV_LOG_ERROR_LINE("Copying {0} into the sync folder failed: {1}\n", source.toStdString(),
                      copy.errorString().toStdString());
  }
  int copied = 0;
  for (const QString& file : files) {
    if (!before.contains(file) && present(file)) ++copied;
  }
  return copied;
}

std::string AppDelegate::copyRefusal(const std::string& source, const std::string& destination) {
  return fmt::format(
      fmt::runtime(QCoreApplication::translate("ov", "Cannot copy source to subfolder [{0} -> {1}]")
                       .toStdString()),
      source, destination);
}

AppDelegate::CopyOutcome AppDelegate::copyIntoFolder(const QList<QString>& sources,
                                                     const std::string& syncPath,
                                                     const QString& target) {
  ov::fs::OVPath syncFolder(syncPath);
  syncFolder.makeDirectory();
  ov::fs::OVPath destinationPath(syncFolder.toString(ov::fs::OVPath::Unix) + target.toStdString());
  destinationPath.makeDirectory();
  const std::string d = destinationPath.toString(ov::fs::OVPath::Unix);
  CopyOutcome outcome;
  for (const QString& source : sources) {
    // Sources may lie in the sync folder: they are looked at beside its mount.
    const QString canonicalSource = pv::platform::PVRealFiles::canonical(source);
    if (canonicalSource.isEmpty()) continue;
    // compared as copied: a relative name or a link to a folder holding the sync
    // folder is caught as well
    ov::fs::OVPath sourcePath(canonicalSource.toStdString());
    sourcePath.makeDirectory();
    const std::string s = sourcePath.toString(ov::fs::OVPath::Unix);
    if (d.rfind(s, 0) == 0 || s.rfind(d, 0) == 0) {
      outcome.refusal = copyRefusal(s, d);
      OV_LOG_ERROR_LINE("Copy into the sync folder refused: {0}\n", outcome.refusal);
      break;
    }
    outcome.count += copyThroughMount(
        canonicalSource, QString::fromStdString(d) + QFileInfo(canonicalSource).fileName());
  }
  return outcome;
}

void AppDelegate::copyFilesIntoSync(const QList<QString>& sources, const QString& target) {
  // The main window shows itself with its busy overlay while the copy runs; the copy
  // takes it down again from the GUI thread, unless the window went first.
  QPointer<pv::ui::PVUIMainWindow> window;
  try {
    window = mainUi()->mainWindow();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Copy into the sync folder without a main window: {0}\n", error.what());
  }
  if (window) window->onShowBusyIndicator();
  // The copy reports through the listener, which outlives the pool's jobs of this pass.
  PVQtNotification* notifications = listener.get();
  (void)QtConcurrent::run([sources, target, notifications, window]() {
    const auto stopBusyIndicator = qScopeGuard([window]() {
      if (!window) return;
      QMetaObject::invokeMethod(
          qApp,
          [window]() {
            if (window) window->onHideBusyIndicator();
          },
          Qt::QueuedConnection);
    });
    try {
      const pv::PVSettings settings(ov::fs::OVPath(settingsFile().toStdString()));
      const CopyOutcome outcome = copyIntoFolder(sources, settings.syncPath(), target);
      if (!outcome.refusal.empty() && notifications) notifications->notify(2, outcome.refusal);
      if (outcome.count >= 1 && notifications) notifications->addFileCount(0, outcome.count);
    } catch (const std::exception&) {
      OV_LOG_IGNORED(::ov::OV_LOG_ERROR, "copying files into the sync folder");
    }
  });
}
