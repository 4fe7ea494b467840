#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <string>

#include "models/PVDataModelItem.h"

class QQmlApplicationEngine;
class QMenu;

// The hub: the one QObject (named "mainui") through which start-up code, the core
// listener and the windows talk. This is the least hub that lets the program start,
// show its dialogs and quit: a tray icon with a Quit entry, the dialog slots and the
// QML engine the dialogs load into. GUI thread only; signals emitted on other threads
// reach the slots queued (std::string and the item holder are registered meta-types).
class PVUIMain : public QObject {
  Q_OBJECT

 public:
  explicit PVUIMain(QObject* parent = nullptr);
  // Deletes the process-wide UI helper (a later use creates a fresh one).
  ~PVUIMain() override;

  // The QML engine that dialogs load into; created on first use.
  QQmlApplicationEngine* dialogEngine();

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

 public Q_SLOTS:
  void on_mainui_showTrayBaloon(std::string title, std::string message, bool force = false);
  void on_mainui_setTrayIconTooltip(std::string tooltip);
  bool on_mainui_showYesNoDialog(std::string title, std::string message, std::string yesTxt,
                                 std::string noTxt);
  bool on_mainui_showQuitDialog(std::string title, std::string message);
  void on_mainui_exit(int exitCode);

 private:
  QSystemTrayIcon* tray = nullptr;          // Qt child
  QMenu* trayMenu = nullptr;                // owned
  QQmlApplicationEngine* engine = nullptr;  // Qt child
};
