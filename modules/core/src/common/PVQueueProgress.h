#pragma once

#include <cstdint>

namespace pv {

// The progress of one queue as the listener's onProgressChanged receives it, one
// record for the uploads (output queue) and one for the downloads (input queue).
struct PVQueueProgress {
  // Estimated seconds until the queue is done: the pending amount divided by `speed`
  // (0 when `speed` is not positive) plus the number of queued commands.
  int64_t remainingSeconds = 0;
  // Content transfers still pending.
  int32_t count = 0;
  // The module's transfer speed for this direction, in KiB per second.
  double speed = 0.0;
  // The pending transfer amount in KiB.
  double amount = 0.0;
  // What runs has moved nothing for a good while (a server that stopped answering): the
  // queue waits, and `remainingSeconds` tells nothing.
  bool stalled = false;
};

// The engine's name for the same record.
using PVProgressFigures = PVQueueProgress;

}  // namespace pv
