/*
 * Forwards to the shared widget model the tray calls that need more than a plain pass-through: a
 * cast between state enums, a list emptied after use, an action handed over by move and a null
 * check.
 */
#include "tray/PVTrayViewModelAdapter.h"

#include <utility>

#include "models/PVMenuItemModel.h"
#include "modules/core/src/common/PVFile.h"

namespace pv {
namespace ui {

PVTrayViewModelAdapter::PVTrayViewModelAdapter(QObject* owner)
    : _model(new PVUIWidgetModel(owner)) {}

void PVTrayViewModelAdapter::setSyncState(int state) {
  // The cast checks nothing, so both SyncState enums must give each state the same number.
  _model->setSyncState(static_cast<PVUIWidgetModel::SyncState>(state));
}

void PVTrayViewModelAdapter::appendRecentFiles(std::vector<pv::PVFile>& files) {
  recent()->appendFiles(files);
  // The caller gets its vector back empty, whatever appendFiles left in it.
  files.clear();
}

void PVTrayViewModelAdapter::appendMenuEntry(const QString& text, std::function<void()> action) {
  menu()->addAction(text, std::move(action));
}

QString PVTrayViewModelAdapter::menuText(int row) const {
  const PVMenuItemModel* entry = menu()->entryAt(row);
  // A row without an entry reads as empty text, so a search by caption passes over it.
  return entry ? entry->text() : QString();
}

}  // namespace ui
}  // namespace pv
