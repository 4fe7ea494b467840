#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "models/PVDataModelItem.h"
#include "models/PVUIWidgetModel.h"

namespace pv {
struct PVFile;

namespace ui {

// What the tray widget needs of the widget's view model: the state texts, the progress,
// the pin flag, the recent-files list and the settings menu. The tray drives it and the
// widget page reads it; "viewModel" in the page is qmlObject().
//
// The page reads these properties of qmlObject(): syncState (int, the SyncState values),
// syncProgressText, syncTimeText, syncProgress, widgetPinned, recentFilesModel (count,
// filterText; roles filename, fileTypeUrl, modifiedBefore, syncPercent, parent,
// systemIconUrl) and settingsMenuModel (count, onTriggered(int); roles text, enabled).
//
// GUI thread only. Setters assign and notify only when the value differs.
class PVITrayViewModel {
 public:
  // The states of the tray, shared with the widget page and the main window.
  using SyncState = PVUIWidgetModel::SyncState;

  virtual ~PVITrayViewModel() = default;

  // The object the page binds to; owned by the model.
  virtual QObject* qmlObject() = 0;

  virtual int syncState() const = 0;
  virtual void setSyncState(int state) = 0;
  virtual QString syncProgressText() const = 0;
  virtual void setSyncProgressText(const QString& text) = 0;
  virtual QString syncTimeText() const = 0;
  virtual void setSyncTimeText(const QString& text) = 0;
  virtual float syncProgress() const = 0;
  virtual void setSyncProgress(float progress) = 0;
  virtual bool widgetPinned() const = 0;
  virtual void setWidgetPinned(bool pinned) = 0;

  // Recent files. Rows are items made from records (owned by the user, synced, at 100 %);
  // a list of records is emptied once taken.
  virtual int recentCount() const = 0;
  virtual QString recentFilterText() const = 0;
  // The row's item; empty outside the list.
  virtual PVDataModelItemPtr recentItem(int row) const = 0;
  virtual void setRecentFiles(std::vector<pv::PVFile>& files) = 0;
  virtual void appendRecentFiles(std::vector<pv::PVFile>& files) = 0;
  // Moves a listed item (same filePath) to the top, else inserts it there (the list
  // keeps at most 15 rows this way).
  virtual void upsertRecent(const PVDataModelItemPtr& item) = 0;
  virtual void removeRecent(const PVDataModelItemPtr& item) = 0;
  virtual void setRecentProgress(const PVDataModelItemPtr& item, double percent) = 0;
  // Makes the views read the relative times again.
  virtual void refreshRecentTimes() = 0;
  virtual void clearRecent() = 0;

  // The settings menu. An entry "-" is a separator.
  virtual void clearMenu() = 0;
  virtual void appendMenuEntry(const QString& text, std::function<void()> action) = 0;
  virtual void appendMenuSeparator() = 0;
  // The row must exist; views are told even when the text is the same.
  virtual void setMenuEntryText(int row, const QString& text) = 0;
  virtual int menuCount() const = 0;
  // "" outside the menu.
  virtual QString menuText(int row) const = 0;
  // Runs the row's action; nothing outside the menu or for a separator.
  virtual void triggerMenu(int row) = 0;
};

}  // namespace ui
}  // namespace pv
