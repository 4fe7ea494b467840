#pragma once

#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/commands/PVICommandVisitor.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"

namespace pv {

class PVContextInstance;

// Goes through the commands the server refused for lack of access rights: a refused
// deletion is given up (remote state 4, an ignore rule, the listener told); a refused
// upload's local path is collected for moving into the user's own folder.
class OV_API PVACLRejectedCommandVisitor : public cmd::PVICommandVisitor, public ov::OVRef {
 public:
  explicit PVACLRejectedCommandVisitor(ov::OVAutoPtr<PVContextInstance> context);
  ~PVACLRejectedCommandVisitor() override;

  void process(const cmd::PVCMoveFile& command) override;
  void process(const cmd::PVCMovePath& command) override;
  void process(const cmd::PVCDeletePath& command) override;
  void process(const cmd::PVCDeleteFile& command) override;
  void process(const cmd::PVCUpdateFile& command, cmd::PVToken token) override;
  void process(const cmd::PVCCreateFile& command, cmd::PVToken token) override;
  void process(const cmd::PVCDeleteDir& command) override;
  void process(const cmd::PVCUpdateDir& command) override;
  void process(const cmd::PVCCreateDir& command) override;

  // Local paths (relative to the sync folder) of the refused uploads, in order.
  std::vector<ov::fs::OVPath> rejectedPaths;
  // The records of those uploads, in the same order.
  std::vector<PVFile> rejectedRecords;

 private:
  void ignore(const PVFile& record);
  // Keeps a refused upload for the recovery that follows the queue's run.
  void reject(const PVFile& record);

  ov::OVAutoPtr<PVContextInstance> context;
};

}  // namespace pv
