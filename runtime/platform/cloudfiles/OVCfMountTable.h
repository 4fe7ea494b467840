#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ov {
namespace platform {
namespace cloudfiles {

// The mounts of this process's mount namespace as the kernel lists them in
// /proc/self/mountinfo, and a thread that follows that list as it changes.
//
// The kernel marks the open list with POLLPRI | POLLERR whenever a mount comes or goes
// (also a lazy unmount, or an unmount by another process), so a change is seen at once,
// without a timer.
class OVCfMountTable {
 public:
  struct Entry {
    uint64_t id = 0;    // unique while mounted
    std::string point;  // where it is mounted, unescaped
    std::string type;   // "fuse.parvel", "ext4", ...
  };

  // The list now; empty when it cannot be read.
  static std::vector<Entry> read();
  // The id of the FUSE mount on `point` that was mounted last; 0 when there is none.
  static uint64_t fuseMountOn(const std::string& point);
  // Whether the FUSE mount with `id` on `point` is in `entries`.
  static bool holds(const std::vector<Entry>& entries, uint64_t id, const std::string& point);

  // Calls `changed` with the new list on a thread of its own after every change of the
  // list, from now on for the life of the process (the thread is started once; a later
  // call replaces the function). Returns false when the list cannot be followed.
  static bool follow(std::function<void(const std::vector<Entry>&)> changed);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
