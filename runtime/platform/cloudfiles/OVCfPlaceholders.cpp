#include "runtime/platform/cloudfiles/OVCfPlaceholders.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/fs/OVShownPath.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCfRegistry.h"
#include "runtime/platform/cloudfiles/OVCfReportChange.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfTime.h"
#include "runtime/platform/cloudfiles/OVCfTransfer.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

namespace nfs = ov::platform::fs;
using Entry = OVCfEntryRecord;
using Attribute = OVCfEntryAttribute;
using Paths = OVCfRootPaths;
constexpr uint32_t kStatePlaceholder = OVCfEntryRecord::kStatePlaceholder;
constexpr uint32_t kStateInSync = OVCfEntryRecord::kStateInSync;
constexpr uint32_t kStatePartial = OVCfEntryRecord::kStatePartial;

// Holds a read lease on a descriptor open read-only, for its life. It is granted only
// while no descriptor has the file open for writing, and while it is held an open for
// writing waits until it ends: what is looked at and stamped under it is the file no
// writer changes meanwhile. A writer that waits breaks it with a signal ignored by
// default, as the write lease of dehydrate does.
class ReadLease {
 public:
  explicit ReadLease(int fd) : _fd(fd) {
    ::fcntl(fd, F_SETSIG, SIGURG);
    _held = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (_held) ::fcntl(fd, F_SETOWN, 0);
  }
  ~ReadLease() {
    if (_held) ::fcntl(_fd, F_SETLEASE, F_UNLCK);
  }
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  bool held() const { return _held; }

 private:
  int _fd;
  bool _held = false;
};

