#pragma once

#include <functional>

#include "modules/core/src/engine/PVWalkRecord.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/base/OVTreeNode.h"

namespace pv {

// Hands every changed record of the tree to `onRecord`, parents before children and
// siblings in `childOrder` (key order when empty), until `onRecord` returns false. The
// root's empty record and records with both states 0 are not handed on. The walk takes
// the tree apart as it goes: a child whose subtree was walked through is removed from
// its parent (a walk that stopped leaves the rest in place).
class OV_API PVWalkVisitor : public ov::OVTreeVisitor<PVWalkRecord> {
 public:
  using Node = ov::OVTreeNode<PVWalkRecord>;
  using NodePtr = ov::OVSharedPtr<Node>;
  using OnRecord = std::function<bool(PVWalkRecord&)>;
  using ChildOrder = std::function<bool(NodePtr, NodePtr)>;

  PVWalkVisitor(OnRecord onRecord, ChildOrder childOrder);
  void visit(Node& node) override;

  bool proceed = true;

 private:
  OnRecord onRecord;
  ChildOrder childOrder;
};

}  // namespace pv
