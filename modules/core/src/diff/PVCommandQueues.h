#pragma once

#include "modules/core/src/common/commands/PVICommand.h"
#include "modules/core/src/common/commands/PVICommandVisitor.h"
#include "modules/core/src/common/commands/PVILocalCommand.h"
#include "modules/core/src/common/commands/PVILocalCommandVisitor.h"
#include "modules/core/src/diff/PVQueueCounter.h"
#include "modules/core/src/diff/PVQueueDispatcherBase.h"
#include "runtime/base/OVAutoPtr.h"

namespace pv {

// The output queue: commands for the server, executed by the server module.
using PVOutputQueue = PVQueueDispatcherBase<ov::OVAutoPtr<cmd::PVICommand>, cmd::PVICommandVisitor>;
// The input queue: commands for the local folder, executed by the local module.
using PVInputQueue =
    PVQueueDispatcherBase<ov::OVAutoPtr<cmd::PVILocalCommand>, cmd::PVILocalCommandVisitor>;

using PVOutputQueueCounter = PVQueueCounter<PVOutputQueue>;
using PVInputQueueCounter = PVQueueCounter<PVInputQueue>;

}  // namespace pv
