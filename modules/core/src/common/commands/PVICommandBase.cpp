#include "modules/core/src/common/commands/PVICommandBase.h"

namespace pv {
namespace cmd {

PVICommandBase::PVICommandBase() = default;

PVICommandBase::PVICommandBase(const PVICommandBase& other) : ov::OVRef(), _slot(other._slot) {}

PVICommandBase::~PVICommandBase() = default;

void PVICommandBase::setSlotProgress(const ProgressSlot& slot) { _slot = slot; }

void PVICommandBase::emitSignalProgress(double progress) const {
  if (_slot) _slot(progress);
}

}  // namespace cmd
}  // namespace pv
