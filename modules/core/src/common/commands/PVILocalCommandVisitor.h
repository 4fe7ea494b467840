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
};

}  // namespace cmd
}  // namespace pv
