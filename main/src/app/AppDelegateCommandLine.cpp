// The command line of the program (its own, and the lines later instances forward) and
// the uninstall it can ask for.
#include <fmt/format.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSet>
#include <QThread>
#include <QTimer>

#include "app/AppDelegate.h"
#include "app/PVCommandLine.h"
#include "app/PVQtNotification.h"
#include "app/PVUIMain.h"
#include "app/SingleApplication.h"
#include "desktop/PVMadePaths.h"
#include "desktop/PVThunarActions.h"
#include "dialogs/PVUninstallQuestion.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/modules/local/PVFinderSidebarHelper.h"
#include "platform/PVRealFiles.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/platform/OVSecretKeyring.h"
#include "services/PVItemActions.h"
#include "services/PVLocalOnlyFiles.h"
#include "services/PVSyncIndex.h"
#include "services/PVSyncItemLookup.h"

namespace {

std::string joined(const QStringList& arguments) {
  return arguments.join(QLatin1Char(' ')).toStdString();
}

// Whether a window listens to the hub's `signal`; a request nobody serves is logged.
template <typename Signal>
bool served(PVUIMain* hub, Signal signal, const char* what) {
  if (hub && hub->isServed(QMetaMethod::fromSignal(signal))) return true;
  OV_LOG_INFO_LINE("Command line: no window serves {0} yet\n", what);
  return false;
}

}  // namespace

// The sync folder the settings name, when it is one this program made: it carries the
// marker a signed-in runtime writes, and it is neither the home folder nor above it.
// Empty otherwise.
std::string AppDelegate::ownSyncFolder(const std::string& syncPath) {
  if (syncPath.empty()) return std::string();
  const QString folder = QDir::cleanPath(
      QString::fromStdString(ov::fs::OVPath(syncPath).toString(ov::fs::OVPath::Unix)));
  // Looked at beside the mount this process serves over the folder.
  const QFileInfo info(pv::platform::PVRealFiles::real(folder));
  if (!info.isDir() || info.isSymLink()) return std::string();
  // Compared as written and as reached through any linked folder above it.
  const auto holdsHome = [](const QString& folder, const QString& home) {
    return folder == QLatin1String("/") || folder == home ||
           home.startsWith(folder + QLatin1Char('/'));
  };
  const QString home = QDir::cleanPath(QDir::homePath());
  const QString canonicalHome = QFileInfo(home).canonicalFilePath();
  if (holdsHome(folder, home) || holdsHome(info.canonicalFilePath(), canonicalHome)) {
    OV_LOG_ERROR_LINE("The sync folder {0} is the home folder or holds it: it is kept\n",
                      folder.toStdString());
    return std::string();
  }
  if (!QFileInfo(pv::platform::PVRealFiles::real(QDir(folder).filePath(QStringLiteral(".parvel"))))
           .isFile()) {
    OV_LOG_ERROR_LINE("The sync folder {0} holds no marker of this program: it is kept\n",
                      folder.toStdString());
    return std::string();
  }
  return folder.toStdString();
}

void AppDelegate::onCommandLineReceived(const QStringList& arguments) {
  const std::shared_ptr<SingleApplication::ForwardedAnswer> answer =
      application ? application->currentAnswer() : nullptr;
  // Only the acts on named items (each item left alone is named, with the reason) and
  // -uninstall answer the later start; any other request lets it end at once.
  const pv::ui::PVCommandLine forwarded = pv::ui::PVCommandLine::parse(arguments);
  const bool answered = forwarded.placeholder || forwarded.offline || forwarded.uninstall ||
                        forwarded.request == pv::ui::PVCommandLine::Request::Share;
  if (answer && !answered) answer->close();
  std::string text;
  for (const QString& argument : arguments) {
    text += text.empty() ? "[" : ", ";
    text += '"' + argument.toStdString() + '"';
  }
  if (starting) {
    // Until the deferred start has begun the line comes back every 500 ms.
    OV_LOG_INFO_LINE("Command line postponed while starting: {0}]\n", text);
    SingleApplication* app = application.get();
    QTimer::singleShot(500, app, [app, arguments, answer]() { app->redeliver(arguments, answer); });
    return;
  }
  OV_LOG_INFO_LINE("Command line received: {0}]\n", text);
  parseCommandLine(arguments, false);
}

