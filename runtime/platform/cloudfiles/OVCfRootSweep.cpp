#include "runtime/platform/cloudfiles/OVCfRootSweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCfRegistry.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfTransfer.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

// Deeper folders than this are left alone (a loop of bind mounts, say).
constexpr int kDeepest = 256;
constexpr mode_t kModeBits = 07777;

// Visits a regular file: the folder holding it, its name and what lstat saw; true when
// the file was changed.
using Visit = std::function<bool(int folder, const char* name, const struct stat& st)>;

std::string entryPath(int folder, const char* name) {
  return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

// The record of `name` in `folder`, read without opening the file; errno tells why not.
bool readRecord(int folder, const char* name, OVCfEntryRecord& entry) {
  char record[512];
  const ssize_t length =
      ::lgetxattr(entryPath(folder, name).c_str(), "user.parvel.cf", record, sizeof record);
  if (length <= 0) return false;
  return OVCfEntryRecord::decode(std::string(record, static_cast<size_t>(length)), entry);
}

// Whether a fetch of this process runs for the file `st` describes.
bool fetchRuns(const struct stat& st) {
  OVCfRegistry& reg = OVCfRegistry::instance();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.byFile.count({st.st_dev, st.st_ino}) != 0;
}

int walk(int folder, dev_t device, int depth, const Visit& visit) {
  if (depth > kDeepest) return 0;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return 0;
  }
  int changed = 0;
  while (struct dirent* item = ::readdir(dir)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device) continue;
    if (S_ISDIR(st.st_mode)) {
      OVCfFd below(::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (below.valid()) changed += walk(below.get(), device, depth + 1, visit);
    } else if (S_ISREG(st.st_mode) && visit(folder, name, st)) {
      changed += 1;
    }
  }
  ::closedir(dir);
  return changed;
}

int walkRoot(const std::string& root, const Visit& visit) {
  OVCfFd folder(
      ::open(OVCfRootPaths::real(root).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder.valid() || ::fstat(folder.get(), &st) != 0) return 0;
  return walk(folder.get(), st.st_dev, 0, visit);
}

// Gives the held placeholder open as `fd` its own mode back.
bool giveBack(int fd, OVCfEntryRecord& entry) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const uint32_t held = entry.heldMode;
  entry.heldMode = 0;
  // A mode the user set meanwhile is the user's choice; the stamp then stays as it is.
  if ((st.st_mode & kModeBits) != 0) return OVCfEntryAttribute::write(fd, entry);
  if (::fchmod(fd, static_cast<mode_t>(held) & kModeBits) != 0 || ::fstat(fd, &st) != 0) {
    return false;
  }
  // The hold moved the change time, and so did giving the mode back: when nothing else
  // changed the file, it is as in sync as it was.
  const bool renew = (held & OVCfEntryRecord::kHeldInSync) != 0 &&
                     OVCfEntryAttribute::stillEmpty(fd, st, entry) && st.st_size == 0;
  return renew ? OVCfEntryAttribute::writeStamped(fd, entry) : OVCfEntryAttribute::write(fd, entry);
}

bool settleFile(int folder, const char* name, const struct stat& st) {
  OVCfEntryRecord entry;
  bool lent = false;  // read permission lent to the owner to read the record
  if (!readRecord(folder, name, entry)) {
    // A held file is unreadable to its owner as well.
    if (errno != EACCES || (st.st_mode & kModeBits) != 0 ||
        ::fchmodat(folder, name, S_IRUSR | S_IWUSR, 0) != 0) {
      return false;
    }
    lent = true;
    if (!readRecord(folder, name, entry) || (entry.heldMode & OVCfEntryRecord::kHeld) == 0) {
      ::fchmodat(folder, name, 0, 0);
      return false;
    }
  }
  const bool held = (entry.heldMode & OVCfEntryRecord::kHeld) != 0;
  const bool marked = (entry.state & OVCfEntryRecord::kStateFetching) != 0;
  if (!held && !marked) return false;
  if (held && !lent && (st.st_mode & kModeBits) == 0 &&
      ::fchmodat(folder, name, S_IRUSR | S_IWUSR, 0) != 0) {
    return false;
  }
  const bool wasHeldAtZero = held && (lent || (st.st_mode & kModeBits) == 0);
  OVCfFd fd(::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || fetchRuns(opened) ||
      !OVCfEntryAttribute::read(fd.get(), entry)) {
    if (wasHeldAtZero) ::fchmodat(folder, name, 0, 0);
    return false;
  }
  bool done = true;
  if (held) {
    // Lent the owner's bits above: the mode read as 0 before.
    if (wasHeldAtZero && ::fchmod(fd.get(), 0) != 0) return false;
    done = giveBack(fd.get(), entry);
    if (!done) OV_LOG(OV_LOG_ERROR, "Cannot give {0} its mode back\n", std::string(name));
  }
  if (marked && !clearCutFetch(fd.get())) {
    OV_LOG(OV_LOG_ERROR, "Cannot clear the mark of a cut fetch on {0}\n", std::string(name));
    done = false;
  }
  return done;
}

bool holdFile(int folder, const char* name, const struct stat& st) {
  // Only an empty placeholder whose content is not on the disk, with a mode to hold.
  if (st.st_size != 0 || (st.st_mode & kModeBits) == 0) return false;
  OVCfEntryRecord entry;
  if (!readRecord(folder, name, entry) || !OVCfEntryAttribute::heldEmpty(entry) ||
      entry.heldMode != 0) {
    return false;
  }
  OVCfFd fd(::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_size != 0 || fetchRuns(opened) ||
      !OVCfEntryAttribute::read(fd.get(), entry) || !OVCfEntryAttribute::heldEmpty(entry)) {
    return false;
  }
  entry.heldMode = OVCfEntryRecord::kHeld | (static_cast<uint32_t>(opened.st_mode) & kModeBits);
  if (OVCfEntryAttribute::stampMatches(opened, entry))
    entry.heldMode |= OVCfEntryRecord::kHeldInSync;
  // The record first: once the mode is 0 its owner can no longer write it.
  if (!OVCfEntryAttribute::write(fd.get(), entry)) return false;
  if (::fchmod(fd.get(), 0) != 0) {
    entry.heldMode = 0;
    OVCfEntryAttribute::write(fd.get(), entry);
    return false;
  }
  return true;
}

}  // namespace

int OVCfRootSweep::settle(const std::string& root) {
  const int changed = walkRoot(root, settleFile);
  if (changed > 0) {
    OV_LOG(OV_LOG_INFO, "Settled {0} placeholders left by the last run in {1}\n",
           std::to_string(changed), root);
  }
  return changed;
}

int OVCfRootSweep::holdBack(const std::string& root) {
  const int held = walkRoot(root, holdFile);
  if (held > 0) {
    OV_LOG(OV_LOG_INFO, "Kept {0} online-only files unreadable in {1} until the next start\n",
           std::to_string(held), root);
  }
  return held;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
