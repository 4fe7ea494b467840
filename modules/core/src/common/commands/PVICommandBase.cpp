/*
 * Stores a command's progress slot and forwards progress to it.
 */
#include "modules/core/src/common/commands/PVICommandBase.h"

namespace pv {
namespace cmd {

PVICommandBase::PVICommandBase() = default;

PVICommandBase::PVICommandBase(const PVICommandBase& other) = default;

PVICommandBase::~PVICommandBase() = default;

void PVICommandBase::setSlotProgress(const ProgressSlot& slot) { _slot = slot; }

void PVICommandBase::emitSignalProgress(double progress) const {
  // Calling an empty std::function throws, so progress without a slot is dropped.
  if (_slot) _slot(progress);
}

}  // namespace cmd
}  // namespace pv