void AppDelegate::parseCommandLine(const QStringList& arguments, bool startNow) {
  using Request = pv::ui::PVCommandLine::Request;
  OV_LOG_INFO_LINE("parsing command line arguments, startNow: {0}, params: {1}\n", startNow,
                   joined(arguments));
  if (arguments.isEmpty()) return;
  const uint32_t state = runtimeInstance ? runtimeInstance->getSettings().getSettingsState()
                                         : pv::PVSettings::STATE_NO_FILE;
  const pv::ui::PVCommandLine line = pv::ui::PVCommandLine::parse(arguments);
  if (!line.valid) return;

  const auto signIn = [this]() {
    if (uiMain) Q_EMIT uiMain->showLoginDialog(-1);
  };
  // Paths from outside act only on items of the sync folder the state database knows;
  // every item left alone is named in `refusals`, with the reason.
  QStringList refusals;
  const auto known = [this, &refusals](const QString& path, const char* what) {
    const std::string root = runtimeInstance->getSettings().syncPath();
    const pv::ui::PVSyncIndex index(runtimeInstance.get());
    QString refusal;
    std::optional<pv::PVRecordPath> item = pv::ui::PVSyncItemLookup::knownRecord(
        path, root, [&index](const pv::PVRecordPath& record) { return index.knows(record); }, what,
        &refusal);
    if (!item) refusals << refusal;
    return item;
  };
  // Told once for the whole line: a balloon, and, for a line a later start forwarded
  // (a file manager's verb starts one), its exit status and message.
  const auto tellRefusals = [this, &refusals]() {
    if (refusals.isEmpty()) return;
    const QString message = refusals.join(QLatin1Char('\n'));
    OV_LOG_INFO_LINE("Command line: {0} items left alone: {1}\n", refusals.size(),
                     message.toStdString());
    if (pv::ui::PVItemActions* actions = uiMain ? uiMain->itemActions() : nullptr) {
      actions->tell(message);
    }
    if (const auto answer = application ? application->currentAnswer() : nullptr) {
      answer->answer(kRefusedCode, message);
    }
  };
  switch (line.request) {
    case Request::Show:
      if (state != 0) {
        signIn();
      } else if (served(uiMain, &PVUIMainSignals::openFoldwiseClicked, "-show")) {
        Q_EMIT uiMain->openFoldwiseClicked();
      }
      return;
    case Request::Widget:
      if (served(uiMain, &PVUIMainSignals::trayIconActivated, "-widget")) {
        Q_EMIT uiMain->trayIconActivated(3);  // a single click on the icon
      }
      return;
    case Request::Move: {
      if (state != 0) {
        signIn();
        return;
      }
      auto module = runtimeInstance->getModuleByName("Parvel");
      if (!module) {
        OV_LOG_ERROR_LINE("Command line: no server module for -move\n");
        return;
      }
      // The folder is the server's word: it must lie inside the sync folder.
      const QString folder =
          pv::ui::PVSyncItemLookup::defaultFolder(module->getDefaultDirectory(), "-move into");
      if (folder.isNull()) return;
      if (folder.isEmpty()) {
        // Nothing at the top of the sync folder goes up to the server: without a folder
        // of the server's naming nothing is copied, and the user is told.
        refuseMoveToTop(line.moveFiles.value(0));
        return;
      }
      copyFilesIntoSync(line.moveFiles, folder);
      return;
    }
    case Request::Share:
      if (state != 0) {
        signIn();
      } else if (served(uiMain, &PVUIMainSignals::showShareDialog, "-share")) {
        // One share dialog: the first item; the others are named.
        if (const auto item = known(line.shareFiles.value(0), "-share")) {
          Q_EMIT uiMain->showShareDialog(*item);
        }
        for (qsizetype i = 1; i < line.shareFiles.size(); ++i) {
          refusals << QCoreApplication::translate("ov",
                                                  "%1 was left alone: one item is shared at a time")
                          .arg(line.shareFiles.at(i));
        }
        tellRefusals();
      }
      return;
    case Request::None:
      break;
  }

  pv::ui::PVItemActions* actions = uiMain ? uiMain->itemActions() : nullptr;
  if (line.placeholder) {
    if (state != 0) {
      signIn();
      return;
    }
    using FreeUp = ov::fs::OVPlaceholder::FreeUp;
    for (const QString& file : line.placeholderFiles) {
      const std::optional<pv::PVRecordPath> item = known(file, "-placeholder");
      if (!item || !actions) continue;
      const FreeUp outcome = actions->makeOnlineOnly(*item, pv::ui::PVItemActions::Told::ByCaller);
      if (outcome != FreeUp::Done) {
        refusals << pv::ui::PVItemActions::onlineOnlyRefusal(outcome, file);
      }
    }
  }
  if (line.offline) {
    if (state != 0) {
      signIn();
      return;
    }
    for (const QString& file : line.offlineFiles) {
      const std::optional<pv::PVRecordPath> item = known(file, "-offline");
      if (item && actions) actions->keepOffline(*item);
    }
  }
  tellRefusals();
  if (line.uninstall) {
    // Asked here, before anything is stopped: forwarded by a later start, the answer is
    // that start's exit status once this instance acted on it.
    uninstall(startNow ? nullptr : (application ? application->currentAnswer() : nullptr));
    return;
  }
  if (line.quit) QCoreApplication::quit();
}

