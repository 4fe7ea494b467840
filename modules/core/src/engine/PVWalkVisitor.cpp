#include "modules/core/src/engine/PVWalkVisitor.h"

#include <algorithm>
#include <vector>

namespace pv {

PVWalkVisitor::PVWalkVisitor(OnRecord onRecord, ChildOrder childOrder)
    : onRecord(std::move(onRecord)), childOrder(std::move(childOrder)) {}

void PVWalkVisitor::visit(Node& node) {
  PVFile& record = node.value;
  if (!record.path.empty() &&
      (record.localState != PVFile::ON_UNKNOWN || record.remoteState != PVFile::ON_UNKNOWN)) {
    if (!proceed) return;
    proceed = onRecord(record);
  }
  if (!proceed) return;
  std::vector<NodePtr> children;
  children.reserve(node.children.size());
  for (auto& child : node.children) children.push_back(child.second);
  if (childOrder) std::sort(children.begin(), children.end(), childOrder);
  for (NodePtr& child : children) {
    if (!proceed) break;
    child->accept(*this);
  }
}

}  // namespace pv
