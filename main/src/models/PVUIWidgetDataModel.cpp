/*
 * Feeds the recent-files list from two sources: pages of files, which setFiles and appendFiles
 * turn into finished items, and single reported items, which upsertItem puts at the top. A later
 * report finds its row again through indexOf, by filePath. Changes to the rows run between the
 * matching begin and end calls of the Qt model, which views need to keep their row numbers right.
 * Where countChanged is sent, it comes after the end call.
 */
#include "models/PVUIWidgetDataModel.h"

#include <QDir>
#include <QFileInfo>

#include "modules/core/src/common/PVFile.h"

namespace pv {
namespace ui {

namespace {

// filePath uses "\" between names; QFileInfo splits at "/".
QString slashed(const QString& path) {
  QString out = path;
  out.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return out;
}

}  // namespace

PVUIWidgetDataModel::PVUIWidgetDataModel(QObject* parent) : QAbstractListModel(parent) {
  _roles.insert(FilenameRole, "filename");
  _roles.insert(FileTypeUrlRole, "fileTypeUrl");
  _roles.insert(ModifiedBeforeRole, "modifiedBefore");
  _roles.insert(SyncPercentRole, "syncPercent");
  _roles.insert(ParentRole, "parent");
  _roles.insert(SystemIconUrlRole, "systemIconUrl");
  _rows.reserve(16);
}

int PVUIWidgetDataModel::rowCount(const QModelIndex&) const { return int(_rows.size()); }

QString PVUIWidgetDataModel::filenameOf(const PVDataModelItem& item) {
  const QFileInfo info(slashed(item.filePath()));
  // A folder's path ends in a separator, which would leave fileName() empty. "A\B\" becomes
  // "A/B/", its dir() is "A/B", and dirName() gives "B".
  if (item.isDirectory()) return info.dir().dirName();
  return info.fileName();
}

QString PVUIWidgetDataModel::parentOf(const PVDataModelItem& item) {
  // A file at the top of the sync folder has no folder to show (QDir would say ".").
  const QString path = QFileInfo(slashed(item.filePath())).dir().path();
  return path == QLatin1String(".") ? QString() : path;
}

QVariant PVUIWidgetDataModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size()) return {};
  const PVDataModelItem* item = _rows.at(index.row()).get();
  if (!item) return {};
  switch (role) {
    case FilenameRole:
      return filenameOf(*item);
    case FileTypeUrlRole:
      return item->fileTypeUrl();
    case ModifiedBeforeRole:
      return item->modifiedBefore();
    case SyncPercentRole:
      return double(item->syncPercent());
    case ParentRole:
      return parentOf(*item);
    case SystemIconUrlRole:
      return item->systemIconUrl();
    default:
      return {};
  }
}

void PVUIWidgetDataModel::setFilterText(const QString& text) {
  if (_filterText == text) return;
  _filterText = text;
  Q_EMIT filterTextChanged();
}

PVUIWidgetDataModel::model_type_managed PVUIWidgetDataModel::makeItem(const pv::PVFile& file) {
  return model_type_managed(
      new PVDataModelItem(file, true, 1.0, PVDataModelItem::PVSyncStateSynced));
}

void PVUIWidgetDataModel::setFiles(std::vector<pv::PVFile>& files) {
  beginResetModel();
  _rows.clear();
  endResetModel();
  // Insert ranges include their last row: three files are rows 0 to 2. For no files the last row
  // would be -1, so the insert is skipped.
  if (!files.empty()) {
    beginInsertRows(QModelIndex(), 0, int(files.size()) - 1);
    for (const pv::PVFile& file : files) _rows.append(makeItem(file));
    endInsertRows();
  }
  Q_EMIT countChanged(count());
  files.clear();
}

void PVUIWidgetDataModel::appendFiles(const std::vector<pv::PVFile>& files) {
  if (files.empty()) return;
  const int first = count();
  // With 15 rows listed, a page of 10 becomes rows 15 to 24.
  beginInsertRows(QModelIndex(), first, first + int(files.size()) - 1);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const pv::PVFile& file : files) _rows.append(makeItem(file));
  }
  // Announced after the lock is released: the mutex is not recursive, so a handler that appended
  // again would otherwise block on it.
  endInsertRows();
  Q_EMIT countChanged(count());
}

int PVUIWidgetDataModel::indexOf(const model_type_managed& item) const {
  // A null item counts as not listed, which also makes removeItem and setItemProgress ignore it.
  if (!item) return -1;
  const QString path = item->filePath();
  for (int i = 0; i < _rows.size(); ++i) {
    if (_rows.at(i) && _rows.at(i)->filePath() == path) return i;
  }
  return -1;
}

PVUIWidgetDataModel::model_type_managed PVUIWidgetDataModel::itemAt(int row) const {
  return row >= 0 && row < _rows.size() ? _rows.at(row) : model_type_managed();
}

void PVUIWidgetDataModel::upsertItem(const model_type_managed& item) {
  if (!item) return;
  const int row = indexOf(item);
  bool grew = false;
  if (row >= 0) {
    // The old holder is dropped and the reported one goes in at the top, so the row follows the
    // reported object even if another object with the same path was listed.
    beginRemoveRows(QModelIndex(), row, row);
    _rows.removeAt(row);
    endRemoveRows();
  } else if (_rows.size() >= kMaxReported) {
    // One row goes for the one that comes, so a list paged to 30 rows stays at 30.
    const int last = int(_rows.size()) - 1;
    beginRemoveRows(QModelIndex(), last, last);
    _rows.removeAt(last);
    endRemoveRows();
  } else {
    grew = true;
  }
  beginInsertRows(QModelIndex(), 0, 0);
  _rows.prepend(item);
  endInsertRows();
  // The count changes only when nothing was removed: 14 rows become 15, but 15 stay 15.
  if (grew) Q_EMIT countChanged(count());
}

void PVUIWidgetDataModel::removeItem(const model_type_managed& item) {
  const int row = indexOf(item);
  if (row < 0) return;
  beginRemoveRows(QModelIndex(), row, row);
  _rows.removeAt(row);
  endRemoveRows();
  Q_EMIT countChanged(count());
}

void PVUIWidgetDataModel::setItemProgress(const model_type_managed& item, double percent) {
  const int row = indexOf(item);
  if (row < 0) return;
  _rows.at(row)->setSyncPercent(percent);
  const QModelIndex changed = index(row, 0);
  Q_EMIT dataChanged(changed, changed, {SyncPercentRole});
}

void PVUIWidgetDataModel::refreshModifiedBefore() {
  // An empty list would give a last row of -1 and no valid range.
  if (_rows.isEmpty()) return;
  Q_EMIT dataChanged(index(0, 0), index(count() - 1, 0), {ModifiedBeforeRole});
}

void PVUIWidgetDataModel::clearFiles() {
  beginResetModel();
  _rows.clear();
  endResetModel();
  Q_EMIT countChanged(0);
}

}  // namespace ui
}  // namespace pv