void AppDelegate::refuseMoveToTop(const QString& source) {
  // The reason is the missing folder, not the paths: the source lies outside the sync
  // folder and nothing would be copied onto itself.
  const std::string message =
      fmt::format(fmt::runtime(QCoreApplication::translate(
                                   "ov",
                                   "{0} was not copied: the server names no folder for files "
                                   "copied into the sync folder, and files at its top are not "
                                   "synchronized")
                                   .toStdString()),
                  QFileInfo(source).absoluteFilePath().toStdString());
  OV_LOG_ERROR_LINE("Command line: the server names no default folder for -move: {0}\n", message);
  if (listener) listener->notify(2, message);
}

void AppDelegate::removeSyncFolder(const std::string& folder, const QStringList& keep) {
  if (keep.isEmpty()) {
    try {
      ov::fs::OVFile entry(folder + "/");
      entry.setAttributes(ov::fs::OVFile::Normal);
      entry.rmdir();
    } catch (const ov::OVException&) {
    }
    return;
  }
  // Every other file goes, then every folder left empty, deepest first.
  const QString root = QDir::cleanPath(QString::fromStdString(folder));
  const QSet<QString> kept(keep.begin(), keep.end());
  QStringList folders;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isDir() && !info.isSymLink()) {
      folders.append(path);
    } else if (!kept.contains(QDir(root).relativeFilePath(path)) && !QFile::remove(path)) {
      OV_LOG_ERROR_LINE("Uninstall: {0} stays\n", path.toStdString());
    }
  }
  std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
    return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
  });
  for (const QString& path : folders) QDir().rmdir(path);
  OV_LOG_INFO_LINE("Uninstall: {0} keeps {1} files that may exist nowhere else\n", folder,
                   keep.size());
}

