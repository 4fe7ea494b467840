#pragma once

#include <functional>
#include <string>

#include "modules/core/src/engine/PVWalkRecord.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVTreeNode.h"

namespace pv {

class PVContextInstance;

// Keeps system folders from being deleted on the server: a folder deleted locally while
// present on the server that is the account root, one of its ancestors or the user's
// default folder is deleted locally only (an ignore rule for it, remote state 0 in the
// tree). Below any other locally deleted folder nothing is walked in this pass, unless
// the server changed something below it (`holdsServerChanges`, given the folder's
// path): then the folder is fetched again (local state 0 in the tree) and what is below
// it is walked, so that the server's changes are not deleted with it.
class OV_API PVCheckDeletingVisitor : public ov::OVTreeVisitor<PVWalkRecord> {
 public:
  using FolderTest = std::function<bool(const std::string& folder)>;

  PVCheckDeletingVisitor(std::string defaultDirectory, ov::OVAutoPtr<PVContextInstance> context,
                         FolderTest holdsServerChanges = FolderTest());
  void visit(ov::OVTreeNode<PVWalkRecord>& node) override;

 private:
  std::string defaultDirectory;
  ov::OVAutoPtr<PVContextInstance> context;
  FolderTest holdsServerChanges;
};

}  // namespace pv
