/*
 * Holds the window's state and turns file reports and drops into list changes and copy requests.
 * Items live in a source list and the window shows them through a proxy, so row numbers from the
 * window are proxy rows and must be mapped before they reach the list. Reports go through
 * updateItem, which finds a row by filePath and changes it in place, or appends a copy and sorts
 * again. Drops are checked by canDropFiles and handed to a copy function that must be set
 * beforehand.
 */
#include "models/PVUIMainWindowModel.h"

#include <QFileInfo>
#include <cmath>

#include "models/FileSortFilterProxyModel.h"
#include "models/PVDataModelItem.h"
#include "models/PVGenericListModel.h"
#include "models/PVSettingsViewModel.h"
#include "platform/PVRealFiles.h"
#include "runtime/base/OVLog.h"

namespace pv {
namespace ui {

namespace {

QStringList components(const ov::fs::OVPath& path) {
  QStringList out;
  for (const std::string& dir : path.getDirs()) out << QString::fromStdString(dir);
  return out;
}

}  // namespace

PVUIMainWindowModel::PVUIMainWindowModel(QObject* parent) : QObject(parent) {
  _list = new PVGenericListModel(&PVDataModelItem::staticMetaObject, this);
  _proxy = new FileSortFilterProxyModel(this);
  _proxy->setSourceModel(_list);
  _proxy->setFilterRole(_list->role("filename"));
  _proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
  // A dataChanged from updateItem would otherwise be able to move its row at once. Any new order
  // therefore needs an explicit sort call, as in setSortBy and resort.
  _proxy->setDynamicSortFilter(false);
  // The key starts as "filename+", and setSortBy would take the same field as a request to flip it
  // to "filename-"; emptying it first gives ascending order.
  _sortBy.clear();
  setSortBy(QStringLiteral("filename"));
}

PVUIMainWindowModel::~PVUIMainWindowModel() { delete _settings; }

QSortFilterProxyModel* PVUIMainWindowModel::filesModel() const { return _proxy; }

QStringList PVUIMainWindowModel::pathComponents() const { return components(_path); }

QStringList PVUIMainWindowModel::displayPathComponents() const { return components(_displayPath); }

void PVUIMainWindowModel::setSelectedIndex(int index) {
  if (_selectedIndex == index) return;
  _selectedIndex = index;
  Q_EMIT selectedIndexChanged(_selectedIndex);
}

void PVUIMainWindowModel::setSortBy(const QString& field) {
  QString value;
  // With "filename+" stored, "filename" gives "filename-" and "lastSynced" gives "lastSynced+".
  if (!field.isEmpty() && _sortBy.startsWith(field)) {
    value = field + (_sortBy.endsWith(QLatin1Char('+')) ? QLatin1Char('-') : QLatin1Char('+'));
  } else {
    value = field + QLatin1Char('+');
  }
  // lessThan reads the direction from the stored key.
  _sortBy = value;
  _proxy->setSortRole(_list->role(field.toUtf8()));
  // The order stays ascending for a "-" key too: the comparison already applies the direction, and
  // descending here would reverse it a second time.
  _proxy->sort(0, Qt::AscendingOrder);
  Q_EMIT sortByChanged(_sortBy);
}

void PVUIMainWindowModel::setFilter(const QString& text) {
  if (_filter == text) return;
  _filter = text;
  Q_EMIT filterChanged(_filter);
}

void PVUIMainWindowModel::setSyncProgressText(const QString& text) {
  if (_syncProgressText == text) return;
  _syncProgressText = text;
  Q_EMIT syncProgressTextChanged(_syncProgressText);
}

void PVUIMainWindowModel::setSyncTimeText(const QString& text) {
  if (_syncTimeText == text) return;
  _syncTimeText = text;
  Q_EMIT syncTimeTextChanged(_syncTimeText);
}

void PVUIMainWindowModel::setSyncState(PVUIWidgetModel::SyncState state) {
  if (_syncState == state) return;
  _syncState = state;
  Q_EMIT syncStateChanged(_syncState);
}

void PVUIMainWindowModel::setBusyCount(int count) {
  if (_busyCount == count) return;
  _busyCount = count;
  Q_EMIT busyCountChanged(count);
}

void PVUIMainWindowModel::setSettings(PVSettingsViewModel* settings) {
  // The first non-null pointer is taken over; one passed later is ignored and still belongs to the
  // caller.
  if (_settings || !settings) return;
  _settings = settings;
}

void PVUIMainWindowModel::setPath(const ov::fs::OVPath& path, const ov::fs::OVPath& displayPath) {
  // Only the path text decides, so a new display path for the same path is not stored.
  if (path.toString() == _path.toString()) return;
  _path = path;
  _displayPath = displayPath;
  // Both members are stored before either signal, so a pathChanged handler that reads displayPath
  // already gets the new value.
  Q_EMIT pathChanged(pathComponents());
  Q_EMIT displaypathChanged(displayPathComponents());
}

void PVUIMainWindowModel::bindSyncStatus(PVUIWidgetModel* widget) {
  if (!widget) return;
  // The current values are copied first because the signals report only later changes. Each call
  // adds connections, so call this once per widget.
  setSyncProgressText(widget->syncProgressText());
  setSyncTimeText(widget->syncTimeText());
  setSyncState(widget->syncState());
  connect(widget, &PVUIWidgetModel::syncProgressTextChanged, this,
          &PVUIMainWindowModel::setSyncProgressText);
  connect(widget, &PVUIWidgetModel::syncTimeTextChanged, this,
          &PVUIMainWindowModel::setSyncTimeText);
  connect(widget, &PVUIWidgetModel::syncStateChanged, this, &PVUIMainWindowModel::setSyncState);
}

int PVUIMainWindowModel::rowOf(const QString& filePath) const {
  return _list->findIndex([&filePath](QObject* object) {
    auto* item = qobject_cast<PVDataModelItem*>(object);
    return item && item->filePath() == filePath;
  });
}

PVDataModelItem* PVUIMainWindowModel::itemAtProxyRow(int proxyRow) const {
  if (proxyRow < 0 || proxyRow >= _proxy->rowCount()) return nullptr;
  const QModelIndex source = _proxy->mapToSource(_proxy->index(proxyRow, 0));
  return qobject_cast<PVDataModelItem*>(_list->get(source.row()));
}

void PVUIMainWindowModel::updateItem(const PVDataModelItem* item, bool add) {
  if (!item) return;
  const int row = rowOf(item->filePath());
  if (row >= 0) {
    auto* listed = qobject_cast<PVDataModelItem*>(_list->get(row));
    if (!listed) return;
    const double percent = item->syncPercent();
    // NaN differs from every number, so it is passed on each time; other values only when they
    // differ at float precision.
    if (std::isnan(percent) || listed->syncPercent() != float(percent)) {
      listed->setSyncPercent(percent);
    }
    listed->setLastSynced(item->lastSynced());
    listed->setFileSize(item->fileSize());
    listed->setShareUrl(item->shareUrl());
    listed->setSyncState(item->syncState());
    listed->setOwner(item->owner());
    const QModelIndex changed = _list->index(row, 0);
    Q_EMIT _list->dataChanged(changed, changed,
                              {_list->role("syncPercent"), _list->role("lastSynced"),
                               _list->role("sizeTxt"), _list->role("syncState")});
    return;
  }
  if (!add) return;
  // The list gets its own copy, so the caller keeps `item`. The new row is last in the source list
  // and needs the sort to reach its place.
  _list->append(PVGenericListModel::share(new PVDataModelItem(*item)));
  resort();
}

void PVUIMainWindowModel::deleteItem(const PVDataModelItem* item) {
  if (!item) return;
  _list->removeAt(rowOf(item->filePath()));
}

QString PVUIMainWindowModel::dropTarget(int index) const {
  QString target = QString::fromStdString(_path.toString());
  if (index >= 0) {
    PVDataModelItem* item = itemAtProxyRow(index);
    // A drop on a file row goes into the folder being shown, as does one on the background.
    if (item && item->isDirectory()) target = item->filePath();
  }
  return target;
}

bool PVUIMainWindowModel::canDropFiles(int index, const QList<QUrl>& urls) const {
  bool candidate = false;
  bool hasFiles = false;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    // An item of the sync folder is looked at beside the mount this process serves.
    const QString path = pv::platform::PVRealFiles::canonical(url.toLocalFile());
    if (path.isEmpty()) continue;
    const QFileInfo info(pv::platform::PVRealFiles::real(path));
    if (info.exists()) candidate = true;
    if (info.isFile()) hasFiles = true;
  }
  // One regular file is enough to refuse the whole drop at the root, while a drop of folders alone
  // can pass there.
  if (hasFiles && dropTarget(index).isEmpty()) return false;
  return candidate;
}

void PVUIMainWindowModel::filesDropped(int index, const QList<QUrl>& urls) {
  // Checked again because QML can call this without asking canDropFiles first.
  if (!canDropFiles(index, urls)) return;
  const QString target = dropTarget(index);
  QList<QString> sources;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) sources << url.toLocalFile();
  }
  if (sources.isEmpty()) return;
  if (!_copyIntoSync) {
    OV_LOG_ERROR_LINE("Dropped files without an application object\n");
    return;
  }
  _copyIntoSync(sources, target);
}

void PVUIMainWindowModel::resort() { _proxy->sort(0, Qt::AscendingOrder); }

}  // namespace ui
}  // namespace pv
