#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov {
namespace platform {
namespace cloudfiles {

struct OVCfTransfer;

// The first blocks of online-only files that programs only looked at (a file manager
// telling a file's type reads its first bytes and closes it): a fetch that stops because
// every reader left before the file was whole keeps its first block here, by file and
// version, and the next look at the same version of the same file reads it from here
// without a request to the server. However often a file manager looks again (its folder
// reloaded, a change it was told of), a version costs one first block.
//
// A version is the placeholder (device and inode), its record (the server's identity of
// the file, the stamp of the server's version, the time the record was written) and the
// placeholder as it lies on the disk (size and modified time): a new version written
// over it, a new file on a reused inode, an edit, a hydration, each makes the kept block
// unused, and it goes. At most kMaxBytes are kept; the blocks looked at
// least recently go first. Thread-safe.
class OVCfFirstBlocks {
 public:
  struct Version {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<uint8_t> identity;  // the server's identity of the file
    uint64_t size = 0;              // the server's size, as stamped
    int64_t modifiedNs = 0;         // the server's modified time, as stamped
    int64_t stampChangeNs = 0;      // when the record was written
    off_t heldSize = 0;             // the placeholder's size on the disk
    struct timespec held {};        // the placeholder's modified time on the disk
    bool operator==(const Version& other) const;
  };

  static constexpr size_t kMaxBytes = size_t{16} << 20;

  static OVCfFirstBlocks& instance();

  // Keeps the first block of a fetch that stops (called under its mutex): when it
  // received the whole first block, went no further and found the placeholder unchanged.
  void keep(const OVCfTransfer& transfer);
  // A transfer that serves the first block of the placeholder `path` (as OVCfHydration
  // resolves it) from what was kept for its version, counted as one reader; null when
  // nothing is kept for it. A read past the first block starts the file's fetch
  // (OVCfHydration::readFetched).
  std::shared_ptr<OVCfTransfer> serve(const std::string& path);

  // Forgets everything kept (for tests).
  void clear();
  size_t keptBytes() const;

 private:
  struct Block {
    Version version;
    std::shared_ptr<const std::string> bytes;
  };
  void add(const Version& version, std::shared_ptr<const std::string> bytes);

  mutable std::mutex _mutex;
  std::list<Block> _blocks;  // the block looked at most recently first
  size_t _bytes = 0;
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
