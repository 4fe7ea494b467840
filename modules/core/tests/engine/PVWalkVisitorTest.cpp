#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/engine/PVWalkVisitor.h"

namespace {

using Node = pv::PVWalkVisitor::Node;

// Adds a changed record under its path ("a\\b\\", "a\\f.txt"), `modified` ordering it
// among its siblings.
void add(Node& root, const std::string& path, const std::string& modified) {
  Node* node = &root;
  std::string name;
  for (char c : path) {
    name.push_back(c);
    if (c == '\\') {
      node = &node->child(name);
      name.clear();
    }
  }
  if (!name.empty()) node = &node->child(name);
  node->value.path = path;
  node->value.modified = modified;
  node->value.localState = pv::PVFile::ON_UNKNOWN;
  node->value.remoteState = pv::PVFile::ON_REMOTE;
}

// The paths of the records still in the tree, parents first, in key order.
void remaining(const Node& node, std::vector<std::string>& out) {
  if (!node.value.path.empty()) out.push_back(node.value.path);
  for (const auto& child : node.children) remaining(*child.second, out);
}

pv::PVWalkVisitor::ChildOrder byModified() {
  return [](pv::PVWalkVisitor::NodePtr a, pv::PVWalkVisitor::NodePtr b) {
    return a->value.modified < b->value.modified;
  };
}

// A tree of two folders, one nested, and files in both.
void fill(Node& root) {
  add(root, "b\\", "1");
  add(root, "b\\x.txt", "3");
  add(root, "b\\c\\", "2");
  add(root, "b\\c\\y.txt", "1");
  add(root, "a\\", "2");
  add(root, "a\\z.txt", "1");
}

}  // namespace

// Every record is handed on once, parents first and siblings in the given order, also
// as the walk takes the tree apart behind it; a walk that went through leaves nothing.
TEST(PVWalkVisitorTest, AWalkHandsEveryRecordOnceInOrderAndLeavesNothingBehind) {
  Node root;
  fill(root);
  std::vector<std::string> handed;
  pv::PVWalkVisitor walk(
      [&handed](pv::PVWalkRecord& record) {
        handed.push_back(record.path);
        return true;
      },
      byModified());
  root.accept(walk);
  EXPECT_EQ(handed, (std::vector<std::string>{"b\\", "b\\c\\", "b\\c\\y.txt", "b\\x.txt", "a\\",
                                              "a\\z.txt"}));
  EXPECT_TRUE(root.children.empty());
}

// A walk stopped on a record keeps that record, the path down to it and every record
// the walk had not reached: a later walk of the same tree finds them.
TEST(PVWalkVisitorTest, AStoppedWalkKeepsWhatItHadNotWalkedThrough) {
  Node root;
  fill(root);
  std::vector<std::string> handed;
  pv::PVWalkVisitor walk(
      [&handed](pv::PVWalkRecord& record) {
        handed.push_back(record.path);
        return record.path != "b\\x.txt";
      },
      byModified());
  root.accept(walk);
  EXPECT_EQ(handed, (std::vector<std::string>{"b\\", "b\\c\\", "b\\c\\y.txt", "b\\x.txt"}));
  std::vector<std::string> left;
  remaining(root, left);
  EXPECT_EQ(left, (std::vector<std::string>{"a\\", "a\\z.txt", "b\\", "b\\x.txt"}));
}
