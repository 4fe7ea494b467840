#include "runtime/platform/fs/OVNativeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfPlaceholders.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace platform {
namespace fs {

const char* const kAttributeName = "user.parvel.attributes";

namespace {

constexpr uint32_t kSettableStored =
    kAttributeHidden | kAttributeSystem | kAttributeTemporary | kAttributeOffline;
// A directory keeps its read-only bit in the extended attribute too: on Windows that
// bit only marks a customised folder, while clearing a directory's write bits here
// would stop the user from creating anything in it.
constexpr uint32_t kXattrBits = kStoredAttributes | kAttributeReadOnly;

// Keeps errno of the failing call across the clean-up calls that follow it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : _saved(errno) {}
  ~ErrnoKeeper() { errno = _saved; }

 private:
  int _saved;
};

std::string native(const std::string& text) {
  std::string path = OVNativePath::toNative(text);
  if (path.empty()) errno = ENOENT;
  return path;
}

// Reports the entry at `text` as changed when the call that made it ends, whatever
// its outcome (a failed change may have changed something), keeping errno.
class ReportChange {
 public:
  explicit ReportChange(const std::string& text) : _text(text) {}
  ~ReportChange() {
    ErrnoKeeper keep;
    try {
      const std::string path = OVNativePath::toNative(_text);
      if (!path.empty()) OVNativePath::changed(path);
    } catch (...) {
      OV_LOG_IGNORED(OV_LOG_INFO, "reporting a change");
    }
  }
  ReportChange(const ReportChange&) = delete;
  ReportChange& operator=(const ReportChange&) = delete;

 private:
  const std::string& _text;
};

void closeKeepingErrno(int fd) {
  ErrnoKeeper keep;
  ::close(fd);
}

// A placeholder keeps its bits in its entry record, any other file in the attribute
// kAttributeName; the placeholder layer reads and writes both.
bool readStoredBits(const std::string& path, uint32_t& bits) {
  if (!cloudfiles::OVCfEntryAttribute::readAttributes(path, bits)) return false;
  bits &= kXattrBits;
  return true;
}

bool writeStoredBits(const std::string& path, uint32_t bits) {
  return cloudfiles::OVCfEntryAttribute::writeAttributes(path, bits & kXattrBits);
}

// A file just created has no entry record: its bits go to kAttributeName.
bool writeStoredBits(int fd, uint32_t bits) {
  bits &= kStoredAttributes;
  if (bits == 0) return true;
  std::string value = std::to_string(bits);
  return ::fsetxattr(fd, kAttributeName, value.data(), value.size(), 0) == 0;
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Copies the user.* extended attributes; best effort, as not every file system has them.
void copyUserAttributes(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  for (size_t pos = 0; pos < static_cast<size_t>(size);) {
    const char* name = names.data() + pos;
    pos += std::strlen(name) + 1;
    if (std::strncmp(name, "user.", 5) != 0) continue;
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<size_t>(length) + 1);
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) continue;
    ::fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0);
  }
}

// Copies the content of `from` into `to` and carries mode, user attributes and times.
bool copyContent(int from, int to, const struct stat& source) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    if (!writeAll(to, buffer.data(), static_cast<size_t>(got))) return false;
  }
  copyUserAttributes(from, to);
  if (::fchmod(to, source.st_mode & 07777) != 0) return false;
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  return ::futimens(to, times) == 0;
}

bool lockFd(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno == EACCES) errno = EAGAIN;
  return false;
}

// Makes a descriptor opened with O_NONBLOCK blocking again. Opening without
// O_NONBLOCK would wait forever for the other end of a named pipe. With `plainOnly`,
// anything but a plain file (a directory, a named pipe, a device) is refused: closed,
// with errno EISDIR or EINVAL.
bool keepOpened(int fd, bool plainOnly) {
  struct stat info {};
  if (plainOnly && ::fstat(fd, &info) != 0) {
    closeKeepingErrno(fd);
    return false;
  }
  if (plainOnly && !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    closeKeepingErrno(fd);
    return false;
  }
  return true;
}

