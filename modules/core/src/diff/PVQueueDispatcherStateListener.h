#pragma once

#include <cstdint>

#include "runtime/base/OVRef.h"

namespace pv {

// What a queue dispatcher tells about the life of each command, and the progress
// figures read back from it. The dispatcher calls the first five operations; the
// context instance and the diff pool use the rest. `CommandPtr` is the dispatcher's
// command pointer type, passed by constant reference.
//
// Implementations are called from several threads at once (the pushing thread, the
// dispatcher's worker, the thread a command reports progress from, the readers) and
// guard themselves.
template <class CommandPtr>
class PVQueueDispatcherStateListener : public ov::OVRef {
 public:
  ~PVQueueDispatcherStateListener() override = default;

  // Before the command enters the queue (on the pushing thread).
  virtual void commandQueued(const CommandPtr& command) = 0;
  // Before the worker executes it.
  virtual void commandStarted(const CommandPtr& command) = 0;
  // The share of the command's size moved so far, from 0 up to just below 1.
  virtual void commandProgress(const CommandPtr& command, double fraction) = 0;
  // The command returned, or was canceled (it then stays queued and runs again).
  virtual void commandFinished(const CommandPtr& command) = 0;
  // The command failed and left the queue.
  virtual void commandFailed(const CommandPtr& command) = 0;

  virtual int64_t remainingSeconds() = 0;
  virtual int32_t pendingTransfers() = 0;
  virtual double remainingKiB() = 0;
  virtual double totalKiB() = 0;
  virtual void resetTotal() = 0;
  virtual double processedKiB() = 0;
  // Commands run and none of them has moved anything for a good while: the other side
  // takes or gives nothing (a server that stopped answering). A time left means nothing
  // then. False while nothing runs.
  virtual bool stalled() { return false; }

  // The command left the queue without running to its end: dropped by a clear or a
  // stop, refused by a closed queue right after commandQueued, or refused by the
  // server for access rights. The executing command may still report its end later.
  virtual void commandDropped(const CommandPtr& /*command*/) {}
};

}  // namespace pv
