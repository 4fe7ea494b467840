#include "models/PVGenericListModel.h"

#include <QMetaProperty>

namespace pv {
namespace ui {

PVGenericListModel::PVGenericListModel(const QMetaObject* prototype, QObject* parent)
    : QAbstractListModel(parent) {
  setPrototype(prototype);
}

void PVGenericListModel::setPrototype(const QMetaObject* prototype) {
  _prototype = prototype;
  _roles.clear();
  if (!prototype) return;
  for (int i = 0; i < prototype->propertyCount(); ++i) {
    _roles.insert(Qt::UserRole + i, QByteArray(prototype->property(i).name()));
  }
}

int PVGenericListModel::role(const QByteArray& name) const { return _roles.key(name, 0); }

int PVGenericListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_items.size());
}

QVariant PVGenericListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _items.size() || !_prototype) return {};
  QObject* item = _items.at(index.row());
  if (!item) return {};
  const int property = role - Qt::UserRole;
  if (property < 0 || property >= item->metaObject()->propertyCount()) return {};
  return item->metaObject()->property(property).read(item);
}

bool PVGenericListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= _items.size()) return false;
  QObject* item = _items.at(index.row());
  const int property = role - Qt::UserRole;
  if (!item || property < 0 || property >= item->metaObject()->propertyCount()) return false;
  if (!item->metaObject()->property(property).write(item, value)) return false;
  Q_EMIT dataChanged(index, index, {role});
  return true;
}

QObject* PVGenericListModel::get(int row) const {
  return row >= 0 && row < _items.size() ? _items.at(row).data() : nullptr;
}

void PVGenericListModel::append(QObject* item) {
  if (!item) return;
  if (!_prototype) setPrototype(item->metaObject());
  const int row = int(_items.size());
  beginInsertRows(QModelIndex(), row, row);
  _items.append(item);
  endInsertRows();
  Q_EMIT countChanged();
}

void PVGenericListModel::clear() {
  if (_items.isEmpty()) return;
  beginResetModel();
  _items.clear();
  endResetModel();
  Q_EMIT countChanged();
}

}  // namespace ui
}  // namespace pv
