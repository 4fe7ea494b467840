#pragma once

#include <QList>
#include <QObject>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <string>

#include "hub/PVUIMainSignals.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "ui/PVUIServices.h"
#include "webdav/ssl/PVSSLCertificate.h"

class QQmlApplicationEngine;
class QTranslator;

namespace pv {
namespace ui {
class PVItemActions;
class PVShareController;
class PVUILogin;
class PVUIMainWindow;
class PVUIPreferenceWindow;
class PVUISystemTrayWidget;
}  // namespace ui
}  // namespace pv

// The hub: the one QObject (named "mainui") through which start-up code, the core
// listener and the windows talk. It builds the windows' controllers, handing each what
// it needs (services()): the tray at once, the sign-in wizard, the main window with its
// share controller and the preferences on demand; it owns the item actions they share,
// loads the translations, runs the last step of signing in (onLoginSuccess) and answers
// the failures the sign-in checks report with dialogs.
//
// GUI thread only; signals emitted on other threads reach the slots queued (std::string
// and the item holder are registered meta-types). The hub's own signals reach the
// slots of the same name (showTrayBaloon -> onShowTrayBaloon, ...) with the automatic
// connection type: a slot's return value reaches the emitter only when it emits on the
// GUI thread.
//
// No slot lets an exception out: a failure is logged and, where the user must know,
// shown in an error dialog.
class PVUIMain : public PVUIMainSignals {
  Q_OBJECT

 public:
  explicit PVUIMain(QObject* parent = nullptr);
  // Stops the retry timer; deletes the process-wide UI helper.
  ~PVUIMain() override;

  // The QML engine that dialogs load into; created on first use.
  QQmlApplicationEngine* dialogEngine();
  // The current sign-in wizard, or null.
  pv::ui::PVUILogin* loginWindow() const { return login; }
  // The tray icon; null while the desktop has no notification area.
  QSystemTrayIcon* trayIcon() const;
  pv::ui::PVUISystemTrayWidget* trayWidget() const { return tray; }
  // Where the desktop offers no notification area, a start that is not silent opens the
  // widget at once, so the user always has a way in.
  void showEntryWithoutTray();
  // The preferences controller: made (and initialised) on first use, with its view
  // model refreshed from the runtime's settings on every later call.
  pv::ui::PVUIPreferenceWindow* preferencesWindow();
  // The main window controller, created on first use with the server module's sharing
  // manager, together with its share controller (the manager's results reach it through
  // an ACLHandler); the window is not shown. Throws ov::OVNullPointerException without
  // the server module or its manager, ov::OVException without a runtime.
  pv::ui::PVUIMainWindow* mainWindow();
  // The controller when it exists, else null; any thread may ask.
  pv::ui::PVUIMainWindow* existingMainWindow() const { return mainWindowController; }
  // The share controller, made with the main window; null before.
  pv::ui::PVShareController* shareController() const { return shares; }
  // The actions on items of the sync folder that the windows, the tray and the command
  // line share.
  pv::ui::PVItemActions* itemActions() const { return actions; }
  // What a controller made by the hub works with: the application object's runtime and
  // desktop steps, the hub's signals, the item actions, the tray icon.
  pv::ui::PVUIServices services();
  bool isRetryTimerActive() const { return retryTimer.isActive(); }
  // The orderly shutdown has begun: from now on the sign-in's late outcomes (a success,
  // a refusal, a failure reported by its worker thread) are dropped with a log line, so
  // that none signs in again or opens a dialog that would hold the shutdown; the retry
  // timer stops.
  void beginShutdown();
  bool isShuttingDown() const { return shuttingDown; }
  // Whether the runtime asked this pass to start over (a log out, an account reset): the
  // pass then ends with the restart code whatever else asked its event loop to end.
  bool isRestartRequested() const { return restartRequested; }

  // "da" -> "dk", "ja" -> "jp", "ko" -> "kr", "zh" -> "cn"; others unchanged.
  static QString translationCode(const QString& lang);
  // The system locale's name cut before its last "_" ("de_AT" -> "de"; "C" -> "").
  static QString systemLanguage(const QString& localeName);