bool isLockedNative(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_pid = 0;
  bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// The copy is written to a temporary file next to the destination and renamed over it,
// so an existing destination is replaced as a whole, as a rename on one file system
// does: a symbolic link there is replaced itself, never written through, and a reader
// never sees a half-written file.
bool copyNative(const std::string& from, const std::string& to) {
  if (isLockedNative(to)) {
    errno = EAGAIN;
    return false;
  }
  // Never waits for the writer of a named pipe; only plain files are copied below.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0 || !keepOpened(in, false)) return false;
  struct stat source {};
  if (::fstat(in, &source) != 0) {
    closeKeepingErrno(in);
    return false;
  }
  if (!S_ISREG(source.st_mode)) {
    ::close(in);
    errno = S_ISDIR(source.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0 && existing.st_dev == source.st_dev &&
      existing.st_ino == source.st_ino) {
    // The destination is the source itself.
    ::close(in);
    errno = EINVAL;
    return false;
  }
  size_t slash = to.rfind('/');
  std::string temp = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
  temp += "." + to.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  int out = ::mkostemp(&temp[0], O_CLOEXEC);  // mode 0600
  if (out < 0) {
    closeKeepingErrno(in);
    return false;
  }
  bool done = lockFd(out, F_WRLCK) && copyContent(in, out, source);
  {
    ErrnoKeeper keep;
    ::close(in);
  }
  if (::close(out) != 0) done = false;
  if (done && ::rename(temp.c_str(), to.c_str()) != 0) done = false;
  if (!done) {
    ErrnoKeeper keep;
    ::unlink(temp.c_str());
  }
  return done;
}

// The directory that holds the last component of the long native path `path`, opened
// as a handle for *at calls, and that component in `name`; -1 (errno set) when a
// directory on the way cannot be opened. Each step hands the kernel less than
// PATH_MAX bytes.
int openParentOfLong(const std::string& path, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    errno = ENAMETOOLONG;  // one name longer than PATH_MAX
    return -1;
  }
  name = path.substr(slash + 1);
  std::string rest = slash == 0 ? std::string("/") : path.substr(0, slash);
  int directory = AT_FDCWD;
  for (;;) {
    std::string step = rest;
    std::string remaining;
    if (rest.size() >= PATH_MAX) {
      const size_t cut = rest.rfind('/', PATH_MAX - 1);
      if (cut == std::string::npos || cut == 0) {
        if (directory != AT_FDCWD) closeKeepingErrno(directory);
        errno = ENAMETOOLONG;
        return -1;
      }
      step = rest.substr(0, cut);
      remaining = rest.substr(cut + 1);
    }
    const int next = ::openat(directory, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory != AT_FDCWD) closeKeepingErrno(directory);
    if (next < 0) return -1;
    directory = next;
    if (remaining.empty()) return directory;
    rest = remaining;
  }
}

}  // namespace

int OVNativeFile::openNative(const std::string& native, int flags, unsigned mode) {
  if (native.size() < PATH_MAX) return ::open(native.c_str(), flags, static_cast<mode_t>(mode));
  std::string name;
  const int parent = openParentOfLong(native, name);
  if (parent < 0) return -1;
  const int fd = ::openat(parent, name.c_str(), flags, static_cast<mode_t>(mode));
  closeKeepingErrno(parent);
  return fd;
}

