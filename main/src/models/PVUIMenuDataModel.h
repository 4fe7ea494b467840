#pragma once

#include <QString>
#include <functional>

#include "models/PVGenericListModel.h"

namespace pv {
namespace ui {

class PVMenuItemModel;

// The tray widget's settings menu: one PVMenuItemModel per row, shared with the model
// (a row lives as long as the model or its holders keep it). Roles are named after the
// entry's properties (inherited ones first), so QML reads "text" and "enabled".
// GUI thread.
class PVUIMenuDataModel : public PVGenericListModel {
  Q_OBJECT

 public:
  explicit PVUIMenuDataModel(QObject* parent = nullptr);

  // `entry` (no Qt parent; the model shares it) becomes the last row.
  void appendEntry(PVMenuItemModel* entry);
  // Appends a new separator row ("-").
  void appendSeparator();
  // Appends an entry with `text` whose `triggered` calls `action`; the new entry.
  PVMenuItemModel* addAction(const QString& text, std::function<void()> action);
  // Sets the text of the entry at `row` (which must exist) and emits dataChanged for
  // that row with the "text" role, whether the text changed or not.
  void setEntryText(int row, const QString& text);
  // The entry at `row`; null out of range or for another kind of row.
  PVMenuItemModel* entryAt(int row) const;

 public Q_SLOTS:
  // The entry at `index` emits `triggered` with itself; nothing out of range.
  void onTriggered(int index);
};

}  // namespace ui
}  // namespace pv
