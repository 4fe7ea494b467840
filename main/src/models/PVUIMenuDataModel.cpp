/*
 * Builds the menu rows and carries a click to its action: onTriggered finds the entry by row, the
 * entry emits triggered, and the lambda connected in addAction runs.
 */
#include "models/PVUIMenuDataModel.h"

#include <utility>

#include "models/PVMenuItemModel.h"

namespace pv {
namespace ui {

PVUIMenuDataModel::PVUIMenuDataModel(QObject* parent)
    : PVGenericListModel(&PVMenuItemModel::staticMetaObject, parent) {}

void PVUIMenuDataModel::appendEntry(PVMenuItemModel* entry) { append(share(entry)); }

void PVUIMenuDataModel::appendSeparator() { appendEntry(PVMenuItemModel::separator()); }

PVMenuItemModel* PVUIMenuDataModel::addAction(const QString& text, std::function<void()> action) {
  auto* entry = new PVMenuItemModel(text);
  // The entry is both sender and context, so the connection and the stored action go away with it.
  // An empty action is allowed and does nothing.
  connect(entry, &PVMenuItemModel::triggered, entry,
          [action = std::move(action)](PVMenuItemModel*) {
            if (action) action();
          });
  appendEntry(entry);
  return entry;
}

PVMenuItemModel* PVUIMenuDataModel::entryAt(int row) const {
  return qobject_cast<PVMenuItemModel*>(get(row));
}

void PVUIMenuDataModel::setEntryText(int row, const QString& text) {
  // Out of range there is no valid index to announce.
  if (row < 0 || row >= rowCount()) return;
  if (PVMenuItemModel* entry = entryAt(row)) entry->setText(text);
  const QModelIndex changed = index(row, 0);
  Q_EMIT dataChanged(changed, changed, {role("text")});
}

void PVUIMenuDataModel::onTriggered(int index) {
  if (PVMenuItemModel* entry = entryAt(index)) Q_EMIT entry->triggered(entry);
}

}  // namespace ui
}  // namespace pv
