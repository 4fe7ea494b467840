#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "models/PVDataModelItem.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/base/OVAutoPtr.h"
#include "tray/PVITrayViewModel.h"
#include "ui/PVRecordPathMetaType.h"

class QQmlApplicationEngine;
class QWindow;

namespace pv {
class PVSettings;

namespace ui {

class PVTrayViewModelAdapter;
class PVUIWidgetModel;
class PVTrayHostWatch;
class PVDesktopNotifier;
class PVItemActions;
class PVTrayNativeMenu;

// The program's presence in the notification area: one tray icon whose image and
// tooltip follow the sync state, and the pop-up widget ("qrc:/qml/Widget.qml") that a
// click on the icon opens beside it, with the state, progress, recent files and the
// settings menu (a list the page draws). The same menu is the icon's own menu on the
// desktop (PVTrayNativeMenu): a panel shows it on a right click.
//
// The icon is made only once a notification area exists (a StatusNotifierItem host on
// the session bus, or an XEmbed tray), and made again when a StatusNotifierWatcher
// comes onto the bus later, so a program started before the panel gets its icon.
// Balloons go to the desktop's notification server.
//
// Everything that needs the runtime takes it from the provider given at construction
// (the application object's in the program), holding the reference for the call; an
// action that finds no runtime logs and does nothing, a slot never throws.
//
// GUI thread only; the hub's core signals reach the slots queued.
class PVUISystemTrayWidget : public QObject {
  Q_OBJECT

 public:
  using RuntimeProvider = std::function<ov::OVAutoPtr<pv::PVRuntimeInstance>()>;
  // The tray's events: one per state slot (see kTrayStates in the source).
  enum class Event {
    SignedIn,
    SignedOut,
    NetworkUp,
    NetworkDown,
    RuntimeStarting,
    RuntimeStarted,
    RuntimeSuspending,
    RuntimeSuspended,
    ProgressStart,
    ProgressEnd,
    Uninitialized,
  };
  static constexpr int kPageSize = 8;
  static constexpr qint64 kReopenGuardMs = 500;

  // `createIcon` false leaves the icon out altogether (tests of the logic alone). The
  // recent items' actions go through `actions` (the hub's; without it the tray makes its
  // own over `runtime`). Without `runtime` there is no runtime.
  explicit PVUISystemTrayWidget(QObject* parent = nullptr, RuntimeProvider runtime = {},
                                bool createIcon = true, PVItemActions* actions = nullptr);
  // Hides the icon, disconnects and forgets the widget, stops the click timer and
  // releases the engine.
  ~PVUISystemTrayWidget() override;

  PVITrayViewModel* viewModel() const;
  // The widget page's "viewModel"; its status is what the main window's status line shows.
  PVUIWidgetModel* widgetModel() const;
  // The icon; null while no notification area has been found.
  QSystemTrayIcon* trayIcon() const { return icon; }
  // The widget window's root object; null until first needed.
  QObject* widget() const { return widgetObject; }
  QString statusSource() const { return statusSource_; }
  // Why the sync stopped when the user did not pause it (a source text of this class's
  // translation context, e.g. kCertificateChangedReason): while set, the paused state
  // shows it in place of "Paused", with the error icon. The next start clears it; null
  // clears it at once.
  void setStopReason(const char* reason);
  QString stopReason() const { return stopReason_; }
  static const char* const kCertificateChangedReason;
  // The server refused the stored password and the user has not given another yet:
  // the resume button and the menu's first entry ask for it (passwordRequested) instead
  // of starting an engine that would only be refused again.
  static const char* const kPasswordRefusedReason;
  // Why part of the sync waits while the rest goes on (kFreeSpaceWaitReason): while set,
  // a running sync (syncing or synced) shows it in place of its status, with the error
  // icon; its progress and buttons stay. A stop reason, a pause or the next start hide
  // or clear it; null clears it at once.
  void setWaitReason(const char* reason);
  QString waitReason() const { return waitReason_; }
  static const char* const kFreeSpaceWaitReason;
  bool isSignedIn() const { return signedIn; }
  qint64 lastSyncTime() const { return lastSyncTime_; }
  // The name of the icon image the state last chose ("TrayIcon", ...).
  QString iconName() const { return currentIcon; }
  QString toolTip() const { return currentToolTip; }
  // False: activations are ignored (the orderly shutdown turns them off).
  void setActivationEnabled(bool enabled) { activationEnabled = enabled; }

  // Rebuild the settings menu for the signed-in or signed-out state.
  void buildSignedInMenu();
  void buildSignedOutMenu();
  // See the state slots: recomputes the progress texts from the queues, or (true) only
  // translates them again.
  void updateProgress(bool retranslateOnly);
  // "Parvel Foldwise Oriel", then a line with `status` when there is one.
  void setToolTipStatus(const QString& status);
  // Opens the widget where no notification area can be clicked: an ordinary window
  // (see PVUIWidgetModel::standalone), placed at the cursor.
  void showWidgetWithoutTray();
  // Whether the icon went to a StatusNotifierItem host (false: an XEmbed tray, or none).
  bool iconOverDBus() const { return icon && iconIsStatusNotifier; }
  // The setting "Common"/`key` when it is present as a boolean, else `fallback`.
  static bool commonFlag(const pv::PVSettings& settings, const char* key, bool fallback);
  // Whether a balloon is shown: when forced, else unless "Common"/"notifications" is
  // false (no settings count as the default, on).
  static bool balloonAllowed(const pv::PVSettings* settings, bool force);

