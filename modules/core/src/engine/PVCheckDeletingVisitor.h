#pragma once

#include <string>

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVTreeNode.h"

namespace pv {

class PVContextInstance;

// Keeps system folders from being deleted on the server: a folder deleted locally while
// present on the server that is the account root, one of its ancestors or the user's
// default folder is deleted locally only (an ignore rule for it, remote state 0 in the
// tree). Below any locally deleted folder nothing is walked in this pass.
class OV_API PVCheckDeletingVisitor : public ov::OVTreeVisitor<PVFile> {
 public:
  PVCheckDeletingVisitor(std::string defaultDirectory, ov::OVAutoPtr<PVContextInstance> context);
  void visit(ov::OVTreeNode<PVFile>& node) override;

 private:
  std::string defaultDirectory;
  ov::OVAutoPtr<PVContextInstance> context;
};

}  // namespace pv
