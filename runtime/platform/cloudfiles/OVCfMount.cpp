#define FUSE_USE_VERSION 314

#include "runtime/platform/cloudfiles/OVCfMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativePath.h"

extern char** environ;

namespace ov {
namespace platform {
namespace cloudfiles {

struct OVCfMountState {
  std::string root;   // the folder as the user sees it
  std::string alias;  // another name of it through a link, or empty
  int rootFd = -1;    // the real folder under the mount
  struct fuse* fuse = nullptr;
  std::thread loop;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;    // the serving loop has returned
  int openDirectories = 0;  // listings opened through the mount and not yet released
  bool orphaned = false;    // the owner is gone: the loop's thread releases what is left
  // Held while the kernel is told of a change made beside the mount; `notify` turns
  // false before the mount ends.
  std::mutex notifyMutex;
  bool notify = true;
};

namespace {

namespace nfs = ov::platform::fs;

std::mutex g_settingsMutex;
std::string g_device = "/dev/fuse";
std::atomic<int64_t> g_fetchTimeoutMs{60000};
std::atomic<uint64_t> g_ownRequests{0};

// The layer's own records live in these attributes; programs must not forge them.
constexpr const char* kOwnAttributePrefix = "user.parvel.";

OVCfMountState* state() { return static_cast<OVCfMountState*>(fuse_get_context()->private_data); }

// Counts a request about `path` that a thread of this very process sent (the kernel
// gives the sending thread's id; 0 for its own requests).
void noteOwnRequest(const char* path) {
  const pid_t sender = fuse_get_context()->pid;
  if (sender <= 0 || ::syscall(SYS_tgkill, ::getpid(), sender, 0) != 0) return;
  if (g_ownRequests.fetch_add(1) != 0) return;
  char name[32] = "?";
  const std::string comm = "/proc/self/task/" + std::to_string(sender) + "/comm";
  const int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    if (n > 0 && name[n - 1] == '\n') name[n - 1] = '\0';
    ::close(fd);
  }
  OV_LOG(OV_LOG_ERROR,
         "Thread {0} ({1}) of this process went through its own mount for {2}{3}: it would never "
         "end if the process were killed meanwhile\n",
         std::to_string(sender), std::string(name), state()->root, std::string(path));
}

// How long the kernel may keep names and attributes without asking again. Short: a
// program whose working folder lay inside the root before the mount still writes to the
// real files, and nobody tells the kernel of that; the runtime's own changes are told at
// once (tellKernel). Longer times measured no faster listings here: the time goes to
// the listings themselves, which this library version does not let the kernel keep.
constexpr double kCacheSeconds = 1.0;

// Tells the kernel that the entry at `relative` ("/a/b") changed beside the mount: its
// attributes and cached content, and its folder's attributes and cached listing, are
// dropped, so the next look through the mount asks again. Entries the kernel has not
// seen are skipped.
void tellKernel(OVCfMountState& mount, const std::string& relative) {
  std::lock_guard<std::mutex> lock(mount.notifyMutex);
  if (!mount.notify) return;
  fuse_invalidate_path(mount.fuse, relative.c_str());
  if (relative == "/") return;
  const std::string::size_type slash = relative.rfind('/');
  const std::string folder = slash == 0 ? std::string("/") : relative.substr(0, slash);
  fuse_invalidate_path(mount.fuse, folder.c_str());
}

// The parent folder of a kernel path ("/a/b/c") reached beneath the root descriptor
// without following links, and the last name. The root itself is the root descriptor
// with the name ".".
class Target {
 public:
  int resolve(const char* path) {
    noteOwnRequest(path);
    const int root = state()->rootFd;
    const char* relative = path[0] == '/' ? path + 1 : path;
    if (relative[0] == '\0') {
      _dir = root;
      _name = ".";
      return 0;
    }
    const char* slash = std::strrchr(relative, '/');
    if (slash == nullptr) {
      _dir = root;
      _name = relative;
      return 0;
    }
    std::string parent(relative, static_cast<size_t>(slash - relative));
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    int fd = static_cast<int>(::syscall(SYS_openat2, root, parent.c_str(), &how, sizeof how));
    if (fd < 0) return -errno;
    _owned = fd;
    _dir = fd;
    _name = slash + 1;
    return 0;
  }
  ~Target() {
    if (_owned >= 0) ::close(_owned);
  }
  int dir() const { return _dir; }
  const char* name() const { return _name.c_str(); }
  // A path naming the entry itself (not followed), for the calls that take only paths.
  std::string procPath() const { return "/proc/self/fd/" + std::to_string(_dir) + "/" + _name; }

