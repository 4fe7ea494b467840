/*
 * Holds the tray's state for the page: plain values with change signals, a list of recent files
 * and a settings menu. PVTrayViewModel owns both list models as child objects and fills the menu
 * by wrapping each action in an entry whose triggered signal runs it. Recent rows are shared items
 * found again by their file path, so a caller may pass a different item object for the same file.
 * Changes to rows sit between the begin and end calls of QAbstractItemModel, which attached views
 * need to stay in step.
 */
#include "tray/PVTrayViewModel.h"

#include <cmath>

#include "modules/core/src/common/PVFile.h"

namespace pv {
namespace ui {

namespace {

// With one kind of slash left, the functions that cut a path need to look for one separator only.
QString slashed(const QString& filePath) {
  QString path = filePath;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return path;
}

// The folder part of a "/" path ("a/b/c" -> "a/b", "c" -> "").
QString folderOf(const QString& path) {
  const int cut = path.lastIndexOf(QLatin1Char('/'));
  return cut < 0 ? QString() : path.left(cut);
}

}  // namespace

// --- Recent files ------------------------------------------------------------------------

PVTrayRecentFilesModel::PVTrayRecentFilesModel(QObject* parent) : QAbstractListModel(parent) {
  _rows.reserve(16);
}

// For a directory the part after the last slash is dropped first: "docs/photos/" becomes
// "docs/photos" and gives "photos". A file "docs/a.txt" gives "a.txt". Without any slash
// lastIndexOf() is -1, so mid(0) keeps the whole name.
QString PVTrayRecentFilesModel::displayName(const QString& filePath, bool isDirectory) {
  const QString path = slashed(filePath);
  const QString name = isDirectory ? folderOf(path) : path;
  return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString PVTrayRecentFilesModel::displayParent(const QString& filePath) {
  return folderOf(slashed(filePath));
}

int PVTrayRecentFilesModel::rowCount(const QModelIndex&) const { return count(); }

QHash<int, QByteArray> PVTrayRecentFilesModel::roleNames() const {
  return {{FileNameRole, "filename"},
          {FileTypeUrlRole, "fileTypeUrl"},
          {ModifiedBeforeRole, "modifiedBefore"},
          {SyncPercentRole, "syncPercent"},
          {ParentRole, "parent"},
          {SystemIconUrlRole, "systemIconUrl"}};
}

QVariant PVTrayRecentFilesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const PVDataModelItemPtr& item = _rows.at(index.row());
  if (!item) return {};
  switch (role) {
    case FileNameRole:
      return displayName(item->filePath(), item->isDirectory());
    case FileTypeUrlRole:
      return item->fileTypeUrl();
    case ModifiedBeforeRole:
      return item->modifiedBefore();
    case SyncPercentRole:
      return double(item->syncPercent());
    case ParentRole:
      return displayParent(item->filePath());
    case SystemIconUrlRole:
      return item->systemIconUrl();
    default:
      return {};
  }
}

void PVTrayRecentFilesModel::setFilterText(const QString& text) {
  if (_filterText == text) return;
  _filterText = text;
  Q_EMIT filterTextChanged();
}

PVDataModelItemPtr PVTrayRecentFilesModel::item(int row) const {
  if (row < 0 || row >= count()) return PVDataModelItemPtr();
  return _rows.at(row);
}

// Gives the first row with the same path, or -1 for a null item or no match. Paths are compared as
// stored, without the slash conversion used for display.
int PVTrayRecentFilesModel::indexOf(const PVDataModelItemPtr& item) const {
  if (!item) return -1;
  for (int row = 0; row < count(); ++row) {
    if (_rows.at(row) && _rows.at(row)->filePath() == item->filePath()) return row;
  }
  return -1;
}

PVDataModelItemPtr PVTrayRecentFilesModel::makeItem(const pv::PVFile& file) {
  return PVDataModelItemPtr(
      new PVDataModelItem(file, true, 1.0, PVDataModelItem::PVSyncStateSynced));
}

// Replaces the list in two steps, a reset to empty and then one insertion, so views briefly see no
// rows. countChanged goes out even if the new count equals the old one.
void PVTrayRecentFilesModel::setFiles(std::vector<pv::PVFile>& files) {
  beginResetModel();
  _rows.clear();
  endResetModel();
  // An empty list must skip the insertion: its last row would be -1, a range that
  // beginInsertRows() does not accept.
  if (!files.empty()) {
    beginInsertRows(QModelIndex(), 0, int(files.size()) - 1);
    for (const pv::PVFile& file : files) _rows.append(makeItem(file));
    endInsertRows();
  }
  files.clear();
  Q_EMIT countChanged(count());
}

// New rows go below the old ones: with 3 rows and 2 files, rows 3 to 4 are announced. Paths
// already listed are not looked for, and the row limit is applied in upsertItem(), not here.
void PVTrayRecentFilesModel::appendFiles(std::vector<pv::PVFile>& files) {
  if (files.empty()) return;
  beginInsertRows(QModelIndex(), count(), count() + int(files.size()) - 1);
  for (const pv::PVFile& file : files) _rows.append(makeItem(file));
  endInsertRows();
  files.clear();
  Q_EMIT countChanged(count());
}

void PVTrayRecentFilesModel::upsertItem(const PVDataModelItemPtr& item) {
  if (!item) return;
  const int row = indexOf(item);
  bool grew = false;
  // The old row is taken out and the given item put in at the top, so the row also takes over the
  // new item's data. One row goes and one comes, so the count is unchanged and `grew` stays false.
  if (row >= 0) {
    beginRemoveRows(QModelIndex(), row, row);
    _rows.removeAt(row);
    endRemoveRows();
  } else if (count() >= kMaxReportedRows) {
    // At the limit the last row makes room for the new one; again the count does not change.
    beginRemoveRows(QModelIndex(), count() - 1, count() - 1);
    _rows.removeLast();
    endRemoveRows();
  } else {
    grew = true;
  }
  beginInsertRows(QModelIndex(), 0, 0);
  _rows.prepend(item);
  endInsertRows();
  if (grew) Q_EMIT countChanged(count());
}

void PVTrayRecentFilesModel::removeItem(const PVDataModelItemPtr& item) {
  const int row = indexOf(item);
  if (row < 0) return;
  beginRemoveRows(QModelIndex(), row, row);
  _rows.removeAt(row);
  endRemoveRows();
  Q_EMIT countChanged(count());
}

void PVTrayRecentFilesModel::setItemProgress(const PVDataModelItemPtr& item, double percent) {
  const int row = indexOf(item);
  if (row < 0) return;
  // The progress is written to the listed item, which need not be the object passed in. Only its
  // percent role is announced, so views need not read the other roles again.
  _rows.at(row)->setSyncPercent(percent);
  const QModelIndex at = index(row);
  Q_EMIT dataChanged(at, at, {SyncPercentRole});
}

void PVTrayRecentFilesModel::refreshModifiedBefore() {
  // Without rows the last index would be index(-1), which is invalid. The texts are not stored
  // here: data() asks the item for them when a view reads the role again.
  if (_rows.isEmpty()) return;
  Q_EMIT dataChanged(index(0), index(count() - 1), {ModifiedBeforeRole});
}

void PVTrayRecentFilesModel::clearFiles() {
  beginResetModel();
  _rows.clear();
  endResetModel();
  Q_EMIT countChanged(0);
}

// --- Menu --------------------------------------------------------------------------------

void PVTrayMenuEntry::setText(const QString& text) {
  if (_text == text) return;
  _text = text;
  Q_EMIT textChanged(_text);
}

void PVTrayMenuEntry::setEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  Q_EMIT enabledChanged();
}

int PVTrayMenuModel::rowCount(const QModelIndex&) const { return count(); }

QHash<int, QByteArray> PVTrayMenuModel::roleNames() const {
  return {{TextRole, "text"}, {EnabledRole, "enabled"}};
}

QVariant PVTrayMenuModel::data(const QModelIndex& index, int role) const {
  PVTrayMenuEntry* row = index.isValid() ? entry(index.row()) : nullptr;
  if (!row) return {};
  if (role == TextRole) return row->text();
  if (role == EnabledRole) return row->enabled();
  return {};
}

// Gives null outside the menu; data(), setEntryText(), onTriggered() and menuText() rely on this
// as their range check.
PVTrayMenuEntry* PVTrayMenuModel::entry(int row) const {
  return row >= 0 && row < count() ? _entries.at(row) : nullptr;
}

void PVTrayMenuModel::clear() {
  beginResetModel();
  // The entries leave the list inside the reset but stay alive until control returns to the event
  // loop, so the copy is needed to reach them afterwards.
  const QList<PVTrayMenuEntry*> gone = _entries;
  _entries.clear();
  endResetModel();
  // Later: a menu entry may be clearing the menu from inside its own action.
  for (PVTrayMenuEntry* entry : gone) entry->deleteLater();
  Q_EMIT countChanged(0);
}

// Takes ownership: the entry becomes a child of the model and lives until clear() or the model's
// end. It must not be null.
void PVTrayMenuModel::append(PVTrayMenuEntry* entry) {
  entry->setParent(this);
  beginInsertRows(QModelIndex(), count(), count());
  _entries.append(entry);
  endInsertRows();
  Q_EMIT countChanged(count());
}

void PVTrayMenuModel::setEntryText(int row, const QString& text) {
  PVTrayMenuEntry* found = entry(row);
  if (!found) return;
  // setText() tells those bound to the entry itself, and only on a real change; the dataChanged
  // below is for views of the model.
  found->setText(text);
  const QModelIndex at = index(row);
  Q_EMIT dataChanged(at, at, {TextRole});
}

void PVTrayMenuModel::onTriggered(int row) {
  // The action runs inside this call through the entry's signal. A separator has no action
  // connected, so its signal does nothing.
  if (PVTrayMenuEntry* found = entry(row)) Q_EMIT found->triggered();
}

// --- View model --------------------------------------------------------------------------

PVTrayViewModel::PVTrayViewModel(QObject* parent)
    : QObject(parent),
      _recent(new PVTrayRecentFilesModel(this)),
      _menu(new PVTrayMenuModel(this)) {}

// Like the setters below, stores the value before it notifies, so a slot that reads the property
// gets the new one. The early return also ends loops in which a binding writes back the value it
// was just given.
void PVTrayViewModel::setSyncState(int state) {
  if (_syncState == state) return;
  _syncState = state;
  Q_EMIT syncStateChanged(_syncState);
}

void PVTrayViewModel::setSyncProgressText(const QString& text) {
  if (_syncProgressText == text) return;
  _syncProgressText = text;
  Q_EMIT syncProgressTextChanged(_syncProgressText);
}

void PVTrayViewModel::setSyncTimeText(const QString& text) {
  if (_syncTimeText == text) return;
  _syncTimeText = text;
  Q_EMIT syncTimeTextChanged(_syncTimeText);
}

void PVTrayViewModel::setSyncProgress(float progress) {
  // Exact comparison; a NaN never equals and so always notifies.
  if (_syncProgress == progress) return;
  _syncProgress = progress;
  Q_EMIT syncProgressChanged(_syncProgress);
}

void PVTrayViewModel::setWidgetPinned(bool pinned) {
  if (_widgetPinned == pinned) return;
  _widgetPinned = pinned;
  Q_EMIT widgetPinnedChanged(_widgetPinned);
}

void PVTrayViewModel::appendMenuEntry(const QString& text, std::function<void()> action) {
  auto* entry = new PVTrayMenuEntry(text, true);
  // An empty function is not connected, since calling it would throw std::bad_function_call. The
  // connection is made before the entry is appended, so views first see an entry that already
  // works. It ends with the entry or this object, whichever goes first.
  if (action) connect(entry, &PVTrayMenuEntry::triggered, this, std::move(action));
  _menu->append(entry);
}

void PVTrayViewModel::appendMenuSeparator() {
  // The text "-" is what marks a separator; the entry is disabled and gets no action.
  _menu->append(new PVTrayMenuEntry(QStringLiteral("-"), false));
}

QString PVTrayViewModel::menuText(int row) const {
  PVTrayMenuEntry* entry = _menu->entry(row);
  return entry ? entry->text() : QString();
}

}  // namespace ui
}  // namespace pv
