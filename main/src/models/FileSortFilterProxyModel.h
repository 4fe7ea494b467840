#pragma once

#include <QSortFilterProxyModel>

namespace pv {
namespace ui {

class PVUIMainWindowModel;

// The main window's view of its file list: folders first and ".." first among them in
// both directions, then the sort role's order ("filename" by case folding, "lastSynced"
// and "fileSize" by their full 64-bit difference), reversed when the view model's sortBy
// ends with "-". The search keeps rows whose "filename" contains the filter text, and
// always the ".." row. The proxy is always sorted on column 0 ascending: the direction
// lives in lessThan only. GUI thread.
class FileSortFilterProxyModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit FileSortFilterProxyModel(PVUIMainWindowModel* viewModel);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  PVUIMainWindowModel* _viewModel;  // the parent
};

}  // namespace ui
}  // namespace pv
