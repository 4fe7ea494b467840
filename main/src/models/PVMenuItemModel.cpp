/*
 * Creates menu entries and relays their trigger; the index, set at construction, is 1 for a
 * captioned entry and -1 otherwise.
 */
#include "models/PVMenuItemModel.h"

namespace pv {
namespace ui {

PVMenuItemModel::PVMenuItemModel(QQuickItem* parent) : QQuickItem(parent) { setEnabled(false); }

PVMenuItemModel::PVMenuItemModel(const QString& text, QQuickItem* parent)
    : QQuickItem(parent), _text(text), _index(1) {
  setEnabled(true);
}

PVMenuItemModel* PVMenuItemModel::separator() {
  auto* entry = new PVMenuItemModel();
  // The index stays -1, which isSeparator also requires, so a captioned entry reading "-" is no
  // separator.
  entry->_text = QStringLiteral("-");
  return entry;
}

void PVMenuItemModel::setText(const QString& text) {
  if (_text == text) return;
  _text = text;
  Q_EMIT textChanged(_text);
}

void PVMenuItemModel::onTriggered() { Q_EMIT triggered(); }

}  // namespace ui
}  // namespace pv