int OVNativeFile::statNative(const std::string& native, struct stat& info, bool followLinks) {
  if (native.size() < PATH_MAX) {
    return followLinks ? ::stat(native.c_str(), &info) : ::lstat(native.c_str(), &info);
  }
  std::string name;
  const int parent = openParentOfLong(native, name);
  if (parent < 0) return -1;
  const int result = ::fstatat(parent, name.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
  closeKeepingErrno(parent);
  return result;
}

uint32_t OVNativeFile::attributes(const std::string& text) {
  std::string path = native(text);
  if (path.empty()) return kInvalidAttributes;
  struct stat info {};
  if (statNative(path, info, false) != 0) return kInvalidAttributes;
  uint32_t bits = 0;
  if (S_ISLNK(info.st_mode)) {
    bits |= kAttributeReparsePoint;
    struct stat target {};
    if (statNative(path, target, true) == 0 && S_ISDIR(target.st_mode)) {
      bits |= kAttributeDirectory;
    }
  } else {
    uint32_t stored = 0;
    if (!readStoredBits(path, stored)) stored = 0;
    if (S_ISDIR(info.st_mode)) {
      bits |= kAttributeDirectory | stored;
    } else {
      bits |= stored & ~static_cast<uint32_t>(kAttributeReadOnly);
      if ((info.st_mode & S_IWUSR) == 0) bits |= kAttributeReadOnly;
    }
  }
  return bits == 0 ? kAttributeNormal : bits;
}

bool OVNativeFile::setAttributes(const std::string& text, uint32_t bits) {
  ReportChange report(text);
  std::string path = native(text);
  if (path.empty()) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) {
    // A link has neither mode bits nor user attributes of its own on Linux.
    if ((bits & (kSettableStored | kAttributeReadOnly)) == 0) return true;
    errno = EPERM;
    return false;
  }
  uint32_t current = 0;
  if (!readStoredBits(path, current)) current = 0;
  const bool directory = S_ISDIR(info.st_mode);
  uint32_t stored = (bits & kSettableStored) | (current & kAttributeRecallOnDataAccess);
  if (directory) stored |= bits & kAttributeReadOnly;
  if (stored != current && !writeStoredBits(path, stored)) return false;
  if (directory) return true;
  mode_t mode = info.st_mode & 07777;
  mode_t wanted =
      (bits & kAttributeReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) return false;
  return true;
}

bool OVNativeFile::setStoredAttributes(const std::string& text, uint32_t bits) {
  ReportChange report(text);
  std::string path = native(text);
  if (path.empty()) return false;
  uint32_t current = 0;
  if (!readStoredBits(path, current)) current = 0;
  return writeStoredBits(path, (bits & kStoredAttributes) | (current & kAttributeReadOnly));
}

bool OVNativeFile::isDirectory(const std::string& text) {
  std::string path = native(text);
  struct stat info {};
  return !path.empty() && statNative(path, info, true) == 0 && S_ISDIR(info.st_mode);
}

bool OVNativeFile::isFileSystemRoot(const std::string& text) {
  std::string path = native(text);
  if (path.empty()) return false;
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &info) != 0 || !S_ISDIR(info.stx_mode)) {
    return false;
  }
