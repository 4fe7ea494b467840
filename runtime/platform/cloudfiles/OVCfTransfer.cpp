#include "runtime/platform/cloudfiles/OVCfTransfer.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/fs/OVShownPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfTime.h"

namespace ov {
namespace platform {
namespace cloudfiles {

bool OVCfTransfer::addRange(uint64_t start, uint64_t end) {
  if (end > start) {
    auto it = ranges.upper_bound(start);
    if (it != ranges.begin()) {
      auto previous = std::prev(it);
      if (previous->second >= start) {
        start = previous->first;
        end = std::max(end, previous->second);
        it = ranges.erase(previous);
      }
    }
    while (it != ranges.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges.erase(it);
    }
    ranges[start] = end;
  }
  if (size == 0) return true;
  auto first = ranges.find(0);
  return first != ranges.end() && first->second >= size;
}

uint64_t OVCfTransfer::received() const {
  auto first = ranges.find(0);
  return first == ranges.end() ? 0 : first->second;
}

void OVCfTransfer::goOn() {
  if (goingOn) return;
  goingOn = true;
  changed.notify_all();
}

namespace {

// The folder of the real file of `path` and its name there.
bool splitReal(const std::string& path, std::string& folder, std::string& name) {
  const std::string real = OVCfRootPaths::real(path);
  const std::string::size_type slash = real.rfind('/');
  if (slash == std::string::npos || slash + 1 == real.size()) return false;
  folder = slash == 0 ? std::string("/") : real.substr(0, slash);
  name = real.substr(slash + 1);
  return true;
}

}  // namespace

bool OVCfTransfer::onlyTransferred(struct stat& st) {
  if (changedLocally) return false;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (st.st_size != heldSize || !sameTime(st.st_mtim, written)) {
    OV_LOG(OV_LOG_ERROR, "Hydration of {0} stopped: the file was changed meanwhile\n",
           ov::platform::fs::shownPath(path));
    changedLocally = true;
    return false;
  }
  return true;
}

bool restoreModified(int fd, const struct timespec& modified) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = modified;
  return ::futimens(fd, times) == 0;
}

bool dropContent(int fd, const struct timespec& modified) {
  return ::ftruncate(fd, 0) == 0 && restoreModified(fd, modified);
}

bool OVCfTransfer::openForWriting() {
  // Through the descriptor's own link, which names the very file it holds (a name
  // elsewhere could be another file by now); checked all the same.
  struct stat held {};
  struct stat reopened {};
  OVCfFd writable(
      ::open(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), O_RDWR | O_CLOEXEC));
  if (!writable.valid() || ::fstat(fd.get(), &held) != 0 ||
      ::fstat(writable.get(), &reopened) != 0 || held.st_dev != reopened.st_dev ||
      held.st_ino != reopened.st_ino) {
    OV_LOG(OV_LOG_ERROR, "Cannot open {0} to put its content in place: {1}\n",
           ov::platform::fs::shownPath(path), std::strerror(errno));
    return false;
  }
  fd = std::move(writable);
  return true;
}

bool OVCfTransfer::completeTransfer() {
  if (complete) return true;
  // An empty file has no data to mark it by.
  if (!staged.valid()) markFetching();
  if (!openForWriting()) return false;
  const int from = staged.get();
  const int file = fd.get();
  struct stat st {};
  struct stat held {};
  OVCfEntryRecord entry;
  if (from < 0 || ::fstat(from, &st) != 0 || !OVCfEntryAttribute::read(file, entry)) return false;
  if (static_cast<uint64_t>(st.st_size) != size) {
    OV_LOG(OV_LOG_ERROR, "Hydration of {0} stopped: the content has another size\n",
           ov::platform::fs::shownPath(path));
    return false;
  }
  // The copy reads the fetched bytes from the page cache; only the placeholder's copy
  // of them has to reach the disk, and its sync below reports what keeps it from that.
  if (!onlyTransferred(held)) return false;
  // The whole content goes into the placeholder itself (its name, inode, mode and
  // attributes stay). While it does, the file is unreadable, its mode kept in the
  // record with the mark: a process cut off meanwhile leaves what the next start
  // gives its mode back and empties again (OVCfRootSweep).
  const mode_t mode = held.st_mode & 07777;
  entry.heldMode = OVCfEntryRecord::kHeld | mode;
  if (!OVCfEntryAttribute::write(file, entry) || ::fchmod(file, 0) != 0) return false;
  bool copied = ::ftruncate(file, static_cast<off_t>(size)) == 0;
  loff_t in = 0;
  loff_t out = 0;
  while (copied && static_cast<uint64_t>(out) < size) {
    const ssize_t n = ::copy_file_range(
        from, &in, file, &out, static_cast<size_t>(std::min<uint64_t>(size - out, 1 << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    copied = n > 0;
  }
  copied = copied && ::fsync(file) == 0 && restoreModified(file, modified);
  staged = OVCfFd();
  if (!copied) {
    OV_LOG(OV_LOG_ERROR, "Cannot put the fetched content of {0} in place: {1}\n",
           ov::platform::fs::shownPath(path), std::strerror(errno));
    dropContent(file, held.st_mtim);
  }
  if (::fchmod(file, mode) != 0) return false;
  entry.heldMode = 0;
  if (!copied) {
    OVCfEntryAttribute::write(file, entry);
    return false;
  }
  entry.state =
      (entry.state & ~(OVCfEntryRecord::kStatePartial | OVCfEntryRecord::kStateFetching)) |
      OVCfEntryRecord::kStateInSync;
  entry.setContentAbsent(false);
  if (!OVCfEntryAttribute::writeStamped(file, entry)) return false;
  complete = true;
  ended = true;
  // The file is let go at once: freeing it up again needs that nobody has it open.
  fd = OVCfFd();
  changed.notify_all();
  return true;
}

bool OVCfTransfer::stage() {
  if (staged.valid()) return true;
  std::string folder;
  std::string name;
  if (splitReal(path, folder, name)) {
    staged = OVCfFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!staged.valid()) {
      OV_LOG(OV_LOG_ERROR, "Cannot make a file to fetch {0} into: {1}\n",
             ov::platform::fs::shownPath(path), std::strerror(errno));
    }
  }
  return staged.valid();
}

void OVCfTransfer::markFetching() {
  if (marked) return;
  stage();
  OVCfEntryRecord entry;
  struct stat st {};
  if (staged.valid() && OVCfEntryAttribute::read(fd.get(), entry) && ::fstat(fd.get(), &st) == 0) {
    // The mark is the layer's own change: an unchanged placeholder stays unchanged.
    const bool unchanged = OVCfEntryAttribute::stampMatches(st, entry);
    entry.state |= OVCfEntryRecord::kStateFetching;
    marked = unchanged ? OVCfEntryAttribute::writeStamped(fd.get(), entry)
                       : OVCfEntryAttribute::write(fd.get(), entry);
  }
  if (!marked)
    OV_LOG(OV_LOG_ERROR, "Cannot mark {0} as being fetched\n", ov::platform::fs::shownPath(path));
}

void OVCfTransfer::putBack() {
  // The fetched part goes with its nameless file.
  staged = OVCfFd();
  if (!marked) return;
  const int file = fd.get();
  struct stat st {};
  OVCfEntryRecord entry;
  if (!OVCfEntryAttribute::read(file, entry)) return;
  entry.state &= ~OVCfEntryRecord::kStateFetching;
  // Changed by someone else meanwhile: the record keeps its stamp, so the file reads as
  // changed locally.
  if (!onlyTransferred(st) || !OVCfEntryAttribute::stampMatches(st, entry)) {
    OVCfEntryAttribute::write(file, entry);
    return;
  }
  OVCfEntryAttribute::writeStamped(file, entry);
}

bool clearCutFetch(int fd) {
  OVCfEntryRecord entry;
  struct stat st {};
  if (!OVCfEntryAttribute::read(fd, entry) || ::fstat(fd, &st) != 0 ||
      (entry.state & OVCfEntryRecord::kStateFetching) == 0) {
    return false;
  }
  entry.state &= ~OVCfEntryRecord::kStateFetching;
  if ((entry.state & OVCfEntryRecord::kStatePartial) == 0) {
    return OVCfEntryAttribute::write(fd, entry);
  }
  // A fetch of an older version wrote into the placeholder itself, after giving it its
  // full size: that part goes, and the file is online-only as before.
  if (st.st_size != 0 && static_cast<uint64_t>(st.st_size) == entry.stampSize) {
    OV_LOG(OV_LOG_INFO, "Discarding the part of a file that a cut fetch left\n");
    return dropContent(fd, fromNs(entry.stampModifiedNs)) &&
           OVCfEntryAttribute::writeStamped(fd, entry);
  }
  return OVCfEntryAttribute::stampMatches(st, entry) ? OVCfEntryAttribute::writeStamped(fd, entry)
                                                     : OVCfEntryAttribute::write(fd, entry);
}

void OVCfTransfer::failTransfer() {
  if (ended) return;
  ended = true;
  changed.notify_all();
  putBack();
  fd = OVCfFd();
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