// The regular file `path` inside a sync root, opened read-only as the real file; an
// invalid descriptor otherwise.
OVCfFd openSyncedFile(const std::string& path) {
  std::string resolved;
  struct stat link {};
  if (::lstat(Paths::real(path).c_str(), &link) != 0 || !S_ISREG(link.st_mode) ||
      !Paths::resolve(path, resolved) || Paths::findSyncRoot(resolved).empty()) {
    return OVCfFd(-1);
  }
  return OVCfFd(
      ::open(Paths::real(resolved).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

// A program that has just closed the file may still hold it through the mount: the
// kernel tells the mount of a close only after the program has gone on, and the mount
// lets go of its descriptor then. Such a descriptor goes within moments; one a program
// keeps open stays, and the lease is refused after half a second.
std::atomic<int64_t> g_leasePatienceMs{500};

bool takeWriteLease(int fd) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(g_leasePatienceMs.load());
  std::chrono::milliseconds pause(2);
  for (;;) {
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return true;
    if (errno != EAGAIN && errno != EBUSY) return false;
    if (std::chrono::steady_clock::now() + pause > until) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

bool OVCfPlaceholders::create(const std::string& syncRoot, const std::string& baseDirectory,
                              const OVCfPlaceholderCreateInfo& info, std::string* identity) {
  if (!Paths::validName(info.relativeFileName)) {
    OV_LOG(OV_LOG_ERROR, "Refused placeholder name \"{0}\" in {1}\n", info.relativeFileName,
           baseDirectory);
    return false;
  }
  OVCfReportChange report(baseDirectory + "/" + info.relativeFileName);
  // The folder and the root are each walked to once: what is checked of them is what
  // the descriptors hold, and the placeholder is made in the folder checked.
  const OVCfFd dir = Paths::openDirectoryIn(syncRoot, baseDirectory);
  if (!dir.valid()) {
    // A folder that is not there (moved or deleted since) is the caller's to look for.
    struct stat folder {};
    if (::lstat(Paths::real(baseDirectory).c_str(), &folder) != 0 && errno == ENOENT) {
      OV_LOG(OV_LOG_INFO, "No placeholder {0}: {1} is not there\n", info.relativeFileName,
             baseDirectory);
    } else {
      OV_LOG(OV_LOG_ERROR, "Refused placeholder {0}: {1} is not inside a sync root\n",
             info.relativeFileName, baseDirectory);
    }
    return false;
  }
  const char* name = info.relativeFileName.c_str();

  Entry entry;
  entry.identity = info.fileIdentity;
  struct timespec times[2];
  times[0] = fromNs(info.modifiedTimeNs);
  times[1] = times[0];

  if (info.isDirectory) {
    if (::mkdirat(dir.get(), name, 0777) != 0) return false;
    OVCfFd fd(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    entry.state = kStatePlaceholder | kStateInSync;
    if (!fd.valid() || ::futimens(fd.get(), times) != 0 ||
        !Attribute::writeStamped(fd.get(), entry)) {
      ::unlinkat(dir.get(), name, AT_REMOVEDIR);
      return false;
    }
    if (identity != nullptr) *identity = nfs::OVNativeFile::identity(fd.get());
    return true;
  }

  OVCfFd fd(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return false;
  entry.state = kStatePlaceholder | kStatePartial;
  entry.setContentAbsent(true);
  if (info.flags & OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC) entry.state |= kStateInSync;
  // The real file stays empty until its content is fetched: while no mount serves the
  // folder, programs find nothing in it rather than zeros in place of the content. The
  // record holds the size the mount shows.
  entry.stampSize = info.fileSize;
  bool ok = info.fileSize <= static_cast<uint64_t>(INT64_MAX) && ::futimens(fd.get(), times) == 0 &&
            Attribute::writeStamped(fd.get(), entry);
  if (!ok) {
    ::unlinkat(dir.get(), name, 0);
    return false;
  }
  if (identity != nullptr) *identity = nfs::OVNativeFile::identity(fd.get());
  return true;
}

bool OVCfPlaceholders::convert(const std::string& path, const std::vector<uint8_t>& identity,
                               bool markInSync) {
  OVCfReportChange report(path);
  struct stat st {};
  if (::lstat(Paths::real(path).c_str(), &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return false;
  }
  std::string resolved;
  if (!Paths::resolve(path, resolved) || Paths::findSyncRoot(resolved).empty()) return false;
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  OVCfFd fd(::open(Paths::real(resolved).c_str(), flags));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
  Entry entry;
  if (!Attribute::read(fd.get(), entry)) {
    entry = Entry();
    Attribute::adoptAttributes(fd.get(), entry);
  }
  entry.state |= kStatePlaceholder;
  if (!identity.empty()) entry.identity = identity;
  // A file converted without the mark holds what the server may not have (a file
  // made or edited here, before its upload): an earlier mark no longer holds for it.
  if (markInSync) {
    entry.state |= kStateInSync;
  } else if (S_ISREG(st.st_mode)) {
    entry.state &= ~kStateInSync;
  }
  return Attribute::writeStamped(fd.get(), entry);
}

bool OVCfPlaceholders::markInSync(const std::string& path, uint64_t size, int64_t modifiedNs,
                                  int64_t changedNs) {
  OVCfReportChange report(path);
  OVCfFd fd = openSyncedFile(path);
  if (!fd.valid()) return false;
  const ReadLease lease(fd.get());
  if (!lease.held()) {
    OV_LOG(OV_LOG_INFO, "{0} is open for writing: not marked in sync\n",
           ov::platform::fs::shownPath(path));
    return false;
  }
  struct stat st {};
  Entry entry;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !Attribute::read(fd.get(), entry) ||
      (entry.state & kStatePartial) != 0) {
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) != size || toNs(st.st_mtim) != modifiedNs ||
      toNs(st.st_ctim) != changedNs) {
    OV_LOG(OV_LOG_INFO, "{0} changed since its upload: not marked in sync\n",
           ov::platform::fs::shownPath(path));
    return false;
  }
  entry.state |= kStateInSync;
  return Attribute::writeStampedAsSeen(fd.get(), entry, st);
}

bool OVCfPlaceholders::setTimesInSync(const std::string& path, const struct timespec times[2]) {
  OVCfFd fd = openSyncedFile(path);
  if (!fd.valid()) return false;
  const ReadLease lease(fd.get());
  struct stat st {};
  Entry entry;
  if (!lease.held() || ::fstat(fd.get(), &st) != 0 || !Attribute::read(fd.get(), entry) ||
      (entry.state & (kStatePartial | kStateInSync)) != kStateInSync ||
      !Attribute::stampMatches(st, entry) || ::futimens(fd.get(), times) != 0 ||
      ::fstat(fd.get(), &st) != 0) {
    return false;
  }
  return Attribute::writeStampedAsSeen(fd.get(), entry, st);
}

OVCfConvertCheck OVCfPlaceholders::checkConvertible(const std::string& path) {
  struct stat st {};
  if (::lstat(Paths::real(path).c_str(), &st) != 0) return OVCfConvertCheck::Unreadable;
  if (S_ISDIR(st.st_mode)) return OVCfConvertCheck::Supported;
  if (!S_ISREG(st.st_mode)) return OVCfConvertCheck::Unsupported;
  OVCfFd fd(::open(Paths::real(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return OVCfConvertCheck::Unreadable;
  // A hole before the end of the file makes it sparse.
  off_t hole = ::lseek(fd.get(), 0, SEEK_HOLE);
  if (hole >= 0 && hole < st.st_size) return OVCfConvertCheck::Unsupported;
  // A placeholder whose content is not on the disk is what a sparse file stands for.
  Entry entry;
  if (Attribute::read(fd.get(), entry) && Attribute::heldEmpty(entry)) {
    return OVCfConvertCheck::Unsupported;
  }
  return OVCfConvertCheck::Supported;
}

bool OVCfPlaceholders::info(const std::string& path, OVCfPlaceholderInfo& info) {
  struct stat st {};
  Entry entry;
  if (::lstat(Paths::real(path).c_str(), &st) != 0 || !Attribute::read(path, entry)) return false;
  info.inSync = Attribute::inSync(st, entry);
  info.fileSize = shownSize(st, entry);
  info.partial = (entry.state & kStatePartial) != 0;
  info.pinState = static_cast<OVCfPinState>(entry.pin);
  info.fileIdentity = entry.identity;
  return true;
}

bool OVCfPlaceholders::setPinState(const std::string& path, OVCfPinState state) {
  OVCfReportChange report(path);
  struct stat st {};
  if (::lstat(Paths::real(path).c_str(), &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return false;
  }
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  OVCfFd fd(::open(Paths::real(path).c_str(), flags));
  Entry entry;
  if (!fd.valid() || !Attribute::read(fd.get(), entry) || ::fstat(fd.get(), &st) != 0) {
    return false;
  }
  // The pin is the layer's own change: an unchanged file stays unchanged.
  const bool unchanged = Attribute::stampMatches(st, entry);
  entry.pin = static_cast<uint32_t>(state);
  return unchanged ? Attribute::writeStamped(fd.get(), entry) : Attribute::write(fd.get(), entry);
}

void OVCfPlaceholders::setLeasePatience(std::chrono::milliseconds patience) {
  g_leasePatienceMs.store(patience.count());
}

OVCfFreeUp OVCfPlaceholders::dehydrate(const std::string& path) {
  OVCfReportChange report(path);
  struct stat link {};
  std::string resolved;
  if (::lstat(Paths::real(path).c_str(), &link) != 0 || S_ISLNK(link.st_mode) ||
      !Paths::resolve(path, resolved) || Paths::findSyncRoot(resolved).empty()) {
    return OVCfFreeUp::Failed;
  }
  OVCfFd fd(::open(Paths::real(resolved).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return OVCfFreeUp::Failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return OVCfFreeUp::Failed;
  // A write lease is granted only while no other descriptor has the file open, and it
  // keeps new openers waiting until it is released: the exclusive check of the platform.
  // A program opening the file meanwhile breaks the lease, and the kernel tells the
  // holder with SIGIO, whose default action ends the process: the lease's signal is one
  // ignored by default, and once the lease is held nobody is told at all.
  ::fcntl(fd.get(), F_SETSIG, SIGURG);
  if (!takeWriteLease(fd.get())) {
    OV_LOG(OV_LOG_INFO, "Cannot free up {0}: the file is in use\n",
           ov::platform::fs::shownPath(path));
    return OVCfFreeUp::InUse;
  }
  ::fcntl(fd.get(), F_SETOWN, 0);
  struct LeaseGuard {
    int fd;
    ~LeaseGuard() { ::fcntl(fd, F_SETLEASE, F_UNLCK); }
  } lease{fd.get()};

  // What the file looks like is read only now: a program that wrote to it and closed
  // it before the lease was granted must not go unseen.
  Entry entry;
  if (::fstat(fd.get(), &st) != 0) return OVCfFreeUp::Failed;
  // A file without a record was never made a placeholder: nothing says the server
  // holds it.
  if (!Attribute::read(fd.get(), entry)) {
    OV_LOG(OV_LOG_INFO, "Cannot free up {0}: local changes are not synchronized\n",
           ov::platform::fs::shownPath(path));
    return OVCfFreeUp::NotInSync;
  }
  bool unchanged = Attribute::stampMatches(st, entry);
  bool known = (entry.state & (kStateInSync | kStatePartial)) != 0;
  if (!unchanged || !known) {
    OV_LOG(OV_LOG_INFO, "Cannot free up {0}: local changes are not synchronized\n",
           ov::platform::fs::shownPath(path));
    return OVCfFreeUp::NotInSync;
  }
  // Freeing the content frees it under every name of the file, also one outside the
  // sync root that nothing hydrates again.
  if (st.st_nlink > 1) {
    OV_LOG(OV_LOG_INFO, "Cannot free up {0}: the file has other names\n",
           ov::platform::fs::shownPath(path));
    return OVCfFreeUp::OtherNames;
  }
  // One already freed up keeps the size its record holds.
  if (!Attribute::heldEmpty(entry)) entry.stampSize = static_cast<uint64_t>(st.st_size);
  if (::ftruncate(fd.get(), 0) != 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot free up {0}: {1}\n", ov::platform::fs::shownPath(path),
           std::strerror(errno));
    return OVCfFreeUp::Failed;
  }
  if (!restoreModified(fd.get(), st.st_mtim)) return OVCfFreeUp::Failed;
  entry.state |= kStatePartial | kStateInSync;
  entry.pin = static_cast<uint32_t>(OVCfPinState::Unpinned);
  entry.setContentAbsent(true);
  return Attribute::writeStamped(fd.get(), entry) ? OVCfFreeUp::Done : OVCfFreeUp::Failed;
}

bool OVCfPlaceholders::keepLocalEdit(int fd) {
  Entry entry;
  struct stat st {};
  if (!Attribute::read(fd, entry) || (entry.state & kStatePartial) == 0 || ::fstat(fd, &st) != 0) {
    return false;
  }
  // A fetch cut off with its process wrote these bytes, not the user: the hydration
  // discards its part and fetches the file again. One whose size the user changed since
  // holds the user's edit.
  if ((entry.state & OVCfEntryRecord::kStateFetching) != 0 &&
      static_cast<uint64_t>(st.st_size) == entry.stampSize) {
    return false;
  }
  if (Attribute::stampMatches(st, entry) || Attribute::stillEmpty(fd, st, entry)) return false;
  entry.state &= ~(kStatePartial | kStateInSync | OVCfEntryRecord::kStateFetching);
  entry.setContentAbsent(false);
  return Attribute::write(fd, entry);
}

bool OVCfPlaceholders::keepLocalEdit(const std::string& path) {
  OVCfFd fd = openSyncedFile(path);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
  // A fetch starting meanwhile registers its file under this mutex first; one that
  // runs writes the file itself, which is no edit.
  OVCfRegistry& reg = OVCfRegistry::instance();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (reg.byFile.count({st.st_dev, st.st_ino}) != 0) return false;
  if (!keepLocalEdit(fd.get())) return false;
  OV_LOG(OV_LOG_INFO, "{0} was edited while unmounted: kept as a local edit\n",
         ov::platform::fs::shownPath(path));
  return true;
}

bool OVCfPlaceholders::emptyForTruncation(int fd) {
  struct stat st {};
  Entry entry;
  if (!Attribute::read(fd, entry) || (entry.state & kStatePartial) == 0 || ::fstat(fd, &st) != 0) {
    return false;
  }
  // A fetch starting meanwhile registers its file under this mutex first.
  OVCfRegistry& reg = OVCfRegistry::instance();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto running = reg.byFile.find({st.st_dev, st.st_ino});
  if (running != reg.byFile.end()) {
    std::lock_guard<std::mutex> transferLock(running->second->mutex);
    if (!running->second->ended) return false;
  }
  if (!Attribute::read(fd, entry) || (entry.state & kStatePartial) == 0) return false;
  // Emptied first: a cut between the two steps leaves a placeholder, never a file of
  // the former size without its content.
  if (::ftruncate(fd, 0) != 0) return false;
  entry.state &= ~(kStatePartial | kStateInSync | OVCfEntryRecord::kStateFetching);
  entry.setContentAbsent(false);
  return Attribute::write(fd, entry);
}

uint64_t OVCfPlaceholders::shownSize(const struct stat& st, const OVCfEntryRecord& entry) {
  if (S_ISREG(st.st_mode) && st.st_size == 0 && Attribute::heldEmpty(entry)) return entry.stampSize;
  return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

void OVCfPlaceholders::showSize(int fd, struct stat& st) {
  Entry entry;
  if (S_ISREG(st.st_mode) && st.st_size == 0 && Attribute::read(fd, entry) &&
      Attribute::heldEmpty(entry) && entry.stampSize <= static_cast<uint64_t>(INT64_MAX)) {
    st.st_size = static_cast<off_t>(entry.stampSize);
  }
}

void OVCfPlaceholders::showSize(const std::string& path, struct stat& st) {
  Entry entry;
  if (S_ISREG(st.st_mode) && st.st_size == 0 && Attribute::read(path, entry) &&
      Attribute::heldEmpty(entry) && entry.stampSize <= static_cast<uint64_t>(INT64_MAX)) {
    st.st_size = static_cast<off_t>(entry.stampSize);
  }
}

bool OVCfPlaceholders::contentAbsent(int fd) {
  Entry entry;
  return Attribute::read(fd, entry) && (entry.state & kStatePartial) != 0;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
