#pragma once

#include "modules/core/src/common/commands/PVICommandBase.h"

namespace pv {
namespace cmd {

class PVCMoveFile;
class PVCMovePath;
class PVCDeleteFile;
class PVCUpdateFile;
class PVCCreateFile;
class PVCDeleteDir;
class PVCUpdateDir;
class PVCCreateDir;

// The local-side executor of input-queue commands, implemented by the local module
// (which also derives from ov::OVRef). Called on the input queue's worker thread.
// There is no operation for PVCDeletePath: it only travels to the server.
class OV_API PVILocalCommandVisitor {
 public:
  virtual ~PVILocalCommandVisitor() = default;
  virtual void process(const PVCMoveFile& command) = 0;
  virtual void process(const PVCMovePath& command) = 0;
  virtual void process(const PVCDeleteFile& command) = 0;
  virtual void process(const PVCUpdateFile& command, PVToken token) = 0;
  virtual void process(const PVCCreateFile& command, PVToken token) = 0;
  virtual void process(const PVCDeleteDir& command) = 0;
  virtual void process(const PVCUpdateDir& command) = 0;
  virtual void process(const PVCCreateDir& command) = 0;

  // Batches: the dispatcher's worker may run several consecutive commands between
  // beginBatch and endBatch on its own thread. endBatch commits what the batch wrote to
  // the store, and only once it has returned are the batch's commands reported done:
  // a command is never reported done before its writes are stored. A visitor whose
  // batches() is false is never asked (the default: each command is reported as it
  // returns).
  virtual bool batches() const { return false; }
  virtual void beginBatch() {}
  virtual void endBatch() {}
};

}  // namespace cmd
}  // namespace pv
