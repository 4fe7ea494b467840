#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/SingleApplication.h"
#include "dialogs/PVUninstallQuestion.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/app/OVApplication.h"
#include "runtime/base/OVAutoPtr.h"

class PVKeyPreparation;
class PVItemStateSignal;
class PVFileManagerVerbService;
class PVQtNotification;
class PVUIMain;

namespace pv {
namespace ui {
class PVUIStyle;
}
}  // namespace pv

// The program's application object: one per pass of the restart loop in main(). run()
// carries out the start-up (window-manager style, data folder and log, trust store,
// single instance, core listener, runtime, hub), runs the Qt event loop and cleans up.
//
// Constructed, run and destroyed on the GUI thread. The static accessors may be called
// from core threads: they read fields that change only at the orderly shutdown, after
// the listener has been silenced.
class AppDelegate : public ov::OVApplication {
 public:
  // The exit code that makes main() build a fresh application object.
  static constexpr int kRestartCode = static_cast<int>(0x80000000u);
  // The exit status of a later start whose request the running instance refused (it
  // prints why).
  static constexpr int kRefusedCode = 1;
  // The exit status of a start that cannot keep to one instance (its single-instance
  // socket's folder is refused, or it cannot listen); it prints why.
  static constexpr int kStartRefusedCode = 3;

  AppDelegate();
  // Stops and releases the runtime (the hub is deleted by performCleanup).
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  int run(int argc, char* argv[]) override;

  // A counted reference to the runtime. Throws ov::OVException "Getting uninitilized
  // runtime from AppDelegate!" without an application object or runtime.
  static ov::OVAutoPtr<pv::PVRuntimeInstance> runtime();
  // The hub; the same exception without an application object or hub.
  static PVUIMain* mainUi();
  static void showTrayBalloon(const std::string& title, const std::string& message);
  static bool showYesNoDialog(const std::string& title, const std::string& message,
                              const std::string& yesTxt, const std::string& noTxt);
  static bool showQuitDialog(const std::string& title, const std::string& message);

  // Per-user locations (XDG). The data folder is "Parvel/Foldwise" under
  // $XDG_DATA_HOME; the lock file (and beside it the instance socket) lives in
  // $XDG_RUNTIME_DIR, else in the data folder when the socket path fits a local socket
  // address, else in a private folder of the temporary folder. Empty, with `problem`
  // (when given) saying why, when that folder is refused (see PVPrivateFolder): the
  // program then does not start (kStartRefusedCode).
  static QString dataFolder();
  // Makes the data folder, readable by its owner only (an existing one is narrowed too).
  static bool makeDataFolder();
  static QString settingsFile();
  static QString lockFile(QString* problem = nullptr);
  // "log-YYYY-MM-DD.ovlog" in the data folder, for the local date at `time`.
  static QString logFile(const struct tm& time);

  // The start line of a pass, the one log line whose prefix begins with "=".
  // The sync folder the settings name, when it is one this program made: it carries the
  // marker a signed-in runtime writes, is no symbolic link, and is neither the home folder
  // nor above it. Empty otherwise.
  static std::string ownSyncFolder(const std::string& syncPath);
  // The program's version, "14.3.0".
  static QString versionText();
  static std::string startLine(uint64_t threadId, const struct tm& time,
                               const std::string& desktopName);
  // "1.50;1.00" for two screens of 144 and 96 logical dots per inch.
  static QString screenScaleFactorsText(const QList<double>& logicalDpis);

