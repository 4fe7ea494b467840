#pragma once

#include <map>
#include <string>

#include "runtime/base/OVSharedPtr.h"

namespace ov {

template <class T>
class OVTreeNode;

// A walker over a tree of OVTreeNode; it decides itself whether and in which order to
// visit a node's children.
template <class T>
class OVTreeVisitor {
 public:
  virtual void visit(OVTreeNode<T>& node) = 0;
  virtual ~OVTreeVisitor() = default;
};

// What a tree walker can be handed.
template <class T>
class OVTreeVisitable {
 public:
  virtual void accept(OVTreeVisitor<T>& visitor) = 0;
  virtual ~OVTreeVisitable() = default;
};

// One node of a tree: a value and the children keyed by name, in byte order of the
// names. Children are shared (atomic count); a tree belongs to one thread at a time.
template <class T>
class OVTreeNode : public OVTreeVisitable<T> {
 public:
  using Ptr = OVSharedPtr<OVTreeNode<T>>;

  void accept(OVTreeVisitor<T>& visitor) override { visitor.visit(*this); }
  ~OVTreeNode() override = default;

  // The child `name`, created with a default value when missing.
  OVTreeNode& child(const std::string& name) {
    auto found = children.find(name);
    if (found == children.end()) found = children.emplace(name, Ptr(new OVTreeNode<T>())).first;
    return *found->second;
  }

  T value{};
  std::map<std::string, Ptr> children;
};

}  // namespace ov
