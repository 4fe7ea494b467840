/*
 * Holds the wizard's page and mode and owns its settings copy, which has no Qt parent and is
 * therefore deleted explicitly. Setters emit only on a real change.
 */
#include "wizard/PVUILoginViewModel.h"

namespace pv {
namespace ui {

PVUILoginViewModel::PVUILoginViewModel(QObject* parent)
    : QObject(parent), _settings(new PVSettingsViewModel()) {}

PVUILoginViewModel::~PVUILoginViewModel() { delete _settings; }

void PVUILoginViewModel::setVisiblePage(int page) {
  if (_visiblePage == page) return;
  _visiblePage = page;
  Q_EMIT visiblePageChanged(page);
}

void PVUILoginViewModel::setManualSetup(bool manual) {
  if (_manualSetup == manual) return;
  _manualSetup = manual;
  Q_EMIT manualSetupChanged(manual);
}

}  // namespace ui
}  // namespace pv