#ifdef STATX_ATTR_MOUNT_ROOT
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  // Older kernels: the top of a file system lies on another device than its parent,
  // or is its own parent ("/").
  struct stat self {};
  struct stat parent {};
  if (::stat(path.c_str(), &self) != 0) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool OVNativeFile::isLink(const std::string& text) {
  std::string path = native(text);
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool OVNativeFile::size(const std::string& text, uint64_t& bytes) {
  std::string path = native(text);
  struct stat info {};
  if (path.empty() || statNative(path, info, false) != 0) return false;
  bytes = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  return true;
}

namespace {

// 32 lower-case hex digits: the inode number as 8 little-endian bytes, then 8 bytes
// that tell the inode's lives apart (see identity()).
std::string identityText(uint64_t inode, uint64_t life) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint64_t value : {inode, life}) {
    for (int i = 0; i < 8; ++i) {
      unsigned byte = static_cast<unsigned>((value >> (8 * i)) & 0xFF);
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// The birth time in nanoseconds when the file system reports one.
uint64_t birthLife(const struct statx& info) {
  if ((info.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<uint64_t>(info.stx_btime.tv_sec) * 1000000000ull + info.stx_btime.tv_nsec;
}

// The inode generation (a number the file system draws anew for every inode it hands
// out) of the entry open as `fd`; 0 when it cannot be read.
uint64_t generationOf(int fd) {
  int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) return 0;
  return static_cast<uint32_t>(generation);
}

// The same of the entry at `path`.
uint64_t generationLife(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  const uint64_t life = generationOf(fd);
  closeKeepingErrno(fd);
  return life;
}

bool statxFollow(const std::string& path, int flags, struct statx& info) {
  return ::statx(AT_FDCWD, path.c_str(), flags,
                 STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME |
                     STATX_BTIME,
                 &info) == 0;
}

bool statxAt(int directoryFd, const std::string& name, int flags, struct statx& info) {
  return ::statx(directoryFd, name.c_str(), flags,
                 STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME |
                     STATX_BTIME,
                 &info) == 0;
}

// What entryInfo and entryInfoAt give of an entry, once its kind and times are read:
// `info` describes the entry (the link's target for a link), `path` names it and
// `stored` holds its stored attribute bits (0 for a link).
void fillEntryInfo(const std::string& path, bool isLink, const struct statx& info, uint32_t stored,
                   OVNativeEntryInfo& out) {
  out = OVNativeEntryInfo();
  out.isLink = isLink;
  out.isDirectory = S_ISDIR(info.stx_mode);
  out.attributes = stored;
  out.size = S_ISREG(info.stx_mode) && (stored & kAttributeRecallOnDataAccess) == 0
                 ? static_cast<uint64_t>(info.stx_size)
                 : 0;
  out.modifiedSeconds = static_cast<int64_t>(info.stx_mtime.tv_sec);
  if (S_ISREG(info.stx_mode)) {
    out.device = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    out.stampSize = static_cast<uint64_t>(info.stx_size);
    out.modifiedNs =
        static_cast<int64_t>(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
    out.changedNs =
        static_cast<int64_t>(info.stx_ctime.tv_sec) * 1000000000 + info.stx_ctime.tv_nsec;
  }
  uint64_t life = birthLife(info);
  if (life == 0) life = generationLife(path);
  out.identity = identityText(info.stx_ino, life);
}

}  // namespace

std::string OVNativeFile::identity(const std::string& text) {
  std::string path = native(text);
  struct statx info {};
  if (path.empty() || !statxFollow(path, 0, info)) return std::string();
  uint64_t life = birthLife(info);
  if (life == 0) life = generationLife(path);
  return identityText(info.stx_ino, life);
}

std::string OVNativeFile::identity(int fd) {
  struct statx info {};
  if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return {};
  uint64_t life = birthLife(info);
  if (life == 0) life = generationOf(fd);
  return identityText(info.stx_ino, life);
}

bool OVNativeFile::entryInfo(const std::string& text, OVNativeEntryInfo& out) {
  std::string path = native(text);
  struct statx info {};
  if (path.empty() || !statxFollow(path, AT_SYMLINK_NOFOLLOW, info)) return false;
  const bool isLink = S_ISLNK(info.stx_mode);
  if (isLink) {
    // What the link points at decides the kind, size, time and identity.
    struct statx target {};
    if (!statxFollow(path, 0, target)) return false;
    info = target;
  }
  uint32_t stored = 0;
  if (!isLink && !readStoredBits(path, stored)) stored = 0;
  fillEntryInfo(path, isLink, info, stored, out);
  return true;
}

bool OVNativeFile::entryInfoAt(int directoryFd, const std::string& directoryNative,
                               const std::string& name, OVNativeEntryInfo& out,
                               cloudfiles::OVCfEntryAttribute::FolderReading* reading) {
  if (directoryFd < 0 || name.empty() || name.find('/') != std::string::npos) {
    errno = ENOENT;
    return false;
  }
  struct statx info {};
  if (!statxAt(directoryFd, name, AT_SYMLINK_NOFOLLOW, info)) return false;
  const bool isLink = S_ISLNK(info.stx_mode);
  if (isLink) {
    struct statx target {};
    if (!statxAt(directoryFd, name, 0, target)) return false;
    info = target;
  }
  std::string path = directoryNative;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  uint32_t stored = 0;
  cloudfiles::OVCfEntryRecord record;
  const bool read = !isLink && cloudfiles::OVCfEntryAttribute::readAttributesAt(
                                   directoryFd, name, path, stored, &record, reading);
  if (!read) stored = 0;
  if (!isLink) stored &= kXattrBits;
  fillEntryInfo(path, isLink, info, stored, out);
  if (!isLink && S_ISREG(info.stx_mode) && record.state != 0) {
    struct stat seen {};
    seen.st_mode = info.stx_mode;
    seen.st_size = static_cast<off_t>(info.stx_size);
    seen.st_mtim.tv_sec = static_cast<time_t>(info.stx_mtime.tv_sec);
    seen.st_mtim.tv_nsec = static_cast<long>(info.stx_mtime.tv_nsec);
    seen.st_ctim.tv_sec = static_cast<time_t>(info.stx_ctime.tv_sec);
    seen.st_ctim.tv_nsec = static_cast<long>(info.stx_ctime.tv_nsec);
    out.placeholderUnchanged = cloudfiles::OVCfEntryAttribute::stampMatches(seen, record);
  }
  if (read && S_ISREG(info.stx_mode)) {
    using Record = cloudfiles::OVCfEntryRecord;
    out.placeholderSettled =
        record.version == 0 || (record.state & Record::kStatePartial) != 0 ||
        ((record.state & Record::kStateInSync) != 0 && out.placeholderUnchanged);
  }
  return true;
}

bool OVNativeFile::contentStamp(const std::string& text, OVNativeContentStamp& out) {
  std::string path = native(text);
  struct statx info {};
  if (path.empty() ||
      ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return false;
  }
  if (!S_ISREG(info.stx_mode)) return false;
  uint64_t life = birthLife(info);
  if (life == 0) life = generationLife(path);
  out.identity = identityText(info.stx_ino, life);
  out.device = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  out.size = static_cast<uint64_t>(info.stx_size);
  out.modifiedNs =
      static_cast<int64_t>(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
  out.changedNs = static_cast<int64_t>(info.stx_ctime.tv_sec) * 1000000000 + info.stx_ctime.tv_nsec;
  return true;
}

namespace {

int64_t nanoseconds(const struct statx_timestamp& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The latest change time below the directory `path` and the number of entries there;
// false when a folder below cannot be read (an entry that goes meanwhile is passed over).
bool treeChange(const std::string& path, int64_t& latest, uint64_t& entries) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool whole = true;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct statx info {};
    if (::statx(::dirfd(dir), name.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_MTIME | STATX_CTIME, &info) != 0) {
      if (errno == ENOENT) continue;
      whole = false;
      break;
    }
    ++entries;
    latest = std::max(latest, std::max(nanoseconds(info.stx_ctime), nanoseconds(info.stx_mtime)));
    if (S_ISDIR(info.stx_mode) && !treeChange(path + "/" + name, latest, entries)) {
      whole = false;
      break;
    }
  }
  ErrnoKeeper keep;
  ::closedir(dir);
  return whole;
}

bool sameStamp(const OVNativeContentStamp& a, const OVNativeContentStamp& b) {
  return a.identity == b.identity && a.device == b.device && a.size == b.size &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

// rename(2) that never replaces `to`; where the file system has no such rename, a new
// hard link (which refuses an existing name as well) and the removal of `from`.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    ErrnoKeeper keep;
    OV_LOG(OV_LOG_ERROR, "Linked {0} to {1} but cannot remove it: {2}\n", from, to,
           std::strerror(errno));
  }
  return true;
}

}  // namespace

bool OVNativeFile::entryStamp(const std::string& text, bool tree, OVNativeContentStamp& out,
                              bool& directory) {
  std::string path = native(text);
  struct statx info {};
  if (path.empty()) {
    errno = EINVAL;
    return false;
  }
  if (!statxFollow(path, AT_SYMLINK_NOFOLLOW, info)) return false;
  uint64_t life = birthLife(info);
  if (life == 0 && !S_ISLNK(info.stx_mode)) life = generationLife(path);
  out = OVNativeContentStamp();
  out.identity = identityText(info.stx_ino, life);
  out.device = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  out.modifiedNs = nanoseconds(info.stx_mtime);
  out.changedNs = nanoseconds(info.stx_ctime);
  directory = S_ISDIR(info.stx_mode);
  if (!directory) {
    out.size = static_cast<uint64_t>(info.stx_size);
    return true;
  }
  if (!tree) return true;
  int64_t latest = out.changedNs;
  uint64_t entries = 0;
  if (!treeChange(path, latest, entries)) return false;
  out.changedNs = latest;
  out.size = entries;
  return true;
}

bool OVNativeFile::moveOnto(const std::string& from, const std::string& to,
                            const OVNativeContentStamp* expected) {
  ReportChange reportFrom(from);
  ReportChange reportTo(to);
  std::string source = native(from);
  std::string target = native(to);
  if (source.empty() || target.empty()) {
    errno = EINVAL;
    return false;
  }
  // Across file systems the bytes are copied beside the destination first, so that the
  // guarded step below is a rename within one folder.
  std::string moving = source;
  if (!sameDevice(from, to.substr(0, to.find_last_of("\\/") + 1))) {
    const size_t slash = target.rfind('/');
    moving = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".parvel-part";
    if (!copyNative(source, moving)) return false;
  }
  auto done = [&](bool moved) {
    if (moving != source) {
      ErrnoKeeper keep;
      ::unlink(moved ? source.c_str() : moving.c_str());
    }
    return moved;
  };
  if (expected == nullptr) return done(renameNoReplace(moving, target));
  OVNativeContentStamp now;
  bool directory = false;
  if (!entryStamp(to, false, now, directory)) {
    // Gone since it was seen: changed. Any other failure (a name too long, no access) is
    // no change of the file but a failure of the move, and keeps its own errno.
    if (errno == ENOENT || errno == ENOTDIR) errno = ESTALE;
    return done(false);
  }
  if (directory || !sameStamp(now, *expected)) {
    errno = ESTALE;
    return done(false);
  }
  if (isLockedNative(target)) {
    errno = EBUSY;
    return done(false);
  }
  return done(::rename(moving.c_str(), target.c_str()) == 0);
}

int64_t OVNativeFile::fileClockNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool OVNativeFile::modifiedTime(const std::string& text, int64_t& seconds) {
  std::string path = native(text);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  return true;
}

bool OVNativeFile::setTimes(const std::string& text, int64_t seconds) {
  ReportChange report(text);
  std::string path = native(text);
  if (path.empty()) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // A placeholder in sync stays so: the times are set by the sync itself.
  if (cloudfiles::OVCfPlaceholders::setTimesInSync(path, times)) return true;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

uint64_t OVNativeFile::freeSpace(const std::string& text) {
  std::string path = native(text);
  if (path.empty()) return 0;
  // An entry still to be created is measured on the directory that will hold it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) == 0) {
      return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      path = ".";
    } else {
      path.resize(slash == 0 ? 1 : slash);
    }
  }
  return 0;
}

bool OVNativeFile::makeDirectory(const std::string& text) {
  ReportChange report(text);
  std::string path = native(text);
  return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool OVNativeFile::createFile(const std::string& text, const std::string& content, uint32_t bits) {
  ReportChange report(text);
  std::string path = native(text);
  if (path.empty()) throw OVPlatformSpecificException(text, ENOENT);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw OVPlatformSpecificException(text, errno);
  }
  bool filled = lockFd(fd, F_WRLCK) && writeAll(fd, content.data(), content.size());
  int error = errno;
  if (filled && (bits & kSettableStored) != 0 && !writeStoredBits(fd, bits & kSettableStored)) {
    // The content is what matters; a file system without user attributes keeps it.
    OV_LOG(OV_LOG_ERROR, "Cannot store attributes of {0}: {1}\n", text, std::strerror(errno));
  }
  if (filled && (bits & kAttributeReadOnly) != 0) {
    struct stat info {};
    if (::fstat(fd, &info) == 0) ::fchmod(fd, info.st_mode & 07777 & ~static_cast<mode_t>(0222));
  }
  // On the disk before it counts as made: after a power cut a small file of ours (a
  // folder's marker) is there with its content or not there, never empty.
  if (filled && ::fsync(fd) != 0) {
    filled = false;
    error = errno;
  }
  if (::close(fd) != 0 && filled) {
    filled = false;
    error = errno;
  }
  if (!filled) {
    ::unlink(path.c_str());
    throw OVPlatformSpecificException(text, error);
  }
  return true;
}

bool OVNativeFile::createOwnerOnly(const std::string& text) {
  ReportChange report(text);
  std::string path = native(text);
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EEXIST;
  return ::close(fd) == 0;
}

bool OVNativeFile::removeFile(const std::string& text) {
  ReportChange report(text);
  std::string path = native(text);
  if (path.empty()) return false;
  if (isLockedNative(path)) {
    errno = EBUSY;
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

bool OVNativeFile::removeDirectory(const std::string& text) {
  ReportChange report(text);
  std::string path = native(text);
  if (path.empty()) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) return ::unlink(path.c_str()) == 0;
  return ::rmdir(path.c_str()) == 0;
}

bool OVNativeFile::syncDirectory(const std::string& text) {
  const std::string path = native(text);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = true;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    synced = false;
    break;
  }
  closeKeepingErrno(fd);
  return synced;
}

bool OVNativeFile::rename(const std::string& from, const std::string& to) {
  ReportChange reportFrom(from);
  ReportChange reportTo(to);
  std::string source = native(from);
  std::string target = native(to);
  if (source.empty() || target.empty()) return false;
  if (isLockedNative(source) || isLockedNative(target)) {
    errno = EBUSY;
    return false;
  }
  return ::rename(source.c_str(), target.c_str()) == 0;
}

bool OVNativeFile::sameDevice(const std::string& first, const std::string& second) {
  std::string a = native(first);
  std::string b = native(second);
  if (a.empty() || b.empty()) return false;
  struct stat one {};
  struct stat two {};
  if (statNative(a, one, true) != 0 || statNative(b, two, true) != 0) return false;
  return one.st_dev == two.st_dev;
}

bool OVNativeFile::move(const std::string& from, const std::string& to) {
  ReportChange reportFrom(from);
  ReportChange reportTo(to);
  std::string source = native(from);
  std::string target = native(to);
  if (source.empty() || target.empty()) return false;
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return false;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode) &&
      !(existing.st_dev == info.st_dev && existing.st_ino == info.st_ino)) {
    errno = EEXIST;
    return false;
  }
  if (isLockedNative(source) || isLockedNative(target)) {
    errno = EBUSY;
    return false;
  }
  if (::rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV || !S_ISREG(info.st_mode)) return false;
  if (!copyNative(source, target)) return false;
  if (::unlink(source.c_str()) != 0) {
    // Both copies stay: losing neither is better than a half-finished move.
    ErrnoKeeper keep;
    OV_LOG(OV_LOG_ERROR, "Copied {0} to {1} but cannot remove the source: {2}\n", from, to,
           std::strerror(errno));
    return false;
  }
  return true;
}

