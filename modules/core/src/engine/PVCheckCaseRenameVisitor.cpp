#include "modules/core/src/engine/PVCheckCaseRenameVisitor.h"

#include <string>
#include <utility>
#include <vector>

#include "runtime/utils/OVString.h"

namespace pv {

namespace {

using Node = ov::OVTreeNode<PVFile>;

bool isOneOf(int32_t state, int32_t a, int32_t b) { return state == a || state == b; }

// Pairs the children named in `names` (positions i < j, by i then j).
void pairUp(Node& node, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (ov::OVString::toUpper(names[i]) != ov::OVString::toUpper(names[j])) continue;
      PVFile& first = node.children[names[i]]->value;
      PVFile& second = node.children[names[j]]->value;
      PVFile* gone = nullptr;
      PVFile* fresh = nullptr;
      const int32_t l1 = first.localState, l2 = second.localState;
      const int32_t r1 = first.remoteState, r2 = second.remoteState;
      if (isOneOf(l1, 1, 4) && isOneOf(l2, 1, 4) && l1 != l2) {
        gone = l1 == 4 ? &first : &second;
        fresh = l1 == 4 ? &second : &first;
      } else if (isOneOf(r1, 2, 4) && isOneOf(r2, 2, 4) && r1 != r2) {
        gone = r1 == 4 ? &first : &second;
        fresh = r1 == 4 ? &second : &first;
      } else {
        continue;
      }
      if (gone->modified > fresh->modified) std::swap(gone->modified, fresh->modified);
    }
  }
}

}  // namespace

void PVCheckCaseRenameVisitor::visit(Node& node) {
  if (node.children.empty()) return;
  std::vector<std::string> folders;
  std::vector<std::string> others;
  for (auto& child : node.children) {
    if (!child.second->children.empty()) {
      child.second->accept(*this);
      folders.push_back(child.first);
    } else {
      others.push_back(child.first);
    }
  }
  pairUp(node, folders);
  pairUp(node, others);
}

}  // namespace pv
