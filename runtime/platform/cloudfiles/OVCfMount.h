#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

struct OVCfMountState;

// The front of a connected sync root that other programs go through: a FUSE file
// system mounted over the root folder itself, passing every call through to the real
// files under it, which it reaches through a descriptor of the folder opened before
// mounting. Opening a placeholder whose content is not on the disk to write (or to
// truncate) hydrates it first: the opener waits, and gets EIO when the hydration fails.
// Opening it only to read waits for its first block (OVCfHydration::kFirstBlock); each
// read then waits for its own range, answered from the fetch, which goes on to the end
// of the file once a read asks past the first block, and stops, what it fetched dropped,
// when every reader has closed the file before it is whole (the placeholder gets the
// content only whole). A read gets EIO when the fetch fails.
// Inode numbers, sizes, times, modes and extended attributes are those of the real
// files; listings and attribute reads never hydrate.
//
// The mount is private to the user (no allow_other). Paths from the kernel are
// resolved beneath the root descriptor without following links; the layer's own
// records ("user.parvel.*" attributes) cannot be written through the mount.
//
// While mounted, the runtime's own paths in the folder reach the real files
// (OVNativePath::backing), so its own work neither hydrates nor looks like an edit to
// a watcher of the mount.
class OVCfMount {
 public:
  // Clears a stale mount left on `root` by a process that died (ENOTCONN), opens the
  // folder and mounts over it. Null when FUSE cannot be used (no device, the mount is
  // refused, the folder is already a FUSE mount); `reason` then says why. `alias`, when
  // given, is another name of the folder (through a link) whose paths the runtime uses:
  // they reach the real files as well.
  static std::unique_ptr<OVCfMount> mount(const std::string& root, std::string& reason,
                                          const std::string& alias = std::string());

  // Unmounts (lazily while files are still open through the mount) and stops serving.
  // Files and listings other programs hold open through the mount are not waited for:
  // they go on being served until they are closed, and the mount ends then.
  ~OVCfMount();
  OVCfMount(const OVCfMount&) = delete;
  OVCfMount& operator=(const OVCfMount&) = delete;

  // The device FUSE is reached through; a missing or unusable one means no mount.
  // Default "/dev/fuse".
  static void setDevice(const std::string& device);
  // How long the end of a mount through which nothing is open waits for the kernel to
  // end its connection (a program whose current folder lies inside keeps it) before it
  // leaves the rest to the serving thread. Default one second.
  static void setUnmountPatience(std::chrono::milliseconds patience);
  // How long an opener waits for a hydration. Default 60 seconds.
  static void setFetchTimeout(std::chrono::milliseconds timeout);
  // See OVCloudFilter::setDeletionKeeper.
  static void setDeletionKeeper(OVCloudFilter::DeletionKeeper keeper);
  static std::chrono::milliseconds fetchTimeout();

  // Unmounts a mount on `root` whose serving process is gone (the folder answers
  // ENOTCONN, also when the kernel still answers a stat from its cache); true when one
  // was cleared. A folder this process mounts over is left alone, unlooked at.
  static bool clearStale(const std::string& root);

  const std::string& root() const;

  // The kernel's id of this mount in the mount table (OVCfMountTable); 0 when it was
  // not found there.
  uint64_t mountId() const;
  // Says that the mount is gone from the mount table (another program unmounted it):
  // ending it then unmounts nothing and does not wait for the listings still open.
  void markGone();

  // How many requests the mounts of this process were sent by threads of this process
  // since it started. Each is a thread that never ends if the process is killed while
  // its request is under way: the kernel keeps it waiting for an answer from serving
  // threads that are gone, and that waiting thread keeps the device open, so the
  // connection never ends and the folder hangs. The runtime reaches its own files beside
  // the mount; the first such request is logged with its path and thread. Thread-safe.
  static uint64_t ownRequests();

 private:
  explicit OVCfMount(std::shared_ptr<OVCfMountState> state);
  std::shared_ptr<OVCfMountState> _state;
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
