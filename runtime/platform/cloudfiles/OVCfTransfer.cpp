#include "runtime/platform/cloudfiles/OVCfTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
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

bool OVCfTransfer::onlyTransferred(struct stat& st) {
  if (changedLocally) return false;
  if (::fstat(fd.get(), &st) != 0) return false;
  // Until the first byte is written the placeholder may still be empty on the disk.
  const bool sized = static_cast<uint64_t>(st.st_size) == size || (!marked && st.st_size == 0);
  if (!sized || !sameTime(st.st_mtim, written)) {
    OV_LOG(OV_LOG_ERROR, "Hydration of {0} stopped: the file was changed meanwhile\n", path);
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

bool OVCfTransfer::completeTransfer() {
  if (complete) return true;
  const int file = fd.get();
  struct stat st {};
  OVCfEntryRecord entry;
  if (::fstat(file, &st) != 0 || !OVCfEntryAttribute::read(file, entry)) return false;
  if (static_cast<uint64_t>(st.st_size) != size) {
    // Someone cut or grew the file meanwhile: what it holds is not the server's file.
    OV_LOG(OV_LOG_ERROR, "Hydration of {0} stopped: the file changed meanwhile\n", path);
    return false;
  }
  if (::fsync(file) != 0 || !restoreModified(file, modified)) return false;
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

void OVCfTransfer::markFetching() {
  if (marked) return;
  OVCfEntryRecord entry;
  struct stat st {};
  if (OVCfEntryAttribute::read(fd.get(), entry) && ::fstat(fd.get(), &st) == 0) {
    // The file takes its full size (a hole) for the bytes to land at their offsets, and
    // the mark is stamped with that size: a part left by a cut fetch is told by it.
    const bool sized = static_cast<uint64_t>(st.st_size) == size ||
                       (::ftruncate(fd.get(), static_cast<off_t>(size)) == 0 &&
                        restoreModified(fd.get(), modified));
    entry.state |= OVCfEntryRecord::kStateFetching;
    marked = sized && OVCfEntryAttribute::writeStamped(fd.get(), entry);
  }
  if (!marked) OV_LOG(OV_LOG_ERROR, "Cannot mark {0} as being fetched\n", path);
}

void OVCfTransfer::putBack() {
  if (ranges.empty() && !marked) return;
  const int file = fd.get();
  struct stat st {};
  OVCfEntryRecord entry;
  if (!OVCfEntryAttribute::read(file, entry)) return;
  entry.state &= ~OVCfEntryRecord::kStateFetching;
  // Changed by someone else meanwhile: the record keeps its stamp, so the file reads as
  // changed locally, never as a cut fetch.
  if (!onlyTransferred(st)) {
    OVCfEntryAttribute::write(file, entry);
    return;
  }
  if (!dropContent(file, modified)) return;
  entry.setContentAbsent(true);
  OVCfEntryAttribute::writeStamped(file, entry);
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
