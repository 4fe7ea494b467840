/*
 * Shows QObjects as rows by reading and writing their properties through Qt's meta-object system.
 * The role table comes from the prototype, or from the first object added, and stays in place when
 * the rows are cleared. Row changes sit between the begin and end calls that views rely on, with
 * countChanged after them. The rows' own notify signals are not connected, so a value changed
 * directly on an object is not announced, while setData announces what it writes.
 */
#include "models/PVGenericListModel.h"

#include <QMetaProperty>
#include <QThread>

namespace pv {
namespace ui {

PVGenericListModel::PVGenericListModel(const QMetaObject* prototype, QObject* parent)
    : QAbstractListModel(parent) {
  setPrototype(prototype);
}

// Call it once per object and copy the holder: holders from separate calls count separately, so
// the first group to run out deletes the object under the other.
PVGenericListModel::Holder PVGenericListModel::share(QObject* object) {
  if (!object) return {};
  QPointer<QObject> guard(object);
  return Holder(object, [guard](QObject*) {
    if (!guard) return;
    if (guard->thread() == QThread::currentThread()) {
      delete guard.data();
    } else {
      guard->deleteLater();
    }
  });
}

void PVGenericListModel::setPrototype(const QMetaObject* prototype) {
  _prototype = prototype;
  _roles.clear();
  if (!prototype) return;
  for (int i = 0; i < prototype->propertyCount(); ++i) {
    // QObject's objectName is property 0 and gets role 256, so properties added by derived classes
    // start at 257.
    _roles.insert(Qt::UserRole + i, QByteArray(prototype->property(i).name()));
  }
}

int PVGenericListModel::role(const QByteArray& name) const {
  // Several inherited properties may share a name; the lowest role wins, so that the
  // answer does not depend on the hash's order.
  int found = 0;
  for (auto it = _roles.cbegin(); it != _roles.cend(); ++it) {
    if (it.value() == name && (found == 0 || it.key() < found)) found = it.key();
  }
  return found;
}

int PVGenericListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_items.size());
}

QVariant PVGenericListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= _items.size()) {
    return {};
  }
  const auto name = _roles.constFind(role);
  if (name == _roles.cend()) return {};
  QObject* item = _items.at(index.row()).object;
  if (!item) return {};
  // Looked up by name in the row's own class: rows may differ in type, and the prototype's index
  // could then mean another property.
  const int property = item->metaObject()->indexOfProperty(name.value().constData());
  if (property < 0) return {};
  return item->metaObject()->property(property).read(item);
}

bool PVGenericListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= _items.size()) return false;
  const auto name = _roles.constFind(role);
  if (name == _roles.cend()) return false;
  QObject* item = _items.at(index.row()).object;
  if (!item) return false;
  const int property = item->metaObject()->indexOfProperty(name.value().constData());
  // A read-only property or a value that cannot be converted makes the write fail, and no
  // dataChanged is sent.
  if (property < 0 || !item->metaObject()->property(property).write(item, value)) return false;
  Q_EMIT dataChanged(index, index, {role});
  return true;
}

QObject* PVGenericListModel::get(int row) const {
  return row >= 0 && row < _items.size() ? _items.at(row).object.data() : nullptr;
}

QVariant PVGenericListModel::get(int idx, const QString& property) const {
  // A bad row gives an invalid index and an unknown name gives role 0, which is not in the table;
  // data answers both with an invalid QVariant.
  return data(index(idx, 0), role(property.toLocal8Bit()));
}

PVGenericListModel::Row PVGenericListModel::makeRow(Holder item) const {
  Row row;
  // Read before the move, which leaves `item` empty.
  row.object = item.get();
  row.holder = std::move(item);
  return row;
}

void PVGenericListModel::append(QObject* item) {
  if (!item) return;
  if (!_prototype) setPrototype(item->metaObject());
  const int row = int(_items.size());
  beginInsertRows(QModelIndex(), row, row);
  _items.append(Row{QPointer<QObject>(item), Holder()});
  endInsertRows();
  Q_EMIT countChanged(rowCount());
}

void PVGenericListModel::append(Holder item) {
  if (!item) return;
  insertAt(int(_items.size()), std::move(item));
}

void PVGenericListModel::insertAt(int row, Holder item) {
  // With 3 rows, 0 to 3 are accepted, 3 meaning the end.
  if (!item || row < 0 || row > _items.size()) return;
  if (!_prototype) setPrototype(item->metaObject());
  beginInsertRows(QModelIndex(), row, row);
  _items.insert(row, makeRow(std::move(item)));
  endInsertRows();
  Q_EMIT countChanged(rowCount());
}

bool PVGenericListModel::removeAt(int row) {
  if (row < 0 || row >= _items.size()) return false;
  beginRemoveRows(QModelIndex(), row, row);
  // Kept until the function returns, so a last reference goes only after views have let go of the
  // row.
  const Row removed = _items.takeAt(row);
  endRemoveRows();
  Q_EMIT countChanged(rowCount());
  return true;
}

void PVGenericListModel::clear() {
  beginResetModel();
  const QList<Row> dropped = std::move(_items);
  // A moved-from list has no guaranteed content, so it is emptied explicitly.
  _items.clear();
  endResetModel();
  Q_EMIT countChanged(0);
}

void PVGenericListModel::setItems(const QList<Holder>& items) {
  if (items.isEmpty()) return;
  beginResetModel();
  const QList<Row> dropped = std::move(_items);
  _items.clear();
  for (const Holder& item : items) {
    // Null holders are skipped, so the count can end up below items.size().
    if (!item) continue;
    if (!_prototype) setPrototype(item->metaObject());
    _items.append(makeRow(item));
  }
  endResetModel();
  Q_EMIT countChanged(rowCount());
}

int PVGenericListModel::findIndex(const std::function<bool(QObject*)>& predicate) const {
  for (int i = 0; i < _items.size(); ++i) {
    QObject* object = _items.at(i).object;
    if (object && predicate(object)) return i;
  }
  return -1;
}

PVGenericListModel::Holder PVGenericListModel::holderAt(int row) const {
  return row >= 0 && row < _items.size() ? _items.at(row).holder : Holder();
}

QList<QObject*> PVGenericListModel::objects() const {
  QList<QObject*> out;
  // Deleted objects stay as null entries, so positions match row numbers.
  for (const Row& row : _items) out.append(row.object.data());
  return out;
}

}  // namespace ui
}  // namespace pv
