/*
 * Picks and orders the rows of a file list for display. Filtering reads the filter role's text
 * through the source model, while sorting fetches the item objects from the list and compares
 * their fields. The direction comes from the view model's text, which this code does not watch, so
 * a change shows only once the rows are sorted again.
 */
#include "models/FileSortFilterProxyModel.h"

#include "models/PVDataModelItem.h"
#include "models/PVGenericListModel.h"
#include "models/PVUIMainWindowModel.h"

namespace pv {
namespace ui {

namespace {

const QString kUp = QStringLiteral("..");

}  // namespace

FileSortFilterProxyModel::FileSortFilterProxyModel(PVUIMainWindowModel* viewModel)
    : QSortFilterProxyModel(viewModel), _viewModel(viewModel) {}

bool FileSortFilterProxyModel::filterAcceptsRow(int sourceRow,
                                                const QModelIndex& sourceParent) const {
  const QRegularExpression expression = filterRegularExpression();
  if (expression.pattern().isEmpty()) return true;
  const QString text = sourceModel()
                           ->data(sourceModel()->index(sourceRow, 0, sourceParent), filterRole())
                           .toString();
  return text.contains(expression) || text == kUp;
}

// Both indexes belong to the source model, so their rows go straight to the list. With another
// kind of source model or row, neither row counts as less.
bool FileSortFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  auto* list = qobject_cast<PVGenericListModel*>(sourceModel());
  if (!list) return false;
  auto* a = qobject_cast<PVDataModelItem*>(list->get(left.row()));
  auto* b = qobject_cast<PVDataModelItem*>(list->get(right.row()));
  if (!a || !b) return false;
  if (a->isDirectory() != b->isDirectory()) return a->isDirectory();
  if (a->isDirectory()) {
    if (a->filename() == kUp) return true;
    if (b->filename() == kUp) return false;
  }
  const QByteArray field = list->roleNames().value(sortRole());
  // A negative value puts left first: sizes 300 and 500 give -200, so true, and a "-" ending turns
  // that into 200, so false. A role not handled here leaves 0, which orders neither row before the
  // other.
  qint64 value = 0;
  if (field == "filename") {
    value = a->filename().compare(b->filename(), Qt::CaseInsensitive);
  } else if (field == "lastSynced") {
    value = a->lastSynced().toMSecsSinceEpoch() - b->lastSynced().toMSecsSinceEpoch();
  } else if (field == "fileSize") {
    value = a->fileSize() - b->fileSize();
  }
  if (_viewModel && _viewModel->sortBy().endsWith(QLatin1Char('-'))) value = -value;
  return value < 0;
}

}  // namespace ui
}  // namespace pv
