#include "modules/core/src/engine/PVCheckCaseRenameVisitor.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/utils/OVString.h"

namespace pv {

namespace {

using Node = ov::OVTreeNode<PVWalkRecord>;

bool isOneOf(int32_t state, int32_t a, int32_t b) { return state == a || state == b; }

// Pairs two children whose names differ only in case: of a deleted and a fresh one,
// the fresh one gets the later modification time.
void pairTwo(Node& node, const std::string& firstName, const std::string& secondName) {
  PVWalkRecord& first = node.children[firstName]->value;
  PVWalkRecord& second = node.children[secondName]->value;
  PVWalkRecord* gone = nullptr;
  PVWalkRecord* fresh = nullptr;
  const int32_t l1 = first.localState, l2 = second.localState;
  const int32_t r1 = first.remoteState, r2 = second.remoteState;
  if (isOneOf(l1, 1, 4) && isOneOf(l2, 1, 4) && l1 != l2) {
    gone = l1 == 4 ? &first : &second;
    fresh = l1 == 4 ? &second : &first;
  } else if (isOneOf(r1, 2, 4) && isOneOf(r2, 2, 4) && r1 != r2) {
    gone = r1 == 4 ? &first : &second;
    fresh = r1 == 4 ? &second : &first;
  } else {
    return;
  }
  if (gone->modified > fresh->modified) std::swap(gone->modified, fresh->modified);
}

// Pairs the children named in `names` (positions i < j, by i then j). Only names
// equal without regard to case pair up, so each name is upper-cased once and the
// pairs are taken within each group of equal names; the groups share no child, so
// the order between groups changes nothing.
void pairUp(Node& node, const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < names.size(); ++i) {
    groups[ov::OVString::toUpper(names[i])].push_back(i);
  }
  for (const auto& group : groups) {
    const std::vector<std::size_t>& positions = group.second;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      for (std::size_t j = i + 1; j < positions.size(); ++j) {
        pairTwo(node, names[positions[i]], names[positions[j]]);
      }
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
