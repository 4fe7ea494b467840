#pragma once

#include <QObject>
#include <string>

#include "models/PVDataModelItem.h"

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

  // For the tray widget.
  void totalProgressChanged(double totalProgress, qint64 remainingSeconds);
  void itemChanged(pv::ui::PVDataModelItemPtr item);
  void itemDeleted(pv::ui::PVDataModelItemPtr item);
};