bool OVNativeFile::copy(const std::string& from, const std::string& to) {
  ReportChange reportTo(to);
  std::string source = native(from);
  std::string target = native(to);
  if (source.empty() || target.empty()) return false;
  return copyNative(source, target);
}

bool OVNativeFile::isLocked(const std::string& text) {
  std::string path = native(text);
  return !path.empty() && isLockedNative(path);
}

int OVNativeFile::openForWriting(const std::string& text, int flags, unsigned mode) {
  std::string path = native(text);
  if (path.empty()) return -1;
  int fd =
      ::open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return -1;  // a named pipe nobody reads: ENXIO at once
  if (!keepOpened(fd, false)) return -1;
  // The truncation also runs for a file this open has just created, on purpose. On ext4
  // (data=ordered) a file truncated to zero has its blocks allocated and its writeback
  // started at its close (the heuristic for programs that rewrite a file in place), so
  // the next journal commit (every few seconds, and at any sync, the store's checkpoints
  // included) waits for the file's bytes: a crash after it does not leave a downloaded
  // file empty under a record that names its content. Without it a new file's bytes wait
  // for the periodic writeback (up to half a minute). It costs a large file's close the
  // start of that writeback, and a removal soon after waits for it.
  if (!lockFd(fd, F_WRLCK) || ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0)) {
    closeKeepingErrno(fd);
    return -1;
  }
  return fd;
}

int OVNativeFile::openReadLocked(const std::string& text) {
  std::string path = native(text);
  if (path.empty()) return -1;
  int fd = openNative(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!keepOpened(fd, true)) return -1;
  if (!lockFd(fd, F_RDLCK)) {
    closeKeepingErrno(fd);
    return -1;
  }
  return fd;
}

}  // namespace fs
}  // namespace platform
}  // namespace ov
