#pragma once

#include "modules/core/src/engine/PVWalkRecord.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVTreeNode.h"

namespace pv {

// Orders the two entries of a name whose letter case alone changed: among the children
// of a node, a pair whose names are equal once upper-cased, one gone and one new on the
// same side, gets the older `modified` text on the entry that went away, so that the
// walk hands on the deletion before the creation. Folders (children with children of
// their own) are paired among themselves, other children among themselves. Changes the
// tree's records only.
class OV_API PVCheckCaseRenameVisitor : public ov::OVTreeVisitor<PVWalkRecord> {
 public:
  void visit(ov::OVTreeNode<PVWalkRecord>& node) override;
};

}  // namespace pv
