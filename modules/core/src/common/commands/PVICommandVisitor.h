#pragma once

#include "modules/core/src/common/commands/PVICommandBase.h"

namespace pv {
namespace cmd {

class PVCMoveFile;
class PVCMovePath;
class PVCDeletePath;
class PVCDeleteFile;
class PVCUpdateFile;
class PVCCreateFile;
class PVCDeleteDir;
class PVCUpdateDir;
class PVCCreateDir;

// The server-side executor of output-queue commands, implemented by the server module
// (which also derives from ov::OVRef). Called on the output queue's worker thread.
class OV_API PVICommandVisitor {
 public:
  virtual ~PVICommandVisitor() = default;
  virtual void process(const PVCMoveFile& command) = 0;
  virtual void process(const PVCMovePath& command) = 0;
  virtual void process(const PVCDeletePath& command) = 0;
  virtual void process(const PVCDeleteFile& command) = 0;
  virtual void process(const PVCUpdateFile& command, PVToken token) = 0;
  virtual void process(const PVCCreateFile& command, PVToken token) = 0;
  virtual void process(const PVCDeleteDir& command) = 0;
  virtual void process(const PVCUpdateDir& command) = 0;
  virtual void process(const PVCCreateDir& command) = 0;
};

}  // namespace cmd
}  // namespace pv
