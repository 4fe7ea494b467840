#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ov {
namespace platform {
namespace cloudfiles {

// The entries the kernel holds through a mount, by the number it knows each by, with
// the name each has in its folder. An entry is reached by its path from the root, built
// from these names, so a call about an entry always acts on whatever the real files hold
// at that path now (a file replaced by a rename beside the mount reads as the new one).
// An entry stays while the kernel holds it (each lookup counts; the kernel forgets
// them). Numbers are never given out twice. Thread-safe.
class OVCfMountNodes {
 public:
  static constexpr uint64_t kRoot = 1;  // the root folder; never forgotten

  OVCfMountNodes();
  OVCfMountNodes(const OVCfMountNodes&) = delete;
  OVCfMountNodes& operator=(const OVCfMountNodes&) = delete;

  // The number of `name` in the folder `parent`, counted as looked up once more; a new
  // number when the name has none. 0 when `parent` is unknown.
  uint64_t remember(uint64_t parent, const std::string& name);
  // The kernel let go of `count` lookups of `node`; it goes when none is left.
  void forget(uint64_t node, uint64_t count);

  // The path of `node` from the root ("a/b/c"; "" for the root). False when the node is
  // unknown or its name was removed.
  bool path(uint64_t node, std::string& out) const;
  // The number the kernel knows `relative` ("/a/b", "/" for the root) by; 0 when none.
  uint64_t find(const std::string& relative) const;

  // `name` was removed from `parent`: the entry that had it no longer has a path.
  void removed(uint64_t parent, const std::string& name);
  // `name` of `parent` now is `newName` of `newParent`; an entry that had the new name
  // no longer has a path. With `exchange` the two entries swap names.
  void renamed(uint64_t parent, const std::string& name, uint64_t newParent,
               const std::string& newName, bool exchange);

  // Whether the content the kernel cached of `node` may be kept by an open of the real
  // file `st`: it is the file of the node's previous open (same device and inode), with
  // the same size and modified and changed times, which were `settled` then (older than
  // the file system's time step, so that any write since, through whatever name, gave
  // another changed time). Records `st` and `settled` for the next open.
  bool sameContent(uint64_t node, const struct stat& st, bool settled);
  // Content of `node` was read or written through an open of the real file `st`. One
  // that is not the file of the node's last open (a program that still has the file a
  // rename replaced open) puts that file's content in the kernel's cache of the node:
  // the next open drops it.
  void servedFrom(uint64_t node, const struct stat& st);

 private:
  // What an open of the real file found, to tell whether it changed by the next.
  struct Content {
    bool settled = false;  // false also before the first open
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
  };
  struct Node {
    uint64_t parent = 0;  // 0: the name was removed
    std::string name;
    uint64_t lookups = 0;
    Content content;
  };
  struct Key {
    uint64_t parent;
    std::string name;
    bool operator==(const Key& other) const { return parent == other.parent && name == other.name; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<std::string>()(key.name) ^ (std::hash<uint64_t>()(key.parent) * 31);
    }
  };

  void detach(const Key& key);

  mutable std::mutex _mutex;
  std::unordered_map<uint64_t, Node> _nodes;
  std::unordered_map<Key, uint64_t, KeyHash> _names;
  uint64_t _next = kRoot + 1;
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