 public Q_SLOTS:
  // Opens (or raises) the preferences window; from the tray and the main window, beside
  // `from`, the window asked in (else the window that has the focus).
  void onOpenPreferencesClicked(QWindow* from = nullptr);
  void onShowTrayBaloon(std::string title, std::string message, bool force = false);
  void onSetTrayIconTooltip(std::string tooltip);
  void onSetTrayIcon(std::string iconName);
  bool onShowYesNoDialog(std::string title, std::string message, std::string yesTxt,
                         std::string noTxt);
  bool onShowQuitDialog(std::string title, std::string message);
  void onShowLoginDialog(int visiblePage = -1);
  void onShowAccountDetailDialog();
  void onOpenSynchronizedFolder();
  void onToggleSynchronization();
  void onChangeLanguage(std::string lang);
  // Ends the event loop with `exitCode`. The first end asked for is the pass's end: a
  // later one (a question whose loop the end closed, going on) changes nothing, and the
  // shutdown has begun (beginShutdown) from here on.
  void onExit(int exitCode);

  void onLoginSuccess();
  // The start-up check of the stored credentials failed with `code` (an AuthState). A
  // password the server refuses (changed on the server while the program was stopped)
  // takes the path of onPasswordRefused: the password alone is asked for, the account,
  // sync folder and records are kept, and a password the server takes is stored and
  // signed in with. Other failures say so and offer the sign-in again.
  void onInvalidCredentials(QString message, int code = -1);
  void onServerObsolete(QString min, QString actual);
  void onServerCertificateFailure(QString serverAddress, PVSSLCertificate sslCertificate,
                                  PVSSLCertificate::PVSSLCertificateFailure failure);
  void onStartupFailed(QString message);
  // The server refused the password while the engine ran (the engine is paused): the
  // user is asked for the password alone; a password the server takes is stored and the
  // engine signs in again with the same account, sync folder and records. While it is
  // asked and after "Later" the tray tells syncing as stopped for the refused password;
  // its resume button and first menu entry ask again. One question at a time.
  void onPasswordRefused();
  // A WebDAV session refused the certificate `host` presented. For the running engine's
  // own server: syncing stops (the tray says why) and the user sees the certificate
  // with what changed; accepted, it is trusted for that host and syncing starts again,
  // declined, syncing stays stopped. Refusals of the sign-in checks, of another host or
  // while the engine does not run are theirs to tell. One question at a time.
  void onServerCertificateRefused(QString host, PVSSLCertificate certificate,
                                  PVSSLCertificate::PVSSLCertificateFailure failure);
  // The main window, asked for by the tray (a double click, "Open Foldwise").

 private:
  // Stores an empty password, writes the settings file; false when that failed.
  bool forgetPassword();
  void connectTray();
  // The share dialog for `item` (the main window made when missing).
  void openShareDialog(const pv::PVRecordPath& item);
  void reportError(const QString& where, const std::exception& error);
  // True (after logging `what`) once the shutdown has begun.
  bool droppedWhileShuttingDown(const char* what) const;
  // The password question, with `failure` (why the last answer was not taken) above it.
  void askForPassword(const QString& failure);
  // Stores a password the server took and signs the engine in again with it.
  void acceptNewPassword(const QString& password);

  pv::ui::PVUILogin* login = nullptr;                   // Qt child; replaced by each login dialog
  pv::ui::PVUIPreferenceWindow* preferences = nullptr;  // Qt child, made on first use
  pv::ui::PVUISystemTrayWidget* tray = nullptr;         // Qt child
  QQmlApplicationEngine* engine = nullptr;              // Qt child
  QList<QTranslator*> appTranslators;                   // children of the application
  QTranslator* qtTranslator = nullptr;                  // child of the application
  QTimer retryTimer;
  bool shuttingDown = false;
  bool exitRequested = false;
  bool restartRequested = false;
  bool passwordQuestionOpen = false;  // asked, or its answer being checked
  // The question was asked for the stored password at start-up: once answered, the
  // program signs in as a start does (onLoginSuccess), not only the engine again.
  bool passwordAtStartup = false;
  bool certificateQuestionOpen = false;
  QThreadPool runtimeTasks;  // one thread: the pause and the start it takes, in order
  pv::ui::PVUIMainWindow* mainWindowController = nullptr;  // Qt child, from mainWindow()
  pv::ui::PVShareController* shares = nullptr;             // Qt child, from mainWindow()
  pv::ui::PVItemActions* actions = nullptr;                // Qt child
};
