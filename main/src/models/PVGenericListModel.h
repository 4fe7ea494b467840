#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

namespace pv {
namespace ui {

// A list model whose rows are QObjects with one role per property of a prototype
// (role 256 + the property's index, named by the property). Rows are not owned unless
// they are the model's Qt children; a row that was deleted reads as empty. Without a
// prototype the first appended row's type gives the roles. GUI thread.
class PVGenericListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  explicit PVGenericListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  PVGenericListModel(const QMetaObject* prototype, QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QHash<int, QByteArray> roleNames() const override { return _roles; }

  // The role named `name`; 0 when the table has none.
  int role(const QByteArray& name) const;

  Q_INVOKABLE QObject* get(int row) const;
  void append(QObject* item);
  void clear();
  const QList<QPointer<QObject>>& items() const { return _items; }

 Q_SIGNALS:
  void countChanged();

 private:
  void setPrototype(const QMetaObject* prototype);

  const QMetaObject* _prototype = nullptr;
  QHash<int, QByteArray> _roles;
  QList<QPointer<QObject>> _items;
};

}  // namespace ui
}  // namespace pv