void AppDelegate::uninstall(const std::shared_ptr<SingleApplication::ForwardedAnswer>& forwarded) {
  const pv::PVSettings known = runtimeInstance
                                   ? runtimeInstance->getSettings()
                                   : pv::PVSettings(ov::fs::OVPath(settingsFile().toStdString()));
  // Looked for before the question, from this computer alone: the server may be out of
  // reach. The state database speaks for the folder the settings name.
  const std::string current =
      known.syncPath().empty() ? std::string() : ownSyncFolder(known.syncPath());
  const pv::ui::PVSyncIndex index(runtimeInstance.get());
  std::vector<LocalOnly> localOnly;
  for (const std::string& folder : madeSyncFolders(known.syncPath())) {
    pv::ui::PVLocalOnlyFiles::StoredRow row;
    if (folder == current && index.available()) {
      row = [&index](const ov::fs::OVPath& relative) { return index.fileView(relative); };
    }
    localOnly.push_back(
        {folder, pv::ui::PVLocalOnlyFiles::find(QString::fromStdString(folder), row)});
  }
  using Answer = pv::ui::PVUninstallQuestion::Answer;
  bool deleteLocalOnly = false;
  const Answer answer = pv::ui::PVUninstallQuestion::ask(localOnly, deleteLocalOnly);
  OV_LOG_INFO_LINE("Uninstall: {0}\n", answer == Answer::Yes  ? "yes"
                                       : answer == Answer::No ? "no"
                                                              : "cancel");
  if (answer == Answer::Cancel) {
    // Nothing changes: a running program goes on; its own start ends with 1.
    if (forwarded) {
      forwarded->answer(1, QString());
      forwarded->close();
    } else {
      QCoreApplication::exit(1);
    }
    return;
  }
  // The later start ends once this instance has acted, with its removals done.
  if (forwarded) forwarded->answer(0, QString());
  const pv::PVSettings settings =
      runtimeInstance ? runtimeInstance->getSettings()
                      : pv::PVSettings(ov::fs::OVPath(settingsFile().toStdString()));
  const std::string syncPath = settings.syncPath();
  if (settings.shouldMountDir()) {
    try {
      ov::fs::OVPath::deleteMountPoint(std::string(), syncPath);
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("Drive letter: {0}\n", error.what());
    }
  }
  if (answer == Answer::No) {
    removeAutostart("Parvel Foldwise");
    QCoreApplication::quit();
    return;
  }

  const QString data = QDir(dataFolder()).absolutePath() + QLatin1Char('/');
  // What the program made on the desktop where the user had nothing, read before the
  // data folder that keeps the record goes.
  const std::vector<std::string> madeOnDesktop = pv::desktop::PVMadePaths::read(data.toStdString());
  // Also the folders a log out made the settings forget, found by the record it kept
  // and by the side pane's entries of the program's own.
  const std::vector<std::string> syncFolders = madeSyncFolders(syncPath);
  if (!syncPath.empty()) removeSyncFolderFromSidebar();
  std::vector<std::string> marked;
  std::vector<std::string> labelled;
  pv::PVFinderSidebarHelper::findFolders(marked, labelled);
  // A place with the program's id is its own whatever folder it names; a bookmark
  // labelled as the program's goes only with a folder the program made.
  std::vector<std::string> entries = syncFolders;
  entries.insert(entries.end(), marked.begin(), marked.end());
  for (const std::string& folder : entries)
    pv::PVFinderSidebarHelper::removeFolderFromSidebar(folder);

  removeItemsFromContextMenu();
  for (const std::string& folder : syncFolders) {
    ov::fs::OVPlaceholder::instance().rootUnregistration(folder);
  }
  removeAutostart("Parvel Foldwise");
  // The key that protects the stored password, kept in the login keyring when one runs.
  const std::string keyFile = ov::platform::OVDataProtection::keyFile();
  if (ov::platform::OVSecretKeyring::sessionBusPresent() &&
      !ov::platform::OVSecretKeyring::clear(keyFile)) {
    OV_LOG_ERROR_LINE("The login keyring did not answer: its item of {0} stays\n", keyFile);
  }
  performCleanup();
  ov::internal::OVLogWin::setFile(std::string());

  try {
    ov::fs::OVFile(data.toStdString()).rmdir();
  } catch (const ov::OVException&) {
    QThread::msleep(200);
    try {
      ov::fs::OVFile(data.toStdString()).rmdir();
    } catch (const ov::OVException& error) {
      // The log is closed: the terminal is the one place left to say so.
      qWarning("Uninstall: the data folder %s stays: %s", qPrintable(data), error.what());
    }
  }
  // Emptied now, unless the user keeps something of their own in them.
  pv::desktop::PVMadePaths::removeEmpty(madeOnDesktop, pv::desktop::PVThunarActions::systemFile());
  for (const std::string& syncFolder : syncFolders) {
    QStringList keep;
    if (!deleteLocalOnly) {
      for (const LocalOnly& folder : localOnly) {
        if (folder.folder == syncFolder) keep = folder.files;
      }
    }
    removeSyncFolder(syncFolder, keep);
  }
  QCoreApplication::quit();
}
