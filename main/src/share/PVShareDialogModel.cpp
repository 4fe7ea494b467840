/*
 * Stores whether sharing is allowed and signals only when that value changes.
 */
#include "share/PVShareDialogModel.h"

namespace pv {
namespace ui {

void PVShareDialogModel::setSharingAllowed(bool allowed) {
  if (_sharingAllowed == allowed) return;
  _sharingAllowed = allowed;
  Q_EMIT sharingAllowedChanged();
}

}  // namespace ui
}  // namespace pv
