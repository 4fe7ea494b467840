#include "modules/core/src/engine/PVWalkVisitor.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace pv {

PVWalkVisitor::PVWalkVisitor(OnRecord onRecord, ChildOrder childOrder)
    : onRecord(std::move(onRecord)), childOrder(std::move(childOrder)) {}

void PVWalkVisitor::visit(Node& node) {
  PVWalkRecord& record = node.value;
  if (!record.isEmpty() &&
      (record.localState != PVFile::ON_UNKNOWN || record.remoteState != PVFile::ON_UNKNOWN)) {
    if (!proceed) return;
    proceed = onRecord(record);
  }
  if (!proceed) return;
  using Child = std::map<std::string, NodePtr>::iterator;
  std::vector<Child> children;
  children.reserve(node.children.size());
  for (auto child = node.children.begin(); child != node.children.end(); ++child) {
    children.push_back(child);
  }
  if (childOrder) {
    std::sort(children.begin(), children.end(),
              [this](const Child& a, const Child& b) { return childOrder(a->second, b->second); });
  }
  for (const Child& child : children) {
    if (!proceed) break;
    child->second->accept(*this);
    // Walked: the subtree is let go of, so that a walk over a large tree does not hold
    // every record beside the commands made of them. Only the records still ahead of
    // the walk, and the path down to them, stay in the tree.
    if (proceed) node.children.erase(child);
  }
}

}  // namespace pv
