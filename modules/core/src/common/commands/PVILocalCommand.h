#pragma once

#include "modules/core/src/common/commands/PVICommandBase.h"

namespace pv {
namespace cmd {

class PVILocalCommandVisitor;

// A command of the input queue (acting on the local folder), held by an
// ov::OVAutoPtr<PVILocalCommand>.
class OV_API PVILocalCommand : public PVICommandBase {
 public:
  // Calls the executor's process overload for this command's class. Exceptions of the
  // executor pass through unchanged.
  virtual void accept(PVILocalCommandVisitor* visitor, PVToken token) = 0;

 protected:
  PVILocalCommand() = default;
  PVILocalCommand(const PVILocalCommand& other) = default;
};

}  // namespace cmd
}  // namespace pv
