#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>
#include <memory>

namespace pv {
namespace ui {

// A list model whose rows are QObjects with one role per property of a prototype
// (role 256 + the property's index, inherited properties included, named by the
// property). A role reads the row's property of that name. Without a prototype the
// first appended row's type gives the roles.
//
// Rows come in two kinds:
// - shared rows (append/setItems with a std::shared_ptr): the model shares ownership;
//   the object is deleted when its last holder goes, unless Qt deleted it first. A
//   shared row must not have a Qt parent that outlives it by accident: give none.
// - watched rows (append with a plain pointer): not owned; a row whose object was
//   deleted reads as empty.
// GUI thread only.
class PVGenericListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  using Holder = std::shared_ptr<QObject>;

  explicit PVGenericListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  PVGenericListModel(const QMetaObject* prototype, QObject* parent);

  // A holder for `object` that deletes it with its last reference (on its own thread),
  // or leaves it alone when Qt deleted it already.
  static Holder share(QObject* object);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Invalid for an invalid index, a row out of range, a role without a name or an empty
  // row; otherwise the row's property named by the role.
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QHash<int, QByteArray> roleNames() const override { return _roles; }

  // The role named `name`; 0 when the table has none.
  int role(const QByteArray& name) const;

  // The row's object; null out of range.
  Q_INVOKABLE QObject* get(int row) const;
  // data() of row `idx` with the role named `property` (role 0 when none).
  Q_INVOKABLE QVariant get(int idx, const QString& property) const;
  // Appends one row, announced as an insertion, then countChanged.
  void append(QObject* item);
  void append(Holder item);
  // One reset that drops every row, then countChanged.
  void clear();
  // One reset with `items` in order, then countChanged; an empty list changes nothing.
  void setItems(const QList<Holder>& items);
  // Removes one row (announced); false out of range.
  bool removeAt(int row);
  // Inserts one row at `row` (0..count, announced).
  void insertAt(int row, Holder item);
  // The first row whose object satisfies `predicate`; -1 when none does.
  int findIndex(const std::function<bool(QObject*)>& predicate) const;
  // The row's holder; empty for a watched row or out of range.
  Holder holderAt(int row) const;
  QList<QObject*> objects() const;

 Q_SIGNALS:
  void countChanged(int count);

 private:
  struct Row {
    QPointer<QObject> object;
    Holder holder;
  };
  void setPrototype(const QMetaObject* prototype);
  Row makeRow(Holder item) const;

  const QMetaObject* _prototype = nullptr;
  QHash<int, QByteArray> _roles;
  QList<Row> _items;
};

}  // namespace ui
}  // namespace pv
