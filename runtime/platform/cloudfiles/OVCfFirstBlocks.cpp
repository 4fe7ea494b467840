/*
 * Keeps the first blocks of stopped fetches in memory and serves them again while the placeholder
 * is unchanged. A stopping fetch has its block read back from its staged file and filed under a
 * version built from the placeholder's stat and record. A later look builds the version afresh
 * from the disk, and only an equal one gets the block, copied into a memory file inside a new
 * transfer. The mutex covers just the list and its byte count, while file reads and writes happen
 * outside it.
 */
#include "runtime/platform/cloudfiles/OVCfFirstBlocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfTime.h"
#include "runtime/platform/cloudfiles/OVCfTransfer.h"

namespace ov {
namespace platform {
namespace cloudfiles {

bool OVCfFirstBlocks::Version::operator==(const Version& other) const {
  return device == other.device && inode == other.inode && identity == other.identity &&
         size == other.size && modifiedNs == other.modifiedNs &&
         stampChangeNs == other.stampChangeNs && heldSize == other.heldSize &&
         toNs(held) == toNs(other.held);
}

namespace {

// The file's own change time is left out, so a rename or a mode change, which moves nothing else
// here, leaves the version equal.
OVCfFirstBlocks::Version versionOf(const struct stat& st, const OVCfEntryRecord& entry) {
  OVCfFirstBlocks::Version version;
  version.device = st.st_dev;
  version.inode = st.st_ino;
  version.identity = entry.identity;
  version.size = entry.stampSize;
  version.modifiedNs = entry.stampModifiedNs;
  version.stampChangeNs = entry.stampChangeNs;
  version.heldSize = st.st_size;
  version.held = st.st_mtim;
  return version;
}

}  // namespace

OVCfFirstBlocks& OVCfFirstBlocks::instance() {
  static OVCfFirstBlocks blocks;
  return blocks;
}

void OVCfFirstBlocks::keep(const OVCfTransfer& transfer) {
  // Only a first block that is all there, of a placeholder nobody changed meanwhile.
  if (transfer.kept || transfer.goingOn || transfer.marked || transfer.changedLocally ||
      transfer.firstBlock == 0 || transfer.firstBlock >= transfer.size ||
      transfer.received() < transfer.firstBlock || !transfer.staged.valid()) {
    return;
  }
  // The record as the fetch leaves it: unmarked, as when it began.
  OVCfEntryRecord entry;
  struct stat st {};
  // Size and modified time must still be the ones the transfer noted; otherwise its bytes would be
  // filed under a version they were not fetched for.
  if (!transfer.fd.valid() || !OVCfEntryAttribute::read(transfer.fd.get(), entry) ||
      ::fstat(transfer.fd.get(), &st) != 0 || (entry.state & OVCfEntryRecord::kStatePartial) == 0 ||
      (entry.state & OVCfEntryRecord::kStateFetching) != 0 || st.st_size != transfer.heldSize ||
      toNs(st.st_mtim) != toNs(transfer.written)) {
    return;
  }
  auto bytes = std::make_shared<std::string>(static_cast<size_t>(transfer.firstBlock), '\0');
  size_t done = 0;
  while (done < bytes->size()) {
    // Reading at explicit offsets leaves the descriptor's file position alone. A short read goes
    // on from `done`, while an error or an early end of file gives up, so no partly filled block
    // is ever added.
    const ssize_t n = ::pread(transfer.staged.get(), &(*bytes)[done], bytes->size() - done,
                              static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  add(versionOf(st, entry), std::move(bytes));
}

void OVCfFirstBlocks::add(const Version& version, std::shared_ptr<const std::string> bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  for (auto it = _blocks.begin(); it != _blocks.end(); ++it) {
    // One block per file: the one of its latest version.
    if (it->version.device == version.device && it->version.inode == version.inode) {
      _bytes -= it->bytes->size();
      _blocks.erase(it);
      break;
    }
  }
  // The size is counted before the next line moves `bytes` away, after which the pointer is null.
  _bytes += bytes->size();
  _blocks.push_front(Block{version, std::move(bytes)});
  // The limit itself is allowed: with blocks of 4 MiB, the fifth brings the total to 20 MiB and
  // the last in the list goes, leaving 16. A single block above the limit pushes out everything,
  // itself included.
  while (_bytes > kMaxBytes && !_blocks.empty()) {
    _bytes -= _blocks.back().bytes->size();
    _blocks.pop_back();
  }
}

std::shared_ptr<OVCfTransfer> OVCfFirstBlocks::serve(const std::string& path) {
  {
    // A cheap way out before any path or file is touched. The lock is not held over the file work
    // below, so the list may change meanwhile and is searched again afterwards.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_blocks.empty()) return nullptr;
  }
  std::string resolved;
  if (!OVCfRootPaths::resolve(path, resolved)) return nullptr;
  // Stat and record are both read through this one descriptor, so they describe the same file even
  // if the path is renamed or replaced in between. A link as the last component fails to open.
  OVCfFd fd(::open(OVCfRootPaths::real(resolved).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  OVCfEntryRecord entry;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !OVCfEntryAttribute::read(fd.get(), entry)) {
    return nullptr;
  }
  const Version version = versionOf(st, entry);
  // Still online only, as the fetch that kept the block found it.
  const bool unchanged = (entry.state & OVCfEntryRecord::kStatePartial) != 0 &&
                         (entry.state & OVCfEntryRecord::kStateFetching) == 0 &&
                         (OVCfEntryAttribute::stampMatches(st, entry) ||
                          OVCfEntryAttribute::stillEmpty(fd.get(), st, entry));
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _blocks.begin(); it != _blocks.end(); ++it) {
      // The inode picks the candidate and the full version decides. Since `add` leaves one block
      // per file, the search can stop at the first match, and a block that no longer fits is
      // dropped at once.
      if (it->version.device != version.device || it->version.inode != version.inode) continue;
      if (unchanged && it->version == version) {
        // Sharing the pointer under the lock keeps the bytes alive for the copy below, even if
        // another thread evicts the block.
        bytes = it->bytes;
        // Moves the entry to the front without copying it, so eviction from the back reaches it
        // last.
        _blocks.splice(_blocks.begin(), _blocks, it);
      } else {
        _bytes -= it->bytes->size();
        _blocks.erase(it);
      }
      break;
    }
  }
  if (!bytes) return nullptr;
  // The block as a file of its own, which the reads of the transfer take it from.
  OVCfFd staged(::memfd_create("parvel-first-block", MFD_CLOEXEC));
  if (!staged.valid()) return nullptr;
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::pwrite(staged.get(), bytes->data() + done, bytes->size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<size_t>(n);
  }
  auto transfer = std::make_shared<OVCfTransfer>();
  // Makes `keep` turn this transfer away, so a served block is not stored a second time.
  transfer->kept = true;
  transfer->path = resolved;
  transfer->file = {st.st_dev, st.st_ino};
  transfer->size = entry.stampSize;
  transfer->modified = fromNs(entry.stampModifiedNs);
  // Two sizes go along: `size` above comes from the stamp and is what programs see, while this one
  // is what lies on the disk, 0 for an empty placeholder.
  transfer->heldSize = st.st_size;
  transfer->written = st.st_mtim;
  transfer->firstBlock = bytes->size();
  transfer->staged = std::move(staged);
  transfer->keptBytes = bytes;
  transfer->ranges[0] = bytes->size();
  transfer->readers = 1;
  return transfer;
}

// List and count are reset under one lock because eviction relies on `_bytes` being the exact sum
// of the blocks. Transfers already served go on working from their own staged copy.
void OVCfFirstBlocks::clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  _blocks.clear();
  _bytes = 0;
}

size_t OVCfFirstBlocks::keptBytes() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _bytes;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