 private:
  int _dir = -1;
  int _owned = -1;
  std::string _name;
};

int fail() { return -errno; }

// Fetches the content of the placeholder open as `fd` (path as the kernel gave it)
// when it is not on the disk; 0 when the file may be used, -EIO otherwise.
int hydrateIfNeeded(int fd, const char* path) {
  if (!OVCloudFilter::contentAbsent(fd)) return 0;
  const std::string visible = state()->root + path;
  // The hydration goes by path; what counts is the file this opener holds, which a
  // rename meanwhile may have moved away from that path.
  if (OVCloudFilter::hydrate(visible, 0, UINT64_MAX, OVCfMount::fetchTimeout()) &&
      !OVCloudFilter::contentAbsent(fd)) {
    return 0;
  }
  OV_LOG(OV_LOG_ERROR, "Opening {0} failed: its content could not be fetched\n", visible);
  return -EIO;
}

void* opInit(struct fuse_conn_info* conn, struct fuse_config* config) {
  // Reads are answered by splicing from the real file where the kernel allows it.
  const unsigned splice = FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
  conn->want |= conn->capable & splice;
  conn->max_readahead = conn->max_readahead > 0 ? conn->max_readahead : 1u << 20;
  config->use_ino = 1;
  config->readdir_ino = 1;
  config->nullpath_ok = 0;
  // An unlinked file that is still open must not turn into a hidden file the sync
  // would pick up.
  config->hard_remove = 1;
  // Changes made through the mount the kernel sees itself; those the runtime makes
  // beside it, through the real files, it is told of (see tellKernel).
  config->entry_timeout = kCacheSeconds;
  config->attr_timeout = kCacheSeconds;
  config->negative_timeout = 0;
  // Every open reads what the real file holds now: the runtime replaces a downloaded
  // file by a rename under the mount, often with the size and the modified time of the
  // version before, which the kernel's cached pages would still be taken for.
  config->auto_cache = 0;
  config->kernel_cache = 0;
  return fuse_get_context()->private_data;
}

int opGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fi != nullptr) return ::fstat(static_cast<int>(fi->fh), st) == 0 ? 0 : fail();
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::fstatat(t.dir(), t.name(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int opReadlink(const char* path, char* buffer, size_t size) {
  Target t;
  if (int r = t.resolve(path)) return r;
  ssize_t n = ::readlinkat(t.dir(), t.name(), buffer, size - 1);
  if (n < 0) return fail();
  buffer[n] = '\0';
  return 0;
}

int opMkdir(const char* path, mode_t mode) {
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::mkdirat(t.dir(), t.name(), mode) == 0 ? 0 : fail();
}

int opUnlink(const char* path) {
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::unlinkat(t.dir(), t.name(), 0) == 0 ? 0 : fail();
}

int opRmdir(const char* path) {
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::unlinkat(t.dir(), t.name(), AT_REMOVEDIR) == 0 ? 0 : fail();
}

int opSymlink(const char* target, const char* path) {
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::symlinkat(target, t.dir(), t.name()) == 0 ? 0 : fail();
}

int opRename(const char* from, const char* to, unsigned int flags) {
  Target a;
  Target b;
  if (int r = a.resolve(from)) return r;
  if (int r = b.resolve(to)) return r;
  return ::renameat2(a.dir(), a.name(), b.dir(), b.name(), flags) == 0 ? 0 : fail();
}

int opLink(const char* from, const char* to) {
  Target a;
  Target b;
  if (int r = a.resolve(from)) return r;
  if (int r = b.resolve(to)) return r;
  return ::linkat(a.dir(), a.name(), b.dir(), b.name(), 0) == 0 ? 0 : fail();
}

int opChmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi != nullptr) return ::fchmod(static_cast<int>(fi->fh), mode) == 0 ? 0 : fail();
  Target t;
  if (int r = t.resolve(path)) return r;
  struct stat st {};
  if (::fstatat(t.dir(), t.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail();
  if (S_ISLNK(st.st_mode)) return -EOPNOTSUPP;
  return ::fchmodat(t.dir(), t.name(), mode, 0) == 0 ? 0 : fail();
}

int opChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  if (fi != nullptr) return ::fchown(static_cast<int>(fi->fh), uid, gid) == 0 ? 0 : fail();
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::fchownat(t.dir(), t.name(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int opTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (fi != nullptr) return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : fail();
  Target t;
  if (int r = t.resolve(path)) return r;
  int fd = ::openat(t.dir(), t.name(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail();
  int result = hydrateIfNeeded(fd, path);
  if (result == 0 && ::ftruncate(fd, size) != 0) result = fail();
  ::close(fd);
  return result;
}

int opUtimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  if (fi != nullptr) return ::futimens(static_cast<int>(fi->fh), times) == 0 ? 0 : fail();
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::utimensat(t.dir(), t.name(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int openFile(const char* path, struct fuse_file_info* fi, bool create, mode_t mode) {
  Target t;
  if (int r = t.resolve(path)) return r;
  // A truncation waits until the content is there: the placeholder is hydrated first.
  const bool truncate = (fi->flags & O_TRUNC) != 0;
  int flags = (fi->flags & ~(O_TRUNC | O_NOCTTY)) | O_NOFOLLOW | O_CLOEXEC;
  if (!create) flags &= ~(O_CREAT | O_EXCL);
  int fd = ::openat(t.dir(), t.name(), flags, mode);
  if (fd < 0) return fail();
  int result = hydrateIfNeeded(fd, path);
  if (result == 0 && truncate && ::ftruncate(fd, 0) != 0) result = fail();
  if (result != 0) {
    ::close(fd);
    return result;
  }
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int opOpen(const char* path, struct fuse_file_info* fi) { return openFile(path, fi, false, 0); }

int opCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  return openFile(path, fi, true, mode);
}

int opRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? fail() : static_cast<int>(n);
}

int opReadBuf(const char*, struct fuse_bufvec** out, size_t size, off_t offset,
              struct fuse_file_info* fi) {
  auto* source = static_cast<struct fuse_bufvec*>(std::malloc(sizeof(struct fuse_bufvec)));
  if (source == nullptr) return -ENOMEM;
  *source = FUSE_BUFVEC_INIT(size);
  source->buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  source->buf[0].fd = static_cast<int>(fi->fh);
  source->buf[0].pos = offset;
  *out = source;
  return 0;
}

int opWrite(const char*, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? fail() : static_cast<int>(n);
}

int opStatfs(const char*, struct statvfs* st) {
  return ::fstatvfs(state()->rootFd, st) == 0 ? 0 : fail();
}

int opFlush(const char*, struct fuse_file_info* fi) {
  // Closing a duplicate gives the file system the close it reports errors on and
  // drops the program's POSIX locks, as the program's own close would.
  int copy = ::dup(static_cast<int>(fi->fh));
  if (copy < 0) return fail();
  return ::close(copy) == 0 ? 0 : fail();
}

int opRelease(const char*, struct fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int opFsync(const char*, int dataOnly, struct fuse_file_info* fi) {
  int fd = static_cast<int>(fi->fh);
  return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : fail();
}

bool ownAttribute(const char* name) {
  return std::strncmp(name, kOwnAttributePrefix, std::strlen(kOwnAttributePrefix)) == 0;
}

int opSetxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  if (ownAttribute(name)) return -EPERM;
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::lsetxattr(t.procPath().c_str(), name, value, size, flags) == 0 ? 0 : fail();
}

int opGetxattr(const char* path, const char* name, char* value, size_t size) {
  Target t;
  if (int r = t.resolve(path)) return r;
  ssize_t n = ::lgetxattr(t.procPath().c_str(), name, value, size);
  return n < 0 ? fail() : static_cast<int>(n);
}

int opListxattr(const char* path, char* list, size_t size) {
  Target t;
  if (int r = t.resolve(path)) return r;
  ssize_t n = ::llistxattr(t.procPath().c_str(), list, size);
  return n < 0 ? fail() : static_cast<int>(n);
}

int opRemovexattr(const char* path, const char* name) {
  if (ownAttribute(name)) return -EPERM;
  Target t;
  if (int r = t.resolve(path)) return r;
  return ::lremovexattr(t.procPath().c_str(), name) == 0 ? 0 : fail();
}

struct Directory {
  DIR* dir = nullptr;
  off_t offset = 0;
  struct dirent* entry = nullptr;
};

int opOpendir(const char* path, struct fuse_file_info* fi) {
  Target t;
  if (int r = t.resolve(path)) return r;
  int fd = ::openat(t.dir(), t.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail();
  auto* directory = new (std::nothrow) Directory;
  if (directory == nullptr) {
    ::close(fd);
    return -ENOMEM;
  }
  directory->dir = ::fdopendir(fd);
  if (directory->dir == nullptr) {
    int error = errno;
    ::close(fd);
    delete directory;
    return -error;
  }
  fi->fh = reinterpret_cast<uint64_t>(directory);
  // The kernel may keep the listing across openings (it drops it when the folder's
  // time changes, or when told of a change); libfuse versions whose high-level layer
  // does not pass this on list through here every time.
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  OVCfMountState* mount = state();
  std::lock_guard<std::mutex> lock(mount->mutex);
  mount->openDirectories += 1;
  return 0;
}

int opReaddir(const char*, void* buffer, fuse_fill_dir_t filler, off_t offset,
              struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  auto* directory = reinterpret_cast<Directory*>(fi->fh);
  if (offset != directory->offset) {
    ::seekdir(directory->dir, offset);
    directory->entry = nullptr;
    directory->offset = offset;
  }
  const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
  for (;;) {
    if (directory->entry == nullptr) {
      errno = 0;
      directory->entry = ::readdir(directory->dir);
      if (directory->entry == nullptr) {
        if (errno != 0) return fail();
        break;
      }
    }
    struct stat st {};
    enum fuse_fill_dir_flags fill = static_cast<enum fuse_fill_dir_flags>(0);
    if (plus && ::fstatat(::dirfd(directory->dir), directory->entry->d_name, &st,
                          AT_SYMLINK_NOFOLLOW) == 0) {
      fill = FUSE_FILL_DIR_PLUS;
    } else {
      st.st_ino = directory->entry->d_ino;
      st.st_mode = static_cast<mode_t>(directory->entry->d_type) << 12;
    }
    off_t next = ::telldir(directory->dir);
    if (filler(buffer, directory->entry->d_name, &st, next, fill)) break;
    directory->entry = nullptr;
    directory->offset = next;
  }
  return 0;
}

int opReleasedir(const char*, struct fuse_file_info* fi) {
  auto* directory = reinterpret_cast<Directory*>(fi->fh);
  ::closedir(directory->dir);
  delete directory;
  OVCfMountState* mount = state();
  std::lock_guard<std::mutex> lock(mount->mutex);
  mount->openDirectories -= 1;
  mount->changed.notify_all();
  return 0;
}

off_t opLseek(const char*, off_t offset, int whence, struct fuse_file_info* fi) {
  if (fi == nullptr) return -EINVAL;
  off_t at = ::lseek(static_cast<int>(fi->fh), offset, whence);
  return at < 0 ? fail() : at;
}

struct fuse_operations makeOperations() {
  struct fuse_operations ops {};
  ops.init = opInit;
  ops.getattr = opGetattr;
  ops.readlink = opReadlink;
  ops.mkdir = opMkdir;
  ops.unlink = opUnlink;
  ops.rmdir = opRmdir;
  ops.symlink = opSymlink;
  ops.rename = opRename;
  ops.link = opLink;
  ops.chmod = opChmod;
  ops.chown = opChown;
  ops.truncate = opTruncate;
  ops.utimens = opUtimens;
  ops.open = opOpen;
  ops.create = opCreate;
  ops.read = opRead;
  ops.read_buf = opReadBuf;
  ops.write = opWrite;
  ops.statfs = opStatfs;
  ops.flush = opFlush;
  ops.release = opRelease;
  ops.fsync = opFsync;
  ops.setxattr = opSetxattr;
  ops.getxattr = opGetxattr;
  ops.listxattr = opListxattr;
  ops.removexattr = opRemovexattr;
  ops.opendir = opOpendir;
  ops.readdir = opReaddir;
  ops.releasedir = opReleasedir;
  ops.lseek = opLseek;
  return ops;
}

void logFromFuse(enum fuse_log_level level, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  OV_LOG(level <= FUSE_LOG_ERR ? OV_LOG_ERROR : OV_LOG_INFO, "FUSE: {0}", line);
}

bool isFuse(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
}

// Runs "fusermount3 -u -z <root>", the unmount an unprivileged user is allowed.
bool unmountAsUser(const std::string& root) {
  const char* argv[] = {"fusermount3", "-u", "-q", "-z", root.c_str(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, const_cast<char* const*>(argv),
                     environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool unmountPath(const std::string& root) {
  return ::umount2(root.c_str(), MNT_DETACH) == 0 || unmountAsUser(root);
}

}  // namespace

void OVCfMount::setDevice(const std::string& device) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_device = device.empty() ? std::string("/dev/fuse") : device;
}

void OVCfMount::setFetchTimeout(std::chrono::milliseconds timeout) {
  g_fetchTimeoutMs = timeout.count();
}

std::chrono::milliseconds OVCfMount::fetchTimeout() {
  return std::chrono::milliseconds(g_fetchTimeoutMs.load());
}

bool OVCfMount::clearStale(const std::string& root) {
  // A folder this process mounts over is served by it, so not stale; looking at it would
  // go through this process's own mount.
  if (nfs::OVNativePath::backing(root) != root) return false;
  // A mount whose process died answers ENOTCONN. The kernel may still answer a stat of
  // its root from the attributes it cached, so the folder is opened as well.
  struct stat st {};
  if (::stat(root.c_str(), &st) == 0) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
  }
  if (errno != ENOTCONN) return false;
  if (!unmountPath(root)) {
    OV_LOG(OV_LOG_ERROR, "Cannot clear the stale mount on {0}: {1}\n", root, std::strerror(errno));
    return false;
  }
  OV_LOG(OV_LOG_INFO, "Cleared a stale mount left on {0}\n", root);
  return true;
}

std::unique_ptr<OVCfMount> OVCfMount::mount(const std::string& root, std::string& reason,
                                            const std::string& alias) {
  clearStale(root);
  std::string device;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    device = g_device;
  }
  if (::access(device.c_str(), R_OK | W_OK) != 0) {
    reason = device + ": " + std::strerror(errno);
    return nullptr;
  }
  if (isFuse(root)) {
    reason = root + " is already a FUSE mount";
    return nullptr;
  }
  static std::once_flag logOnce;
  std::call_once(logOnce, [] { fuse_set_log_func(logFromFuse); });

  auto state = std::make_shared<OVCfMountState>();
  state->root = root;
  if (alias != root) state->alias = alias;
  state->rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (state->rootFd < 0) {
    reason = root + ": " + std::strerror(errno);
    return nullptr;
  }
  const char* argv[] = {"parvel", "-o", "fsname=parvel,subtype=parvel,default_permissions",
                        nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  static const struct fuse_operations operations = makeOperations();
  state->fuse = fuse_new(&args, &operations, sizeof operations, state.get());
  fuse_opt_free_args(&args);
  if (state->fuse == nullptr) {
    reason = "the file system could not be set up";
    ::close(state->rootFd);
    return nullptr;
  }
  // The runtime's paths in the folder reach the real files before the mount covers it:
  // a thread of this process that looked at the folder in between would go through the
  // mount. (Until the serving loop runs, the kernel is told of nothing.)
  std::weak_ptr<OVCfMountState> weak = state;
  auto onChange = [weak](const std::string& relative) {
    if (std::shared_ptr<OVCfMountState> mount = weak.lock()) tellKernel(*mount, relative);
  };
  nfs::OVNativePath::cover(root, state->rootFd, onChange);
  if (!state->alias.empty()) nfs::OVNativePath::cover(state->alias, state->rootFd, onChange);
  if (fuse_mount(state->fuse, root.c_str()) != 0) {
    nfs::OVNativePath::uncover(root);
    if (!state->alias.empty()) nfs::OVNativePath::uncover(state->alias);
    reason = "the mount on " + root + " was refused";
    fuse_destroy(state->fuse);
    ::close(state->rootFd);
    return nullptr;
  }

  std::shared_ptr<OVCfMountState> shared = state;
  try {
    state->loop = std::thread([shared] {
      struct fuse_loop_config* config = fuse_loop_cfg_create();
      if (config != nullptr) {
        // Openers wait in their request while a placeholder hydrates; others go on.
        fuse_loop_cfg_set_max_threads(config, 64);
        fuse_loop_cfg_set_idle_threads(config, 4);
        fuse_loop_mt(shared->fuse, config);
        fuse_loop_cfg_destroy(config);
      }
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->finished = true;
      shared->changed.notify_all();
      if (shared->orphaned) {
        fuse_destroy(shared->fuse);
        ::close(shared->rootFd);
      }
    });
  } catch (const std::exception& error) {
    nfs::OVNativePath::uncover(root);
    if (!state->alias.empty()) nfs::OVNativePath::uncover(state->alias);
    {
      std::lock_guard<std::mutex> lock(state->notifyMutex);
      state->notify = false;
    }
    unmountPath(root);
    fuse_destroy(state->fuse);
    ::close(state->rootFd);
    reason = error.what();
    return nullptr;
  }
  return std::unique_ptr<OVCfMount>(new OVCfMount(std::move(state)));
}

OVCfMount::OVCfMount(std::shared_ptr<OVCfMountState> state) : _state(std::move(state)) {}

OVCfMount::~OVCfMount() {
  nfs::OVNativePath::uncover(_state->root);
  if (!_state->alias.empty()) nfs::OVNativePath::uncover(_state->alias);
  {
    std::lock_guard<std::mutex> lock(_state->notifyMutex);
    _state->notify = false;
  }
  // The kernel sends the release of a closed listing in the background, and drops what
  // it has not sent yet once the mount is gone: the library's record of that listing
  // and its buffers would never be freed. A listing closed just before is let finish.
  std::unique_lock<std::mutex> lock(_state->mutex);
  _state->changed.wait_for(lock, std::chrono::seconds(2),
                           [this] { return _state->openDirectories == 0 || _state->finished; });
  lock.unlock();
  // Lazy: programs that still have files open through the mount keep them until they
  // close them; the folder shows the real files again at once. The kernel then ends the
  // connection and the serving threads return. (The library's own unmount closes the
  // device first, under threads still reading it.)
  if (!unmountPath(_state->root)) {
    OV_LOG(OV_LOG_ERROR, "Cannot unmount {0}: {1}\n", _state->root, std::strerror(errno));
  }
  lock.lock();
  if (_state->changed.wait_for(lock, std::chrono::seconds(5),
                               [this] { return _state->finished; })) {
    lock.unlock();
    _state->loop.join();
    // The connection has ended: this only releases the library's record of the mount.
    fuse_unmount(_state->fuse);
    fuse_destroy(_state->fuse);
    ::close(_state->rootFd);
    return;
  }
  OV_LOG(OV_LOG_INFO, "Files under {0} are still open; the old mount ends when they close\n",
         _state->root);
  _state->orphaned = true;
  _state->loop.detach();
}

const std::string& OVCfMount::root() const { return _state->root; }

uint64_t OVCfMount::ownRequests() { return g_ownRequests.load(); }

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
