#pragma once

#include "modules/core/src/common/commands/PVICommandBase.h"

namespace pv {
namespace cmd {

class PVICommandVisitor;

// A command of the output queue (acting on the server), held by an
// ov::OVAutoPtr<PVICommand>.
class OV_API PVICommand : public PVICommandBase {
 public:
  // Calls the executor's process overload for this command's class. Exceptions of the
  // executor pass through unchanged.
  virtual void accept(PVICommandVisitor* visitor, PVToken token) = 0;

 protected:
  PVICommand() = default;
  PVICommand(const PVICommand& other) = default;
};

}  // namespace cmd
}  // namespace pv
