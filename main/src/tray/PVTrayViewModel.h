#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "tray/PVITrayViewModel.h"

namespace pv {
namespace ui {

// The recent-files rows of the tray widget: shared file items, newest first. Roles 256..261
// are "filename", "fileTypeUrl", "modifiedBefore", "syncPercent", "parent",
// "systemIconUrl". GUI thread.
class PVTrayRecentFilesModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)

 public:
  enum Role {
    FileNameRole = Qt::UserRole,
    FileTypeUrlRole,
    ModifiedBeforeRole,
    SyncPercentRole,
    ParentRole,
    SystemIconUrlRole,
  };
  // Most rows a report of a new item leaves (paging may have added more).
  static constexpr int kMaxReportedRows = 15;

  explicit PVTrayRecentFilesModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(_rows.size()); }
  QString filterText() const { return _filterText; }
  void setFilterText(const QString& text);

  PVDataModelItemPtr item(int row) const;
  // The first row with the item's filePath (exact comparison); -1 when none.
  int indexOf(const PVDataModelItemPtr& item) const;
  void setFiles(std::vector<pv::PVFile>& files);
  void appendFiles(std::vector<pv::PVFile>& files);
  void upsertItem(const PVDataModelItemPtr& item);
  void removeItem(const PVDataModelItemPtr& item);
  void setItemProgress(const PVDataModelItemPtr& item, double percent);
  void refreshModifiedBefore();
  void clearFiles();

  // The name and folder a row shows, from a record path ("\" or "/" between names, a
  // folder ending in a separator): "a\b\c.txt" gives "c.txt" in "a/b"; "a\b\" gives "b"
  // in "a/b".
  static QString displayName(const QString& filePath, bool isDirectory);
  static QString displayParent(const QString& filePath);

 Q_SIGNALS:
  void countChanged(int count);
  void filterTextChanged();

 private:
  static PVDataModelItemPtr makeItem(const pv::PVFile& file);

  QList<PVDataModelItemPtr> _rows;
  QString _filterText;
};

// One settings-menu entry; `triggered` runs its action.
class PVTrayMenuEntry : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

 public:
  PVTrayMenuEntry(const QString& text, bool enabled, QObject* parent = nullptr)
      : QObject(parent), _text(text), _enabled(enabled) {}
  QString text() const { return _text; }
  void setText(const QString& text);
  bool enabled() const { return _enabled; }
  void setEnabled(bool enabled);

 Q_SIGNALS:
  void textChanged(QString text);
  void enabledChanged();
  void triggered();

 private:
  QString _text;
  bool _enabled;
};

// The settings menu's rows (roles "text" and "enabled"); the page calls onTriggered
// with the chosen row. GUI thread.
class PVTrayMenuModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { TextRole = Qt::UserRole, EnabledRole };

  explicit PVTrayMenuModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return int(_entries.size()); }

  void clear();
  // The entry becomes a Qt child of the model.
  void append(PVTrayMenuEntry* entry);
  void setEntryText(int row, const QString& text);
  PVTrayMenuEntry* entry(int row) const;

 public Q_SLOTS:
  // Emits the row's `triggered`; nothing outside the menu.
  void onTriggered(int row);

 Q_SIGNALS:
  void countChanged(int count);

 private:
  QList<PVTrayMenuEntry*> _entries;
};

// The tray widget's view model: the QML-facing state of the widget page.
class PVTrayViewModel : public QObject, public PVITrayViewModel {
  Q_OBJECT
  Q_PROPERTY(QObject* recentFilesModel READ recentFilesObject CONSTANT)
  Q_PROPERTY(QString syncProgressText READ syncProgressText WRITE setSyncProgressText NOTIFY
                 syncProgressTextChanged)
  Q_PROPERTY(float syncProgress READ syncProgress WRITE setSyncProgress NOTIFY syncProgressChanged)
  Q_PROPERTY(QString syncTimeText READ syncTimeText NOTIFY syncTimeTextChanged)
  Q_PROPERTY(int syncState READ syncState WRITE setSyncState NOTIFY syncStateChanged)
  Q_PROPERTY(QObject* settingsMenuModel READ settingsMenuObject CONSTANT)
  Q_PROPERTY(bool widgetPinned READ widgetPinned WRITE setWidgetPinned NOTIFY widgetPinnedChanged)

 public:
  explicit PVTrayViewModel(QObject* parent = nullptr);

  QObject* qmlObject() override { return this; }
  QObject* recentFilesObject() const { return _recent; }
  QObject* settingsMenuObject() const { return _menu; }
  PVTrayRecentFilesModel* recentFilesModel() const { return _recent; }
  PVTrayMenuModel* settingsMenuModel() const { return _menu; }

  int syncState() const override { return _syncState; }
  void setSyncState(int state) override;
  QString syncProgressText() const override { return _syncProgressText; }
  void setSyncProgressText(const QString& text) override;
  QString syncTimeText() const override { return _syncTimeText; }
  void setSyncTimeText(const QString& text) override;
  float syncProgress() const override { return _syncProgress; }
  void setSyncProgress(float progress) override;
  bool widgetPinned() const override { return _widgetPinned; }
  void setWidgetPinned(bool pinned) override;

  int recentCount() const override { return _recent->count(); }
  QString recentFilterText() const override { return _recent->filterText(); }
  PVDataModelItemPtr recentItem(int row) const override { return _recent->item(row); }
  void setRecentFiles(std::vector<pv::PVFile>& files) override { _recent->setFiles(files); }
  void appendRecentFiles(std::vector<pv::PVFile>& files) override { _recent->appendFiles(files); }
  void upsertRecent(const PVDataModelItemPtr& item) override { _recent->upsertItem(item); }
  void removeRecent(const PVDataModelItemPtr& item) override { _recent->removeItem(item); }
  void setRecentProgress(const PVDataModelItemPtr& item, double percent) override {
    _recent->setItemProgress(item, percent);
  }
  void refreshRecentTimes() override { _recent->refreshModifiedBefore(); }
  void clearRecent() override { _recent->clearFiles(); }

  void clearMenu() override { _menu->clear(); }
  void appendMenuEntry(const QString& text, std::function<void()> action) override;
  void appendMenuSeparator() override;
  void setMenuEntryText(int row, const QString& text) override { _menu->setEntryText(row, text); }
  int menuCount() const override { return _menu->count(); }
  QString menuText(int row) const override;
  void triggerMenu(int row) override { _menu->onTriggered(row); }

 Q_SIGNALS:
  void syncProgressTextChanged(QString text);
  void syncProgressChanged(float progress);
  void syncTimeTextChanged(QString text);
  void syncStateChanged(int syncState);
  void widgetPinnedChanged(bool value);

 private:
  QString _syncProgressText;
  QString _syncTimeText;
  float _syncProgress = 0;
  int _syncState = Uninitialized;
  bool _widgetPinned = false;
  PVTrayRecentFilesModel* _recent;  // Qt child
  PVTrayMenuModel* _menu;           // Qt child
};

}  // namespace ui
}  // namespace pv
