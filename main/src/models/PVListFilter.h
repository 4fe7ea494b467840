#pragma once

#include <QSortFilterProxyModel>
#include <QString>

// The share dialog's user list: the rows of a model of PVSuggestionItem filtered by the
// text typed, plus look-ups over all rows (hidden ones too) by e-mail address.
// The file item sets the source model and the three roles together. GUI thread.
class PVListFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit PVListFilter(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

  // The roles of the source model holding the e-mail address and the display name; -1
  // until set.
  void setRoles(int filterRole, int firstRole, int secondRole);
  int firstRole() const { return _firstRole; }
  int secondRole() const { return _secondRole; }

  // Case-insensitive: the visible rows are those whose filter text contains `string`.
  Q_INVOKABLE void setFilterString(const QString& string);
  // True before any users are known (first role -1); otherwise whether a source row has
  // exactly `email` (case-sensitive) as its address.
  Q_INVOKABLE bool contains(const QString& email) const;
  // The display name of the first source row whose address is exactly `key`; empty
  // when there is none or the roles are not set.
  Q_INVOKABLE QString value(const QString& key) const;

 private:
  int _firstRole = -1;
  int _secondRole = -1;
};