 public Q_SLOTS:
  void onSignedIn();
  void onSignedOut();
  void onNetworkChanged(bool connected);
  void onRuntimeStarting();
  void onRuntimeStarted();
  void onRuntimeSuspending();
  void onRuntimeSuspended();
  void onProgressStart();
  void onProgressEnd();
  void onUninitialized();
  // Downloads wait for free space (true) or go on again (false): kFreeSpaceWaitReason.
  void onFreeSpaceWait(bool waiting);
  // How many changes wait to be tried again after their command failed: while any
  // waits, the end of a batch says how many in place of "Synced" (with the error icon),
  // and the time of the last sync stays. The next start clears the count.
  void onChangesWaiting(int count);
  void onItemChanged(pv::ui::PVDataModelItemPtr item);
  void onItemChangedProgress(pv::ui::PVDataModelItemPtr item);
  void onItemChangedEnd(pv::ui::PVDataModelItemPtr item);
  void onOpenFoldwiseClicked();
  void onOpenSyncFolderClicked();
  void openSyncFolder();
  void onToggleSyncStateClicked();
  void onToggleWidgetPinClicked();
  void onFileSelected(int index);
  void onFileShared(int index);
  void onFileRevealFinder(int index);
  void onFolderRevealFinder(int index);
  void onFolderShared(int index);
  void onSearchChanged(QString search);
  void onLoadMoreRequested(int page, QString search);
  void onWidgetClosed();
  // A balloon: nothing unless `force` or "Common"/"notifications" is on; an empty title
  // is the program's name.
  void showMessage(const QString& title, const QString& msg,
                   QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information,
                   int msecs = 10000, bool force = false);
  void onTrayIconReason();
  void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
  void onDesktopResized(const QRect& area = QRect());
  void onItemDeleted(pv::ui::PVDataModelItemPtr item);
  void onTotalProgress(double progress, qlonglong remainSeconds);

 Q_SIGNALS:
  // What the hub and its windows carry out.
  void loginRequested(int visiblePage);
  // The user chose "Log out": the hub signs the account out with everything the sign-in
  // added to the desktop.
  void logoutRequested();
  // The user asked to enter the password the server refused (kPasswordRefusedReason).
  void passwordRequested();
  void mainWindowRequested();
  void preferencesRequested();
  // The share dialog for a folder of the sync folder (never the sync folder itself).
  void shareFolderRequested(pv::PVRecordPath folder);
  // A balloon passed the "notifications" setting (what was sent, for the logs and tests).
  void balloonShown(QString title, QString message);

 private:
  void applyState(Event event);
  // The widget's state (a PVUIWidgetModel::SyncState), logged when it changes.
  void setSyncState(int state);
  void setIcon(const char* name);
  void createTrayIcon();
  // The widget window, created when missing; null when the page does not load.
  QObject* ensureWidget(bool& created);
  QWindow* widgetWindow() const;
  QWindow* placeWidget();
  void loadRecent(const QString& search, int page, bool append);
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtimeOrNull() const;
  // The record path of the recent item at `index`; nothing outside the list.
  std::optional<pv::PVRecordPath> recordOf(int index,
                                           pv::ui::PVDataModelItemPtr* item = nullptr) const;
  void pinMenuCaption();
  // What a balloon says when no notification server took it: the XEmbed tray's own
  // balloon, else the widget's notice (and the widget opens when there is no icon).
  void showUndelivered(const QString& title, const QString& message,
                       QSystemTrayIcon::MessageIcon messageIcon, int msecs);

  RuntimeProvider runtime;
  PVItemActions* actions;                     // the hub's, or ownActions
  std::unique_ptr<PVItemActions> ownActions;  // without the hub's
  qint64 lastSyncTime_ = -1;
  qint64 lastWidgetClose = 0;
  bool signedIn = false;
  QString statusSource_;
  QString stopReason_;
  QString waitReason_;
  void showStopReason();
  bool waitsForPassword() const;
  // The source text that stands in for the status of a sync in `state` (the free-space
  // wait, the changes that wait); empty when none does.
  QString waitShownIn(int state) const;
  // Sets the status's source text (logged when it changes); statusText translates it.
  void setStatusSource(const QString& source);
  QString statusText() const;
  int changesWaiting_ = 0;
  // Shows the current state with or without the wait reason.
  void showWaitReason();
  std::unique_ptr<QQmlApplicationEngine> engine;
  QPointer<QObject> widgetObject;
  QSystemTrayIcon* icon = nullptr;                // Qt child; null without a notification area
  std::unique_ptr<PVTrayViewModelAdapter> model;  // over a Qt child of this
  QTimer* clickTimer;                             // Qt child
  QPointer<QWindow> pendingWindow;
  int lastReason = QSystemTrayIcon::Unknown;
  bool activationEnabled = true;
  bool wantIcon;
  bool iconIsStatusNotifier = false;
  QString currentIcon;
  QString currentToolTip;
  PVTrayHostWatch* hostWatch = nullptr;   // Qt child
  PVDesktopNotifier* notifier = nullptr;  // Qt child
  // The settings menu as the icon's own menu; made with each icon.
  std::unique_ptr<PVTrayNativeMenu> nativeMenu;
};

}  // namespace ui
}  // namespace pv
