/*
 * Filters a source model by typed text, while contains and value scan the source itself row by
 * row, so the filter never hides a row from them.
 */
#include "models/PVListFilter.h"

void PVListFilter::setRoles(int filterRole, int firstRole, int secondRole) {
  setFilterRole(filterRole);
  _firstRole = firstRole;
  _secondRole = secondRole;
}

void PVListFilter::setFilterString(const QString& string) {
  setFilterCaseSensitivity(Qt::CaseInsensitive);
  // The text is taken literally, not as a pattern: a dot matches only a dot.
  setFilterFixedString(string);
}

bool PVListFilter::contains(const QString& email) const {
  if (_firstRole == -1) return true;
  const QAbstractItemModel* source = sourceModel();
  if (!source) return false;
  for (int row = 0; row < source->rowCount(); ++row) {
    if (source->index(row, 0).data(_firstRole).toString() == email) return true;
  }
  return false;
}

QString PVListFilter::value(const QString& key) const {
  const QAbstractItemModel* source = sourceModel();
  if (_firstRole == -1 || _secondRole == -1 || !source) return QString();
  for (int row = 0; row < source->rowCount(); ++row) {
    const QModelIndex index = source->index(row, 0);
    if (index.data(_firstRole).toString() == key) return index.data(_secondRole).toString();
  }
  return QString();
}
