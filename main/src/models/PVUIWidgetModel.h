#pragma once

#include <QObject>
#include <QString>

#include "models/PVUIMenuDataModel.h"
#include "models/PVUIWidgetDataModel.h"

namespace pv {
namespace ui {

// The tray widget's state as its QML page sees it: sync state, status texts, queue
// progress, the pin flag, the recent-files list and the settings menu. The tray widget
// writes it; QML reads it (and may write the writable properties). The main window's
// view model mirrors syncProgressText, syncTimeText and syncState from it.
//
// GUI thread only. Every setter assigns and emits its notify signal only when the value
// differs (floats compare exactly; a NaN always counts as different).
class PVUIWidgetModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(pv::ui::PVUIWidgetDataModel* recentFilesModel READ recentFilesModel CONSTANT)
  Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY statusTextChanged)
  Q_PROPERTY(QString syncProgressText READ syncProgressText WRITE setSyncProgressText NOTIFY
                 syncProgressTextChanged)
  Q_PROPERTY(float syncProgress READ syncProgress WRITE setSyncProgress NOTIFY syncProgressChanged)
  Q_PROPERTY(QString syncTimeText READ syncTimeText NOTIFY syncTimeTextChanged)
  Q_PROPERTY(SyncState syncState READ syncState WRITE setSyncState NOTIFY syncStateChanged)
  Q_PROPERTY(pv::ui::PVUIMenuDataModel* settingsMenuModel READ settingsMenuModel CONSTANT)
  Q_PROPERTY(bool widgetPinned READ widgetPinned WRITE setWidgetPinned NOTIFY widgetPinnedChanged)
  Q_PROPERTY(bool standalone READ standalone NOTIFY standaloneChanged)
  Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
  Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)

 public:
  enum SyncState {
    Synced = 0,
    Syncing = 1,
    Paused = 2,
    Pausing = 3,
    Starting = 4,
    Offline = 5,
    Uninitialized = 6,
    SignedOut = 7,
  };
  Q_ENUM(SyncState)

  // Both list models are Qt children of `parent` (and die with it); without a parent
  // they are children of this model.
  explicit PVUIWidgetModel(QObject* parent = nullptr);
  ~PVUIWidgetModel() override;

  PVUIWidgetDataModel* recentFilesModel() const { return _recentFiles; }
  PVUIMenuDataModel* settingsMenuModel() const { return _settingsMenu; }
  QString statusText() const { return _statusText; }
  QString syncProgressText() const { return _syncProgressText; }
  float syncProgress() const { return _syncProgress; }
  QString syncTimeText() const { return _syncTimeText; }
  SyncState syncState() const { return _syncState; }
  bool widgetPinned() const { return _widgetPinned; }
  // True while the desktop has no notification area: the widget is then an ordinary
  // window (a title bar with its buttons, a task-bar entry) that stays open when it
  // loses the focus, since no icon could open it again.
  bool standalone() const { return _standalone; }
  // The last message that could not go to a notification server: the widget shows it
  // above its list until the user dismisses it. Empty when there is none.
  QString noticeTitle() const { return _noticeTitle; }
  QString noticeText() const { return _noticeText; }

  void setStatusText(const QString& text);
  void setSyncProgressText(const QString& text);
  void setSyncProgress(float progress);
  void setSyncTimeText(const QString& text);
  void setSyncState(SyncState state);
  void setWidgetPinned(bool pinned);
  void setStandalone(bool standalone);
  void setNotice(const QString& title, const QString& text);
  // Forgets the notice (the page's close button on it).
  Q_INVOKABLE void dismissNotice() { setNotice(QString(), QString()); }

 Q_SIGNALS:
  void statusTextChanged(QString text);
  void syncProgressTextChanged(QString text);
  void syncProgressChanged(float progress);
  void syncTimeTextChanged(QString text);
  void syncStateChanged(pv::ui::PVUIWidgetModel::SyncState syncState);
  void widgetPinnedChanged(bool value);
  void standaloneChanged(bool value);
  void noticeChanged();

  // Requests of the widget page (it passes its signals of the same names on).
  void fileSelected(int index);
  void fileShared(int index);
  void fileRevealFinder(int index);
  void folderRevealFinder(int index);
  void folderShared(int index);
  void openSyncFolderClicked();
  void openFoldwiseClicked();
  void toggleSyncStateClicked();
  void searchChanged(QString search);
  void loadMoreRequested(int page, QString search);
  void windowClosing();

 private:
  QString _statusText;
  QString _syncProgressText;
  QString _syncTimeText;
  float _syncProgress = 0;
  SyncState _syncState = Uninitialized;
  bool _widgetPinned = false;
  bool _standalone = false;
  QString _noticeTitle;
  QString _noticeText;
  PVUIWidgetDataModel* _recentFiles = nullptr;  // Qt child of the parent
  PVUIMenuDataModel* _settingsMenu = nullptr;   // Qt child of the parent
};

}  // namespace ui
}  // namespace pv
