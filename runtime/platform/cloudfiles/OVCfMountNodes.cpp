/*
 * Keeps two maps in step under one mutex: from number to entry, and from a parent's number plus a
 * name to the entry's number. Lookups add to both, and removals and renames rewrite the links
 * between them. A path is built on demand by climbing parent numbers, so renaming a folder changes
 * the paths of everything below it without touching those entries. Each open's file details are
 * kept with the entry, to be compared at the next open.
 */
#include "runtime/platform/cloudfiles/OVCfMountNodes.h"

#include <vector>

#include "runtime/platform/cloudfiles/OVCfTime.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// The root's parent is 0, which elsewhere marks a removed name, so path() stops at kRoot before it
// tests the parent.
OVCfMountNodes::OVCfMountNodes() { _nodes[kRoot] = Node{0, std::string(), 1, Content{}}; }

uint64_t OVCfMountNodes::remember(uint64_t parent, const std::string& name) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_nodes.count(parent) == 0) return 0;
  Key key{parent, name};
  auto found = _names.find(key);
  if (found != _names.end()) {
    _nodes[found->second].lookups += 1;
    return found->second;
  }
  const uint64_t node = _next++;
  _nodes[node] = Node{parent, name, 1, Content{}};
  _names.emplace(std::move(key), node);
  return node;
}

void OVCfMountNodes::forget(uint64_t node, uint64_t count) {
  if (node == kRoot) return;
  std::lock_guard<std::mutex> lock(_mutex);
  auto found = _nodes.find(node);
  if (found == _nodes.end()) return;
  Node& entry = found->second;
  // Clamped because the count is unsigned: 3 lookups less 5 gives 0, not a huge number that would
  // keep the entry for good.
  entry.lookups = entry.lookups > count ? entry.lookups - count : 0;
  if (entry.lookups > 0) return;
  if (entry.parent != 0) {
    auto name = _names.find(Key{entry.parent, entry.name});
    if (name != _names.end() && name->second == node) _names.erase(name);
  }
  _nodes.erase(found);
}

bool OVCfMountNodes::path(uint64_t node, std::string& out) const {
  std::vector<const std::string*> names;
  std::lock_guard<std::mutex> lock(_mutex);
  while (node != kRoot) {
    auto found = _nodes.find(node);
    if (found == _nodes.end() || found->second.parent == 0) return false;
    names.push_back(&found->second.name);
    node = found->second.parent;
  }
  // The collected pointers lead into _nodes, so the join must finish under the lock. Names were
  // gathered leaf first: c, b, a becomes "a/b/c".
  out.clear();
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!out.empty()) out += '/';
    out += **name;
  }
  return true;
}

uint64_t OVCfMountNodes::find(const std::string& relative) const {
  std::lock_guard<std::mutex> lock(_mutex);
  uint64_t node = kRoot;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    // Empty parts are skipped, so "/a//b" finds the same entry as "a/b".
    if (end > start) {
      auto found = _names.find(Key{node, relative.substr(start, end - start)});
      if (found == _names.end()) return 0;
      node = found->second;
    }
    start = end + 1;
  }
  return node;
}

// The caller holds _mutex. The entry itself stays until the kernel forgets its number.
void OVCfMountNodes::detach(const Key& key) {
  auto found = _names.find(key);
  if (found == _names.end()) return;
  auto node = _nodes.find(found->second);
  if (node != _nodes.end()) node->second.parent = 0;
  _names.erase(found);
}

void OVCfMountNodes::removed(uint64_t parent, const std::string& name) {
  std::lock_guard<std::mutex> lock(_mutex);
  detach(Key{parent, name});
}

void OVCfMountNodes::renamed(uint64_t parent, const std::string& name, uint64_t newParent,
                             const std::string& newName, bool exchange) {
  std::lock_guard<std::mutex> lock(_mutex);
  const Key from{parent, name};
  const Key to{newParent, newName};
  auto source = _names.find(from);
  const uint64_t moved = source == _names.end() ? 0 : source->second;
  // Erased before the target is looked up, so a rename onto the same name finds no target and does
  // not detach the entry.
  if (source != _names.end()) _names.erase(source);
  uint64_t other = 0;
  auto target = _names.find(to);
  if (target != _names.end()) {
    other = target->second;
    _names.erase(target);
    if (exchange) {
      _nodes[other].parent = parent;
      _nodes[other].name = name;
      _names.emplace(from, other);
    } else {
      _nodes[other].parent = 0;
    }
  }
  if (moved != 0) {
    _nodes[moved].parent = newParent;
    _nodes[moved].name = newName;
    _names.emplace(to, moved);
  }
}

bool OVCfMountNodes::sameContent(uint64_t node, const struct stat& st, bool settled) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto found = _nodes.find(node);
  if (found == _nodes.end()) return false;
  Content& before = found->second.content;
  const bool same = before.settled && S_ISREG(st.st_mode) && before.device == st.st_dev &&
                    before.inode == st.st_ino && before.size == st.st_size &&
                    sameTime(before.modified, st.st_mtim) && sameTime(before.changed, st.st_ctim);
  // Recorded whatever the result, so the next open is compared with this one, and this call's
  // settled counts only then.
  before = Content{settled, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return same;
}

void OVCfMountNodes::servedFrom(uint64_t node, const struct stat& st) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto found = _nodes.find(node);
  if (found == _nodes.end()) return;
  Content& last = found->second.content;
  // An unsettled record makes the next sameContent() false even when every other field matches.
  if (last.device != st.st_dev || last.inode != st.st_ino) last.settled = false;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
