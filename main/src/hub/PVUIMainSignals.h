#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <string>

#include "models/PVDataModelItem.h"
#include "ui/PVRecordPathMetaType.h"
#include "webdav/ssl/PVSSLCertificate.h"

// The hub's signals, apart from its behaviour: the core listener emits them, the hub
// (PVUIMain, which derives from this class) and the windows receive them. Split out so
// that the listener can be exercised against the signals alone.
//
// The last three carry what the tray widget receives from the listener (the overall
// progress and the recently changed or deleted items); the tray widget connects to them.
// GUI thread object; signals may be emitted from any thread.
class PVUIMainSignals : public QObject {
  Q_OBJECT

 public:
  explicit PVUIMainSignals(QObject* parent = nullptr) : QObject(parent) {}

  // Whether a receiver is connected to `signal` (a signal of this class).
  bool isServed(const QMetaMethod& signal) const { return isSignalConnected(signal); }

 Q_SIGNALS:
  void showTrayBaloon(std::string title, std::string message, bool force = false);
  void setTrayIconTooltip(std::string tooltip);
  void setTrayIcon(std::string iconName);
  bool showYesNoDialog(std::string title, std::string message, std::string yesTxt,
                       std::string noTxt);
  bool showQuitDialog(std::string title, std::string message);
  void showLoginDialog(int visiblePage = -1);
  void showAccountDetailDialog();
  void openSynchronizedFolder();
  void toggleSynchronization();
  void changeLanguage(std::string lang);
  void networkChanged(bool connected);
  void runtimeStarting();
  void runtimeStarted();
  void runtimeSuspending();
  void runtimeSuspended();
  // Downloads wait for free space on the sync folder's disk (true) or go on (false).
  void freeSpaceWait(bool waiting);
  // How many changes wait to be tried again after their command failed (0: none).
  void changesWaiting(int count);
  void progressStart();
  void progressEnd();
  void beginItemChanged(pv::ui::PVDataModelItemPtr item);
  void progressItemChanged(pv::ui::PVDataModelItemPtr item);
  void endItemChanged(pv::ui::PVDataModelItemPtr item);
  void directoryCreated(pv::ui::PVDataModelItemPtr item);
  void directoryUpdated(pv::ui::PVDataModelItemPtr item);
  void directoryDeleted(pv::ui::PVDataModelItemPtr item);
  void signedIn();
  void signedOut();
  void exit(int exitCode);
  // The server refused the stored password while the engine ran (the engine is paused).
  void passwordRefused();
  // A WebDAV session refused the certificate `host` presented (not the one the user
  // accepted for it).
  void serverCertificateRefused(QString host, PVSSLCertificate certificate,
                                PVSSLCertificate::PVSSLCertificateFailure failure);

  // For the tray widget. `remainingSeconds` is -1 while a queue waits for the other side
  // (what runs has moved nothing for a good while): there is no time left to tell.
  void totalProgressChanged(double totalProgress, qint64 remainingSeconds);
  void itemChanged(pv::ui::PVDataModelItemPtr item);
  void itemDeleted(pv::ui::PVDataModelItemPtr item);

  // Requests of the command line, for the windows that serve them: "-show" opens the
  // main window (its onOpenFoldwiseClicked), "-widget" toggles the tray widget as a
  // click on the icon does (its onTrayIconActivated, reason 3 = a single click),
  // "-share" opens the share dialog for the item (a path the command line checked, the
  // tray's folder of a recent file).
  void openFoldwiseClicked();
  void trayIconActivated(int reason);
  void showShareDialog(pv::PVRecordPath item);
  // False while the program stops: clicks on the tray icon do nothing (the tray widget's
  // activationEnabled).
  void setTrayActivationEnabled(bool enabled);
};
