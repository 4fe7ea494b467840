#pragma once

#include <QList>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "models/PVSettingsViewModel.h"
#include "models/PVUIWidgetModel.h"
#include "runtime/fs/OVPath.h"

class PVDataModelItem;

namespace pv {
namespace ui {

class FileSortFilterProxyModel;
class PVGenericListModel;

// What MainWindow.qml sees as "viewModel": the file items of one folder of the sync
// folder (list and sorted, filtered proxy), the current folder as path and display path
// (breadcrumbs), the sort key ("<field>+" or "<field>-"), the search text, the selected
// proxy row, the settings view model and the sync status line mirrored from the tray
// widget's view model, and the count of busy jobs that show the busy overlay. The window
// passes what the user asks for on as the request signals below.
//
// GUI thread only. Setters other than setSortBy assign and signal only on change. The
// proxy sorts and filters only when told (resort, setSortBy, an added row), never while
// items report progress.
class PVUIMainWindowModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QSortFilterProxyModel* filesModel READ filesModel CONSTANT)
  Q_PROPERTY(
      int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
  Q_PROPERTY(QString sortBy READ sortBy WRITE setSortBy NOTIFY sortByChanged)
  Q_PROPERTY(QStringList path READ pathComponents NOTIFY pathChanged)
  Q_PROPERTY(QStringList displayPath READ displayPathComponents NOTIFY displaypathChanged)
  Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
  Q_PROPERTY(pv::ui::PVSettingsViewModel* settings READ settings NOTIFY settingsChanged)
  Q_PROPERTY(QString syncProgressText READ syncProgressText WRITE setSyncProgressText NOTIFY
                 syncProgressTextChanged)
  Q_PROPERTY(QString syncTimeText READ syncTimeText NOTIFY syncTimeTextChanged)
  Q_PROPERTY(pv::ui::PVUIWidgetModel::SyncState syncState READ syncState WRITE setSyncState NOTIFY
                 syncStateChanged)
  Q_PROPERTY(int busyCount READ busyCount NOTIFY busyCountChanged)

 public:
  // The list's roles come from a file item; the sort key starts as "filename+".
  explicit PVUIMainWindowModel(QObject* parent = nullptr);
  // Deletes the settings view model.
  ~PVUIMainWindowModel() override;

  QSortFilterProxyModel* filesModel() const;
  FileSortFilterProxyModel* proxy() const { return _proxy; }
  PVGenericListModel* list() const { return _list; }
  int selectedIndex() const { return _selectedIndex; }
  QString sortBy() const { return _sortBy; }
  const ov::fs::OVPath& path() const { return _path; }
  const ov::fs::OVPath& displayPath() const { return _displayPath; }
  QStringList pathComponents() const;
  QStringList displayPathComponents() const;
  QString filter() const { return _filter; }
  PVSettingsViewModel* settings() const { return _settings; }
  QString syncProgressText() const { return _syncProgressText; }
  QString syncTimeText() const { return _syncTimeText; }
  PVUIWidgetModel::SyncState syncState() const { return _syncState; }
  int busyCount() const { return _busyCount; }

  void setSelectedIndex(int index);
  // A second call with the field that leads the key flips the direction; another field
  // starts ascending. Sorts, then always emits sortByChanged.
  void setSortBy(const QString& field);
  void setFilter(const QString& text);
  void setSyncProgressText(const QString& text);
  void setSyncTimeText(const QString& text);
  void setSyncState(PVUIWidgetModel::SyncState state);
  void setBusyCount(int count);
  // Takes ownership of `settings` (once).
  void setSettings(PVSettingsViewModel* settings);
  // Nothing when `path` has the current path's text; else stores both and emits
  // pathChanged, then displaypathChanged.
  void setPath(const ov::fs::OVPath& path, const ov::fs::OVPath& displayPath);

  // Copies the tray widget's status line and follows its changes.
  void bindSyncStatus(PVUIWidgetModel* widget);

  // Refreshes the listed row of `item` (same filePath) with its progress, time, size,
  // share link, state and owner; appends a copy and re-sorts when there is none and
  // `add` is set.
  void updateItem(const PVDataModelItem* item, bool add);
  void deleteItem(const PVDataModelItem* item);
  // The source row of `item`'s filePath; -1 when none.
  int rowOf(const QString& filePath) const;
  // The item of proxy row `proxyRow`; null when there is none.
  PVDataModelItem* itemAtProxyRow(int proxyRow) const;

  // Whether local files dropped on proxy row `index` (-1: the background) may be copied
  // in: a drop holding a regular file needs a folder other than the sync folder's root.
  Q_INVOKABLE bool canDropFiles(int index, const QList<QUrl>& urls) const;
  // Copies an accepted drop into the target folder through the copy the controller set.
  Q_INVOKABLE void filesDropped(int index, const QList<QUrl>& urls);
  // Copies local files into a folder of the sync folder (the application object's copy).
  using CopyIntoSync = std::function<void(const QList<QString>& sources, const QString& target)>;
  void setCopyIntoSync(CopyIntoSync copy) { _copyIntoSync = std::move(copy); }
  Q_INVOKABLE void resort();
  // The folder a drop on `index` goes into (relative text; empty for the root).
  QString dropTarget(int index) const;

 Q_SIGNALS:
  void selectedIndexChanged(int value);
  void sortByChanged(QString value);
  void pathChanged(QStringList value);
  void displaypathChanged(QStringList value);
  void filterChanged(QString value);
  void settingsChanged(pv::ui::PVSettingsViewModel* settings);
  void syncProgressTextChanged(QString text);
  void syncTimeTextChanged(QString text);
  void syncStateChanged(pv::ui::PVUIWidgetModel::SyncState syncState);
  void busyCountChanged(int count);

  // Requests of the window.
  void fileSelected(int index);
  void fileRightClicked(int index, double x, double y);
  void fileViewNativeClicked(int index);
  void fileShareClicked(int index);
  void fileDownloadClicked(int index);
  void headerClicked(QString fieldId);
  void breadCrumbClicked(int index);
  void openSettingsClicked();
  void windowClosing();

 private:
  PVGenericListModel* _list = nullptr;         // Qt child
  FileSortFilterProxyModel* _proxy = nullptr;  // Qt child
  ov::fs::OVPath _path;
  ov::fs::OVPath _displayPath;
  QString _sortBy = QStringLiteral("filename+");
  QString _filter;
  int _selectedIndex = 0;
  PVSettingsViewModel* _settings = nullptr;  // owned
  QString _syncProgressText;
  QString _syncTimeText;
  PVUIWidgetModel::SyncState _syncState = PVUIWidgetModel::Uninitialized;
  int _busyCount = 0;
  CopyIntoSync _copyIntoSync;
};

}  // namespace ui
}  // namespace pv