  // Desktop integration (AppDelegateDesktop.cpp). GUI thread. Those that need the
  // runtime throw ov::OVException "Getting uninitilized runtime from AppDelegate!"
  // without one.
  // Language (hub changeLanguage), drive letter and autostart from `settings`.
  static void applyIntegrationSettings(const pv::PVSettings& settings);
  // The autostart entry as "Common"/"startup" asks: written when it is a boolean true,
  // removed otherwise. Part of applyIntegrationSettings; alone where the settings are
  // first stored (the sign-in), so the entry exists before the next start.
  static void applyAutostartSetting(const pv::PVSettings& settings);
  // The XDG autostart entry of the program (`name` is its title); removed when off.
  static void setAutostart(const std::string& name);
  static void removeAutostart(const std::string& name);
  // The file managers' verbs and emblems (extension and service menus), while the
  // program runs.
  static void addItemsToContextMenu();
  static void removeItemsFromContextMenu();
  // Registers the sync folder with the placeholder layer; on failure placeholders are
  // switched off (logged, not shown).
  static void registerSyncRoot();
  static void addSyncFolderToSidebar();
  static void removeSyncFolderFromSidebar();
  // Signs the account out: takes away what the sign-in added to the desktop (the side
  // pane's entry), records the sync folder the settings are about to forget (so that an
  // uninstall still finds it), then logs the runtime out, which restarts the program.
  // Throws as the runtime's logout.
  static void logout();
  // The folders an uninstall answered Yes removes, and whose side-pane entries it takes
  // away: the settings' sync folder `syncPath`, the ones a log out recorded, and those
  // the side pane lists under the program's marks; each only when it is one this
  // program made (ownSyncFolder). Native paths, each once.
  static std::vector<std::string> madeSyncFolders(const std::string& syncPath);
  // Copies `sources` into the sync folder's `target` (relative) on Qt's thread pool;
  // the number of files copied feeds the listener's "Added %n files" balloon. A source
  // that contains the target, or lies inside it, stops the copy with a notice. Nothing
  // of the sync folder is read or written by this process through its mount.
  void copyFilesIntoSync(const QList<QString>& sources, const QString& target);
  // Copies as copyRecursively does (links followed, folders merged, files never
  // overwritten), by a process of its own, so that the writes reach the sync folder
  // through its mount; the number of files it made.
  static int copyThroughMount(const QString& source, const QString& destination);
  // The notice of a copy refused from `source` into `destination` (folder paths).
  static std::string copyRefusal(const std::string& source, const std::string& destination);
  // What one copy into the sync folder did: the files it made, and the notice of the
  // source that stopped it ("" when none did).
  struct CopyOutcome {
    int count = 0;
    std::string refusal;
  };
  // The copy task's body: `sources` in order into `syncPath` joined with `target`,
  // skipping missing sources and stopping at the first that contains the destination
  // or lies inside it (logged). Any thread.
  static CopyOutcome copyIntoFolder(const QList<QString>& sources, const std::string& syncPath,
                                    const QString& target);
  // Copies a file, or a folder with everything below it (merging into an existing
  // folder, never overwriting a file); the number of files copied.
  static int copyRecursively(const QString& source, const QString& destination);

  // The start after the event loop runs (forwarded command lines wait until it began).
  // It reads the stored password, so it first waits, with the event loop running, for
  // the key look-up started at start-up (the login keyring may be slow to answer).
  void deferredStart(bool silent);
  // Acts on a command line (our own at start with `startNow`, or one a later instance
  // forwarded). The first of -show, -widget, -move and -share is the request; otherwise
  // -placeholder, -offline, -uninstall and -quit are acted on in that order. With an
  // incomplete account every request but -uninstall and -quit opens the sign-in window.
  // -placeholder and -offline act only on an item inside the sync folder that the state
  // database knows; another path is logged and ignored.
  void parseCommandLine(const QStringList& arguments, bool startNow);
  // The orderly shutdown; only the first call acts. Silences the listener, removes the
  // file managers' verbs, closes the windows, stops and releases the runtime on Qt's
  // pool while this thread keeps serving events, unmounts the sync folder and deletes
  // the hub. Logs "perform cleanup" and "perform cleanup done".
  void performCleanup();

  bool isStarting() const { return starting; }

 private:
  static AppDelegate* current();
  int runPass(int& argc, char* argv[]);
  // Deletes what the pass handed to deleteLater, before its application goes.
  void releasePassWindows();
  void setScreenScaleFactors();
  void migratePinnedCertificate();
  void onCommandLineReceived(const QStringList& arguments);
  // "-move" where the server names no default folder: the top of the sync folder is
  // no place to copy to (nothing there goes up), so the user is told and nothing moves.
  void refuseMoveToTop(const QString& source);
  // The body of the pool task of performCleanup: stops the runtime, then releases it.
  static void stopRuntime(ov::OVAutoPtr<pv::PVRuntimeInstance>& runtime);
  // The runtime's exception handler (installed by run, bound to the runtime it serves).
  void handleRuntimeException(pv::PVRuntimeInstance* runtime, std::exception_ptr error);
  // Asks whether to remove the program's data (PVUninstallQuestion) and acts on the
  // answer. Cancel changes nothing: the program's own start ends with 1, a running
  // program asked by a later start (`forwarded`, its answer 1) goes on. Yes and No end
  // this program once done, the later start's answer 0.
  void uninstall(const std::shared_ptr<SingleApplication::ForwardedAnswer>& forwarded);
  // The files of one sync folder that only this computer may hold (PVLocalOnlyFiles).
  using LocalOnly = pv::ui::PVUninstallQuestion::Folder;
  // Removes the sync folder `folder` but the files `keep` (relative paths), with the
  // folders that hold them; all of it when `keep` is empty.
  static void removeSyncFolder(const std::string& folder, const QStringList& keep);

  bool cleanupDone = false;
  bool starting = true;
  ov::OVAutoPtr<PVQtNotification> listener;  // the runtime holds a reference too
  // Tells the file managers which items changed state.
  std::unique_ptr<PVItemStateSignal> itemStates;
  // Tells Dolphin which of the program's verbs apply to its selection.
  std::unique_ptr<PVFileManagerVerbService> verbService;
  PVUIMain* uiMain = nullptr;                  // deleted by performCleanup
  PVKeyPreparation* keyPreparation = nullptr;  // a child of the Qt application object
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtimeInstance;
  std::unique_ptr<SingleApplication> application;
};
