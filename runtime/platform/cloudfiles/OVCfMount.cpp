#define FUSE_USE_VERSION 314

#include "runtime/platform/cloudfiles/OVCfMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <limits.h>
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
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCfHydration.h"
#include "runtime/platform/cloudfiles/OVCfMountNodes.h"
#include "runtime/platform/cloudfiles/OVCfMountTable.h"
#include "runtime/platform/cloudfiles/OVCfPlaceholders.h"
#include "runtime/platform/cloudfiles/OVCfTransfer.h"
#include "runtime/platform/cloudfiles/OVCfTrash.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/fs/OVShownPath.h"

extern char** environ;

namespace ov {
namespace platform {
namespace cloudfiles {

// A listing opened through the mount: the real folder's stream and where the kernel
// reads in it.
struct OVCfOpenListing {
  DIR* dir = nullptr;
  off_t offset = 0;
  struct dirent* entry = nullptr;
};

struct OVCfMountState {
  std::string root;   // the folder as the user sees it
  std::string alias;  // another name of it through a link, or empty
  int rootFd = -1;    // the real folder under the mount
  struct fuse_session* session = nullptr;
  OVCfMountNodes nodes;  // the entries the kernel holds
  std::thread loop;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;  // the serving loop has returned
  // Listings opened through the mount and not yet released: those left when the serving
  // loop returns (their release dropped with the mount) are let go of then.
  std::set<OVCfOpenListing*> openListings;
  // Handles of the files opened through the mount and not yet released (see noteHandle).
  std::set<uint64_t> openFiles;
  bool orphaned = false;  // the owner is gone: the loop's thread releases what is left
  // Held while the kernel is told of a change made beside the mount; `notify` is true
  // from the mount until the mount ends.
  std::mutex notifyMutex;
  bool notify = false;
  // Names gone from the real files whose entries the kernel is still to drop, as (folder,
  // name), told by `forgetter` (see tellKernel); `forgetterStops` ends it. `goneAdded`
  // counts the names added, `goneDropped` those the kernel was told of.
  std::mutex goneMutex;
  std::condition_variable goneChanged;
  std::deque<std::pair<uint64_t, std::string>> gone;
  uint64_t goneAdded = 0;
  uint64_t goneDropped = 0;
  int hydrating = 0;  // openers waiting for a placeholder's content
  bool forgetterStops = false;
  std::thread forgetter;
  uint64_t mountId = 0;            // in the mount table
  std::atomic<bool> taken{false};  // unmounted by another program
};

namespace {

namespace nfs = ov::platform::fs;

std::mutex g_settingsMutex;
std::string g_device = "/dev/fuse";
std::atomic<int64_t> g_fetchTimeoutMs{60000};
// How long the end of a mount waits for the kernel to end its connection when nothing
// is open through it (see ~OVCfMount).
std::atomic<int64_t> g_unmountPatienceMs{1000};
// How long the end of a mount waits for the releases of listings closed just before.
constexpr std::chrono::milliseconds kReleasesInFlight{250};
std::atomic<uint64_t> g_ownRequests{0};

// The layer's own records live in these attributes; programs must not forge them.
constexpr const char* kOwnAttributePrefix = "user.parvel.";

OVCfMountState& stateOf(fuse_req_t req) {
  return *static_cast<OVCfMountState*>(fuse_req_userdata(req));
}

// Counts a request about `relative` that a thread of this very process sent (the kernel
// gives the sending thread's id; 0 for its own requests).
void noteOwnRequest(fuse_req_t req, const std::string& relative) {
  const pid_t sender = fuse_req_ctx(req)->pid;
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
         "Thread {0} ({1}) of this process went through its own mount for {2}/{3}: it would "
         "never end if the process were killed meanwhile\n",
         std::to_string(sender), std::string(name), stateOf(req).root, relative);
}

// How long the kernel may keep names, attributes and listings without asking again.
// Changes made through the mount the kernel sees itself, and those the runtime makes
// beside it, through the real files, it is told of at once (tellKernel). Only a program
// that writes to the real files itself (one whose working folder lay inside the root
// before the mount) is seen through the mount this much later.
constexpr double kCacheSeconds = 30.0;

// Tells the kernel that the entry at `relative` ("/a/b") changed beside the mount: its
// attributes and cached content (the content only when `content`: a fetch's reports
// keep it, as readers hold pages of it while they wait for that fetch), and its
// folder's attributes and cached listing, are dropped, so the next look through the mount asks
// again, and finds whatever the real files hold at that path (calls reach entries by their paths).
// Entries the kernel does not hold are skipped. This drops inodes only, which takes no lock of the
// kernel that a request under way may hold: it is safe from any thread, also one serving a request
// (an opener's hydration reports its file changed), and done before the change's call
// returns.
//
// A name gone from the real files is also dropped from the kernel's names, so that an
// open that may create the file through the mount makes it anew instead of opening the
// gone one. That takes the lock of the folder, which a request waiting for a hydration
// may hold (a create over a placeholder) while the hydration waits for the very thread
// that reports: it is left to the forgetter thread, and the reporter waits for it only
// while no opener waits for a hydration. A look at the name already finds it gone.
void tellKernel(OVCfMountState& mount, const std::string& relative, bool content) {
  std::unique_lock<std::mutex> lock(mount.notifyMutex);
  if (!mount.notify) return;
  const uint64_t node = mount.nodes.find(relative);
  // An offset of -1 drops the attributes alone.
  if (node != 0) fuse_lowlevel_notify_inval_inode(mount.session, node, content ? 0 : -1, 0);
  if (relative == "/" || relative.empty()) return;
  const std::string::size_type slash = relative.rfind('/');
  const std::string folder = slash == 0 ? std::string("/") : relative.substr(0, slash);
  const uint64_t parent = mount.nodes.find(folder);
  if (parent == 0) return;
  fuse_lowlevel_notify_inval_inode(mount.session, parent, 0, 0);
  struct stat st {};
  if (node == 0 || ::fstatat(mount.rootFd, relative.c_str() + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT) {
    return;
  }
  std::unique_lock<std::mutex> goneLock(mount.goneMutex);
  mount.gone.emplace_back(parent, relative.substr(slash + 1));
  const uint64_t added = ++mount.goneAdded;
  mount.goneChanged.notify_all();
  lock.unlock();
  mount.goneChanged.wait_for(goneLock, std::chrono::seconds(1), [&] {
    return mount.goneDropped >= added || mount.hydrating > 0 || mount.forgetterStops;
  });
}

// The forgetter thread: drops the names tellKernel found gone from the kernel's names,
// until the mount ends.
void forgetGoneNames(OVCfMountState& mount) {
  std::unique_lock<std::mutex> lock(mount.goneMutex);
  for (;;) {
    mount.goneChanged.wait(lock, [&] { return mount.forgetterStops || !mount.gone.empty(); });
    if (mount.forgetterStops) return;
    const std::pair<uint64_t, std::string> name = std::move(mount.gone.front());
    mount.gone.pop_front();
    lock.unlock();
    fuse_lowlevel_notify_inval_entry(mount.session, name.first, name.second.c_str(),
                                     name.second.size());
    lock.lock();
    mount.goneDropped += 1;
    mount.goneChanged.notify_all();
  }
}

// Ends the forgetter thread; names not yet dropped stay until their time is up.
void stopForgetter(OVCfMountState& mount) {
  {
    std::lock_guard<std::mutex> lock(mount.goneMutex);
    mount.forgetterStops = true;
    mount.goneChanged.notify_all();
  }
  if (mount.forgetter.joinable()) mount.forgetter.join();
}

// The parent folder of an entry (its path from the root, "a/b/c") reached beneath the
// root descriptor without following links, and the last name. The root itself is the
// root descriptor with the name ".".
class Target {
 public:
  int resolve(int root, std::string relative) {
    _relative = std::move(relative);
    if (_relative.empty()) {
      _dir = root;
      _name = ".";
      return 0;
    }
    const std::string::size_type slash = _relative.rfind('/');
    if (slash == std::string::npos) {
      _dir = root;
      _name = _relative;
      return 0;
    }
    const std::string parent = _relative.substr(0, slash);
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    int fd = static_cast<int>(::syscall(SYS_openat2, root, parent.c_str(), &how, sizeof how));
    if (fd < 0) return -errno;
    _owned = fd;
    _dir = fd;
    _name = _relative.substr(slash + 1);
    return 0;
  }
  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (_owned >= 0) ::close(_owned);
  }
  int dir() const { return _dir; }
  const char* name() const { return _name.c_str(); }
  const std::string& relative() const { return _relative; }
  // A path naming the entry itself (not followed), for the calls that take only paths.
  std::string procPath() const { return "/proc/self/fd/" + std::to_string(_dir) + "/" + _name; }

 private:
  int _dir = -1;
  int _owned = -1;
  std::string _name;
  std::string _relative;
};

// Finds the entry `node` (or `name` in the folder `node`) on the real files.
int locate(fuse_req_t req, fuse_ino_t node, const char* name, Target& target) {
  OVCfMountState& mount = stateOf(req);
  std::string relative;
  if (!mount.nodes.path(node, relative)) return -ENOENT;
  if (name != nullptr) {
    if (!relative.empty()) relative += '/';
    relative += name;
  }
  noteOwnRequest(req, relative);
  return target.resolve(mount.rootFd, std::move(relative));
}

int fail() { return -errno; }

void replyError(fuse_req_t req, int result) { fuse_reply_err(req, -result); }

// Listings carry this bit in their handle, files opened to read while their content is
// fetched (FetchedFile) this one, other files their descriptor.
constexpr uint64_t kDirectoryHandle = uint64_t{1} << 63;
constexpr uint64_t kFetchedHandle = uint64_t{1} << 62;

// A placeholder opened to read while its content is being fetched: each read waits for
// its own range only and is answered from the fetch (the placeholder itself gets the
// content only once it is whole), then, once it is whole, from the file.
struct FetchedFile {
  int fd = -1;  // the placeholder
  std::shared_ptr<OVCfTransfer> transfer;
};

FetchedFile* fetchedOf(const struct fuse_file_info* fi) {
  if (fi == nullptr || (fi->fh & kDirectoryHandle) != 0 || (fi->fh & kFetchedHandle) == 0) {
    return nullptr;
  }
  return reinterpret_cast<FetchedFile*>(fi->fh & ~kFetchedHandle);
}

// The descriptor of an open file, or -1 for none (no handle, or a listing's).
int descriptor(const struct fuse_file_info* fi) {
  if (fi == nullptr || (fi->fh & kDirectoryHandle) != 0) return -1;
  if (const FetchedFile* fetched = fetchedOf(fi)) return fetched->fd;
  return static_cast<int>(fi->fh);
}

// Describes the entry `name` of the folder `parent` (found as `target`, or open as `fd`)
// to the kernel, which holds it from then on.
int describe(fuse_req_t req, fuse_ino_t parent, const char* name, const Target& target, int fd,
             struct fuse_entry_param& entry) {
  entry = fuse_entry_param{};
  const int result = fd >= 0
                         ? ::fstat(fd, &entry.attr)
                         : ::fstatat(target.dir(), target.name(), &entry.attr, AT_SYMLINK_NOFOLLOW);
  if (result != 0) return fail();
  if (fd >= 0) {
    OVCfPlaceholders::showSize(fd, entry.attr);
  } else {
    OVCfPlaceholders::showSize(target.procPath(), entry.attr);
  }
  entry.ino = stateOf(req).nodes.remember(parent, name);
  if (entry.ino == 0) return -ENOENT;
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  return 0;
}

// Answers with the entry `name` of `parent` once `result` (of the call that made it) is 0.
void replyEntry(fuse_req_t req, fuse_ino_t parent, const char* name, const Target& target,
                int result) {
  struct fuse_entry_param entry {};
  if (result == 0) result = describe(req, parent, name, target, -1, entry);
  if (result != 0) {
    replyError(req, result);
    return;
  }
  // An interrupted request: the kernel never took the entry.
  if (fuse_reply_entry(req, &entry) == -ENOENT) stateOf(req).nodes.forget(entry.ino, 1);
}

// Fetches the content of the placeholder open as `fd` (reached as `target`) when it is
// not on the disk; 0 when the file may be used, -EIO otherwise. With `reading`, only its
// first block is waited for: the fetch goes on for the reads that follow (`reading` set
// to the running fetch; left null when the content is on the disk).
int hydrateIfNeeded(OVCfMountState& mount, int fd, const Target& target,
                    std::shared_ptr<OVCfTransfer>* reading = nullptr) {
  if (!OVCloudFilter::contentAbsent(fd)) return 0;
  // Written to while no mount served it (the folder was unmounted): what it holds is the
  // user's edit, opened as it is and never replaced by the server's bytes.
  if (OVCfPlaceholders::keepLocalEdit(fd)) {
    OV_LOG(OV_LOG_INFO, "{0}/{1} was edited while unmounted: kept as a local edit\n", mount.root,
           target.relative());
    return 0;
  }
  // Reporters stop waiting for the forgetter, which may wait for this request.
  struct Waiting {
    explicit Waiting(OVCfMountState& m) : mount(m) { add(1); }
    ~Waiting() { add(-1); }
    void add(int n) {
      std::lock_guard<std::mutex> lock(mount.goneMutex);
      mount.hydrating += n;
      mount.goneChanged.notify_all();
    }
    OVCfMountState& mount;
  } waiting(mount);
  const std::string visible = mount.root + "/" + target.relative();
  // The hydration goes by path; what counts is the file this opener holds, which a
  // rename meanwhile may have moved away from that path.
  if (reading != nullptr) {
    if (OVCfHydration::openToRead(visible, OVCfMount::fetchTimeout(), *reading)) {
      struct stat held {};
      const bool same =
          *reading == nullptr ||
          (::fstat(fd, &held) == 0 && (*reading)->file == std::make_pair(held.st_dev, held.st_ino));
      if (same && (*reading != nullptr || !OVCloudFilter::contentAbsent(fd))) return 0;
      OVCfHydration::closeRead(*reading);
      reading->reset();
    }
  } else if (OVCloudFilter::hydrate(visible, 0, UINT64_MAX, OVCfMount::fetchTimeout()) &&
             !OVCloudFilter::contentAbsent(fd)) {
    return 0;
  }
  OV_LOG(OV_LOG_ERROR, "Opening {0} failed: its content could not be fetched\n",
         ov::platform::fs::shownPath(visible));
  return -EIO;
}

void opInit(void*, struct fuse_conn_info* conn) {
  // Reads are answered by copying from the real file, never by splicing its pages into
  // the device: the kernel refuses some splices (pages of a disk mounted again after a
  // cut, say), and the library then drops the request unanswered, leaving its reader
  // waiting for ever with the page locked. A copy that fails is answered as an error.
  conn->want &= ~(FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
  // Content kept across opens is dropped when a fetch of the attributes finds another
  // size or modified time.
  conn->want |= conn->capable & FUSE_CAP_AUTO_INVAL_DATA;
  conn->max_readahead = conn->max_readahead > 0 ? conn->max_readahead : 1u << 20;
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Target t;
  const int result = locate(req, parent, name, t);
  replyEntry(req, parent, name, t, result);
}

void opForget(fuse_req_t req, fuse_ino_t node, uint64_t count) {
  stateOf(req).nodes.forget(node, count);
  fuse_reply_none(req);
}

void opForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) stateOf(req).nodes.forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t node, struct fuse_file_info* fi) {
  struct stat st {};
  int result = 0;
  const int fd = descriptor(fi);
  if (fd >= 0) {
    result = ::fstat(fd, &st) == 0 ? 0 : fail();
    if (result == 0) OVCfPlaceholders::showSize(fd, st);
  } else {
    Target t;
    result = locate(req, node, nullptr, t);
    if (result == 0) {
      result = ::fstatat(t.dir(), t.name(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
    }
    if (result == 0) OVCfPlaceholders::showSize(t.procPath(), st);
  }
  if (result != 0) {
    replyError(req, result);
    return;
  }
  fuse_reply_attr(req, &st, kCacheSeconds);
}

int changeMode(const Target& t, int fd, mode_t mode) {
  if (fd >= 0) return ::fchmod(fd, mode) == 0 ? 0 : fail();
  struct stat st {};
  if (::fstatat(t.dir(), t.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail();
  if (S_ISLNK(st.st_mode)) return -EOPNOTSUPP;
  return ::fchmodat(t.dir(), t.name(), mode, 0) == 0 ? 0 : fail();
}

int changeOwner(const Target& t, int fd, uid_t uid, gid_t gid) {
  if (fd >= 0) return ::fchown(fd, uid, gid) == 0 ? 0 : fail();
  return ::fchownat(t.dir(), t.name(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int changeSize(OVCfMountState& mount, const Target& t, int fd, off_t size) {
  if (fd >= 0) return ::ftruncate(fd, size) == 0 ? 0 : fail();
  int own = ::openat(t.dir(), t.name(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (own < 0) return fail();
  // Cut to nothing, a file needs none of its content.
  int result =
      size == 0 && OVCfPlaceholders::emptyForTruncation(own) ? 0 : hydrateIfNeeded(mount, own, t);
  if (result == 0 && ::ftruncate(own, size) != 0) result = fail();
  ::close(own);
  return result;
}

int changeTimes(const Target& t, int fd, const struct timespec times[2]) {
  if (fd >= 0) return ::futimens(fd, times) == 0 ? 0 : fail();
  return ::utimensat(t.dir(), t.name(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

void opSetattr(fuse_req_t req, fuse_ino_t node, struct stat* attr, int valid,
               struct fuse_file_info* fi) {
  Target t;
  const int fd = descriptor(fi);
  int result = fd >= 0 ? 0 : locate(req, node, nullptr, t);
  if (result == 0 && (valid & FUSE_SET_ATTR_MODE) != 0) result = changeMode(t, fd, attr->st_mode);
  if (result == 0 && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
    const uid_t uid = (valid & FUSE_SET_ATTR_UID) != 0 ? attr->st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (valid & FUSE_SET_ATTR_GID) != 0 ? attr->st_gid : static_cast<gid_t>(-1);
    result = changeOwner(t, fd, uid, gid);
  }
  if (result == 0 && (valid & FUSE_SET_ATTR_SIZE) != 0) {
    result = changeSize(stateOf(req), t, fd, attr->st_size);
  }
  if (result == 0 && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if ((valid & FUSE_SET_ATTR_ATIME_NOW) != 0) {
      times[0].tv_nsec = UTIME_NOW;
    } else if ((valid & FUSE_SET_ATTR_ATIME) != 0) {
      times[0] = attr->st_atim;
    }
    if ((valid & FUSE_SET_ATTR_MTIME_NOW) != 0) {
      times[1].tv_nsec = UTIME_NOW;
    } else if ((valid & FUSE_SET_ATTR_MTIME) != 0) {
      times[1] = attr->st_mtim;
    }
    result = changeTimes(t, fd, times);
  }
  struct stat st {};
  if (result == 0) {
    const int done =
        fd >= 0 ? ::fstat(fd, &st) : ::fstatat(t.dir(), t.name(), &st, AT_SYMLINK_NOFOLLOW);
    if (done != 0) {
      result = fail();
    } else if (fd >= 0) {
      OVCfPlaceholders::showSize(fd, st);
    } else {
      OVCfPlaceholders::showSize(t.procPath(), st);
    }
  }
  if (result != 0) {
    replyError(req, result);
    return;
  }
  fuse_reply_attr(req, &st, kCacheSeconds);
}

void opReadlink(fuse_req_t req, fuse_ino_t node) {
  Target t;
  if (int r = locate(req, node, nullptr, t)) return replyError(req, r);
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlinkat(t.dir(), t.name(), buffer, sizeof buffer - 1);
  if (n < 0) return replyError(req, fail());
  buffer[n] = '\0';
  fuse_reply_readlink(req, buffer);
}

void opMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  Target t;
  int result = locate(req, parent, name, t);
  // Only plain files are made here (as by an open that creates them).
  if (result == 0 && !S_ISREG(mode)) result = -ENOSYS;
  if (result == 0) {
    int fd =
        ::openat(t.dir(), t.name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      result = fail();
    } else {
      ::close(fd);
    }
  }
  replyEntry(req, parent, name, t, result);
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  Target t;
  int result = locate(req, parent, name, t);
  if (result == 0 && ::mkdirat(t.dir(), t.name(), mode) != 0) result = fail();
  replyEntry(req, parent, name, t, result);
}

std::mutex g_keeperMutex;
OVCloudFilter::DeletionKeeper g_keeper;

// A file of the sync another program deletes (the keeper says which) goes to the user's
// trash instead, with its content: a placeholder whose content is away is fetched first.
// 1 when it was kept, 0 when it is deleted as it is, otherwise the error; an error
// leaves the file where it is.
int keepInTrash(OVCfMountState& mount, const Target& t) {
  OVCloudFilter::DeletionKeeper keeper;
  {
    std::lock_guard<std::mutex> lock(g_keeperMutex);
    keeper = g_keeper;
  }
  struct stat st {};
  if (!keeper || ::fstatat(t.dir(), t.name(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || !keeper(mount.root, t.relative())) {
    return 0;
  }
  const std::string visible = mount.root + "/" + t.relative();
  {
    OVCfFd fd(::openat(t.dir(), t.name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid() && OVCloudFilter::contentAbsent(fd.get()) &&
        !(OVCloudFilter::hydrate(visible, 0, UINT64_MAX, OVCfMount::fetchTimeout()) &&
          !OVCloudFilter::contentAbsent(fd.get()))) {
      OV_LOG(OV_LOG_ERROR, "Not deleted: {0} could not be fetched for the trash\n",
             ov::platform::fs::shownPath(visible));
      return -EIO;
    }
  }
  const int kept = OVCfTrash::keep(t.dir(), t.name(), visible);
  if (kept != 0) {
    OV_LOG(OV_LOG_ERROR, "Not deleted: {0} could not be kept in the trash: {1}\n",
           ov::platform::fs::shownPath(visible), std::strerror(-kept));
    return kept;
  }
  return 1;
}

void remove(fuse_req_t req, fuse_ino_t parent, const char* name, int flags) {
  Target t;
  int result = locate(req, parent, name, t);
  int kept = 0;
  if (result == 0 && flags == 0) kept = keepInTrash(stateOf(req), t);
  if (kept < 0) result = kept;
  if (result == 0 && kept == 0 && ::unlinkat(t.dir(), t.name(), flags) != 0) result = fail();
  // An unlinked file that is still open must not turn into a hidden file the sync
  // would pick up: it is gone at once, also for those who hold it.
  if (result == 0) stateOf(req).nodes.removed(parent, name);
  replyError(req, result);
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { remove(req, parent, name, 0); }

void opRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  remove(req, parent, name, AT_REMOVEDIR);
}

void opSymlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
  Target t;
  int result = locate(req, parent, name, t);
  if (result == 0 && ::symlinkat(link, t.dir(), t.name()) != 0) result = fail();
  replyEntry(req, parent, name, t, result);
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
              const char* newName, unsigned int flags) {
  Target a;
  Target b;
  int result = locate(req, parent, name, a);
  if (result == 0) result = locate(req, newParent, newName, b);
  if (result == 0 && ::renameat2(a.dir(), a.name(), b.dir(), b.name(), flags) != 0) {
    result = fail();
  }
  if (result == 0) {
    stateOf(req).nodes.renamed(parent, name, newParent, newName, (flags & RENAME_EXCHANGE) != 0);
  }
  replyError(req, result);
}

void opLink(fuse_req_t req, fuse_ino_t node, fuse_ino_t newParent, const char* newName) {
  Target a;
  Target b;
  int result = locate(req, node, nullptr, a);
  if (result == 0) result = locate(req, newParent, newName, b);
  if (result == 0 && ::linkat(a.dir(), a.name(), b.dir(), b.name(), 0) != 0) result = fail();
  replyEntry(req, newParent, newName, b, result);
}

// Opens the real file for the flags of an opener; its descriptor in `fd`. An opener that
// only reads gets the file once its first block is there (`reading` then set to the
// fetch, see hydrateIfNeeded); one that writes once it is whole; one that truncates at
// once, as an empty file of its own (it needs none of the content), unless a fetch of
// the file runs, which it waits for.
int openFile(OVCfMountState& mount, const Target& t, int openFlags, bool create, mode_t mode,
             int& fd, std::shared_ptr<OVCfTransfer>* reading = nullptr) {
  const bool truncate = (openFlags & O_TRUNC) != 0;
  int flags = (openFlags & ~(O_TRUNC | O_NOCTTY)) | O_NOFOLLOW | O_CLOEXEC;
  if (!create) flags &= ~(O_CREAT | O_EXCL);
  fd = ::openat(t.dir(), t.name(), flags, mode);
  if (fd < 0) return fail();
  const bool onlyReads = (openFlags & O_ACCMODE) == O_RDONLY && !truncate;
  const bool emptied =
      truncate && (openFlags & O_ACCMODE) != O_RDONLY && OVCfPlaceholders::emptyForTruncation(fd);
  int result = emptied ? 0 : hydrateIfNeeded(mount, fd, t, onlyReads ? reading : nullptr);
  if (result == 0 && truncate && ::ftruncate(fd, 0) != 0) result = fail();
  if (result != 0) {
    ::close(fd);
    fd = -1;
  }
  return result;
}

// How much older than now a file's changed time must be to tell every later write
// apart: file systems keep it in steps of up to 2 seconds (FAT), most in steps of a
// clock tick.
constexpr int64_t kSettledNs = int64_t{2} * 1000 * 1000 * 1000 + 1;

// Whether an open of `node`, the real file open as `fd`, may keep the content the
// kernel cached of it. A change the runtime makes beside the mount drops that content
// at once (tellKernel), and writes through the mount keep it up to date; this also
// drops it for any other change: the runtime replacing a downloaded file by a rename
// (often with the size and the modified time of the version before), a program writing
// to the real files, a write through another name of a hard-linked file. Kept only
// when the file is the one of the node's previous open and its size and times are as
// they were then, already settled (see OVCfMountNodes::sameContent), and no program
// read through a file a rename has replaced since (see OVCfMountNodes::servedFrom).
bool keepContent(OVCfMountState& mount, fuse_ino_t node, int fd) {
  struct stat st {};
  struct timespec now {};
  if (::fstat(fd, &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const int64_t nowNs = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  const int64_t changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return mount.nodes.sameContent(node, st, nowNs - changedNs >= kSettledNs);
}

// Lets go of an open file's handle.
void closeHandle(const struct fuse_file_info* fi) {
  if (FetchedFile* fetched = fetchedOf(fi)) {
    OVCfHydration::closeRead(fetched->transfer);
    ::close(fetched->fd);
    delete fetched;
    return;
  }
  ::close(descriptor(fi));
}

// Notes the handle of a file about to be handed to the kernel, before the answer that
// hands it over: a file closed right before an unmount has its release dropped with the
// mount, and what the handle holds is let go of once the serving loop has returned.
void noteHandle(OVCfMountState& mount, const struct fuse_file_info* fi) {
  std::lock_guard<std::mutex> lock(mount.mutex);
  mount.openFiles.insert(fi->fh);
}

// Lets go of a noted handle (released, or never taken by the kernel).
void dropHandle(OVCfMountState& mount, const struct fuse_file_info* fi) {
  {
    std::lock_guard<std::mutex> lock(mount.mutex);
    mount.openFiles.erase(fi->fh);
  }
  closeHandle(fi);
}

// Once the serving loop has returned no release can come: the handles still noted are
// let go of.
void closeLeftHandles(OVCfMountState& mount) {
  std::set<uint64_t> left;
  {
    std::lock_guard<std::mutex> lock(mount.mutex);
    left.swap(mount.openFiles);
  }
  for (const uint64_t handle : left) {
    struct fuse_file_info fi {};
    fi.fh = handle;
    closeHandle(&fi);
  }
}

void opOpen(fuse_req_t req, fuse_ino_t node, struct fuse_file_info* fi) {
  Target t;
  if (int r = locate(req, node, nullptr, t)) return replyError(req, r);
  int fd = -1;
  std::shared_ptr<OVCfTransfer> reading;
  if (int r = openFile(stateOf(req), t, fi->flags, false, 0, fd, &reading)) {
    return replyError(req, r);
  }
  if (reading) {
    auto* fetched = new (std::nothrow) FetchedFile{fd, reading};
    if (fetched == nullptr) {
      OVCfHydration::closeRead(reading);
      ::close(fd);
      return replyError(req, -ENOMEM);
    }
    fi->fh = reinterpret_cast<uint64_t>(fetched) | kFetchedHandle;
    fi->keep_cache = 0;
  } else {
    fi->fh = static_cast<uint64_t>(fd);
    // The kernel keeps the content it read of the file across opens only while the real
    // file is the very one it read, unchanged since (see keepContent).
    fi->keep_cache = keepContent(stateOf(req), node, fd) ? 1 : 0;
  }
  // An interrupted open: the opener never got the file.
  OVCfMountState& mount = stateOf(req);
  noteHandle(mount, fi);
  if (fuse_reply_open(req, fi) == -ENOENT) dropHandle(mount, fi);
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
              struct fuse_file_info* fi) {
  Target t;
  if (int r = locate(req, parent, name, t)) return replyError(req, r);
  int fd = -1;
  if (int r = openFile(stateOf(req), t, fi->flags, true, mode, fd)) return replyError(req, r);
  struct fuse_entry_param entry {};
  if (int r = describe(req, parent, name, t, fd, entry)) {
    ::close(fd);
    return replyError(req, r);
  }
  fi->fh = static_cast<uint64_t>(fd);
  fi->keep_cache = 0;
  OVCfMountState& mount = stateOf(req);
  noteHandle(mount, fi);
  if (fuse_reply_create(req, &entry, fi) == -ENOENT) {
    dropHandle(mount, fi);
    mount.nodes.forget(entry.ino, 1);
  }
}

// The kernel caches content of `node` read or written through the real file open as
// `fd` (see OVCfMountNodes::servedFrom). Told before the answer, so that an open made
// after the caller has its bytes already knows, and again after it, since an open that
// came in between settled the node before those bytes reached the cache. Once answered,
// the program may close the file at once: its handle, and the descriptor in it, may be
// gone by the second note, which therefore tells the identity read for the first.
class ServedNote {
 public:
  ServedNote(OVCfMountState& mount, fuse_ino_t node, int fd) : _mount(mount), _node(node) {
    _known = fd >= 0 && ::fstat(fd, &_st) == 0;
    tell();
  }
  ServedNote(const ServedNote&) = delete;
  ServedNote& operator=(const ServedNote&) = delete;
  // After the answer: the handle is not looked at again.
  void tell() {
    if (_known) _mount.nodes.servedFrom(_node, _st);
  }

 private:
  OVCfMountState& _mount;
  fuse_ino_t _node;
  struct stat _st {};
  bool _known = false;
};

void opRead(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset, struct fuse_file_info* fi) {
  OVCfMountState& mount = stateOf(req);
  if (FetchedFile* fetched = fetchedOf(fi)) {
    std::vector<char> buffer(size);
    const ssize_t n =
        OVCfHydration::readFetched(*fetched->transfer, buffer.data(), size,
                                   static_cast<uint64_t>(offset), OVCfMount::fetchTimeout());
    if (n >= 0) {
      fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
      return;
    }
    // The whole content is in the file now (else the fetch failed).
    if (n != -EAGAIN) return replyError(req, static_cast<int>(n));
  }
  struct fuse_bufvec source = FUSE_BUFVEC_INIT(size);
  source.buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  source.buf[0].fd = descriptor(fi);
  source.buf[0].pos = offset;
  ServedNote served(mount, node, source.buf[0].fd);
  fuse_reply_data(req, &source, FUSE_BUF_NO_SPLICE);
  served.tell();
}

void opWriteBuf(fuse_req_t req, fuse_ino_t node, struct fuse_bufvec* in, off_t offset,
                struct fuse_file_info* fi) {
  OVCfMountState& mount = stateOf(req);
  struct fuse_bufvec target = FUSE_BUFVEC_INIT(fuse_buf_size(in));
  target.buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  target.buf[0].fd = descriptor(fi);
  target.buf[0].pos = offset;
  ServedNote served(mount, node, target.buf[0].fd);
  const ssize_t n = fuse_buf_copy(&target, in, static_cast<enum fuse_buf_copy_flags>(0));
  if (n < 0) {
    replyError(req, static_cast<int>(n));
  } else {
    fuse_reply_write(req, static_cast<size_t>(n));
  }
  served.tell();
}

// Reserves, punches or zeroes a range of the real file (fallocate(2) and its modes). The
// file was hydrated when it was opened; the call leaves its record alone, and the change
// of its times tells the runtime of the edit as a write would.
void opFallocate(fuse_req_t req, fuse_ino_t node, int mode, off_t offset, off_t length,
                 struct fuse_file_info* fi) {
  OVCfMountState& mount = stateOf(req);
  const int fd = descriptor(fi);
  if (fd < 0) return replyError(req, -EBADF);
  ServedNote served(mount, node, fd);
  const int result = ::fallocate(fd, mode, offset, length) == 0 ? 0 : fail();
  replyError(req, result);
  served.tell();
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st {};
  if (::fstatvfs(stateOf(req).rootFd, &st) != 0) return replyError(req, fail());
  fuse_reply_statfs(req, &st);
}

void opFlush(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  // Closing a duplicate gives the file system the close it reports errors on and
  // drops the program's POSIX locks, as the program's own close would.
  int copy = ::dup(descriptor(fi));
  if (copy < 0) return replyError(req, fail());
  replyError(req, ::close(copy) == 0 ? 0 : fail());
}

void opRelease(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  dropHandle(stateOf(req), fi);
  fuse_reply_err(req, 0);
}

void opFsync(fuse_req_t req, fuse_ino_t, int dataOnly, struct fuse_file_info* fi) {
  const int fd = descriptor(fi);
  replyError(req, (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : fail());
}

bool ownAttribute(const char* name) {
  return std::strncmp(name, kOwnAttributePrefix, std::strlen(kOwnAttributePrefix)) == 0;
}

void opSetxattr(fuse_req_t req, fuse_ino_t node, const char* name, const char* value, size_t size,
                int flags) {
  if (ownAttribute(name)) return replyError(req, -EPERM);
  Target t;
  if (int r = locate(req, node, nullptr, t)) return replyError(req, r);
  replyError(req, ::lsetxattr(t.procPath().c_str(), name, value, size, flags) == 0 ? 0 : fail());
}

// Answers a read of an attribute or of the list of them: its size when `size` is 0,
// else its bytes.
template <typename Read>
void replyAttributeData(fuse_req_t req, size_t size, Read read) {
  if (size == 0) {
    const ssize_t n = read(nullptr, 0);
    if (n < 0) return replyError(req, fail());
    fuse_reply_xattr(req, static_cast<size_t>(n));
    return;
  }
  std::vector<char> buffer(size);
  const ssize_t n = read(buffer.data(), size);
  if (n < 0) return replyError(req, fail());
  fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
}

void opGetxattr(fuse_req_t req, fuse_ino_t node, const char* name, size_t size) {
  Target t;
  if (int r = locate(req, node, nullptr, t)) return replyError(req, r);
  const std::string path = t.procPath();
  replyAttributeData(req, size, [&](char* value, size_t length) {
    return ::lgetxattr(path.c_str(), name, value, length);
  });
}

void opListxattr(fuse_req_t req, fuse_ino_t node, size_t size) {
  Target t;
  if (int r = locate(req, node, nullptr, t)) return replyError(req, r);
  const std::string path = t.procPath();
  replyAttributeData(req, size, [&](char* list, size_t length) {
    return ::llistxattr(path.c_str(), list, length);
  });
}

void opRemovexattr(fuse_req_t req, fuse_ino_t node, const char* name) {
  if (ownAttribute(name)) return replyError(req, -EPERM);
  Target t;
  if (int r = locate(req, node, nullptr, t)) return replyError(req, r);
  replyError(req, ::lremovexattr(t.procPath().c_str(), name) == 0 ? 0 : fail());
}

using Directory = OVCfOpenListing;

Directory* directoryOf(const struct fuse_file_info* fi) {
  return reinterpret_cast<Directory*>(fi->fh & ~kDirectoryHandle);
}

void closeDirectory(OVCfMountState& mount, Directory* directory) {
  {
    std::lock_guard<std::mutex> lock(mount.mutex);
    mount.openListings.erase(directory);
  }
  ::closedir(directory->dir);
  delete directory;
  std::lock_guard<std::mutex> lock(mount.mutex);
  mount.changed.notify_all();
}

// Once the serving loop has returned no release can come: the listings still open are
// let go of.
void closeLeftListings(OVCfMountState& mount) {
  std::set<Directory*> left;
  {
    std::lock_guard<std::mutex> lock(mount.mutex);
    left.swap(mount.openListings);
  }
  for (Directory* directory : left) {
    ::closedir(directory->dir);
    delete directory;
  }
}

void opOpendir(fuse_req_t req, fuse_ino_t node, struct fuse_file_info* fi) {
  Target t;
  if (int r = locate(req, node, nullptr, t)) return replyError(req, r);
  int fd = ::openat(t.dir(), t.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return replyError(req, fail());
  auto* directory = new (std::nothrow) Directory;
  if (directory == nullptr) {
    ::close(fd);
    return replyError(req, -ENOMEM);
  }
  directory->dir = ::fdopendir(fd);
  if (directory->dir == nullptr) {
    int error = errno;
    ::close(fd);
    delete directory;
    return replyError(req, -error);
  }
  fi->fh = reinterpret_cast<uint64_t>(directory) | kDirectoryHandle;
  // The kernel keeps the listing across openings; it drops it when the folder's time
  // changes, when the folder changes through the mount, or when told of a change.
  fi->cache_readdir = 1;
  fi->keep_cache = 1;
  OVCfMountState& mount = stateOf(req);
  {
    std::lock_guard<std::mutex> lock(mount.mutex);
    mount.openListings.insert(directory);
  }
  // An interrupted opening: nobody will release the listing.
  if (fuse_reply_open(req, fi) == -ENOENT) closeDirectory(mount, directory);
}

bool isDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills a listing from `offset` on; with `plus` every entry carries its attributes and
// the kernel holds it from then on, so that `ls -l` asks nothing more.
void readDirectory(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset,
                   struct fuse_file_info* fi, bool plus) {
  OVCfMountState& mount = stateOf(req);
  Directory* directory = directoryOf(fi);
  if (offset != directory->offset) {
    ::seekdir(directory->dir, offset);
    directory->entry = nullptr;
    directory->offset = offset;
  }
  std::vector<char> buffer(size);
  size_t used = 0;
  for (;;) {
    if (directory->entry == nullptr) {
      errno = 0;
      directory->entry = ::readdir(directory->dir);
      if (directory->entry == nullptr) {
        if (errno != 0 && used == 0) return replyError(req, fail());
        break;
      }
    }
    const char* name = directory->entry->d_name;
    const off_t next = ::telldir(directory->dir);
    size_t needed = 0;
    if (plus) {
      struct fuse_entry_param entry {};
      if (isDots(name) ||
          ::fstatat(::dirfd(directory->dir), name, &entry.attr, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.attr.st_ino = directory->entry->d_ino;
        entry.attr.st_mode = static_cast<mode_t>(directory->entry->d_type) << 12;
      } else {
        OVCfPlaceholders::showSize(
            "/proc/self/fd/" + std::to_string(::dirfd(directory->dir)) + "/" + name, entry.attr);
        entry.ino = mount.nodes.remember(node, name);
        entry.attr_timeout = kCacheSeconds;
        entry.entry_timeout = kCacheSeconds;
      }
      needed = fuse_add_direntry_plus(req, buffer.data() + used, size - used, name, &entry, next);
      if (needed > size - used) {
        if (entry.ino != 0) mount.nodes.forget(entry.ino, 1);
        break;
      }
    } else {
      struct stat st {};
      st.st_ino = directory->entry->d_ino;
      st.st_mode = static_cast<mode_t>(directory->entry->d_type) << 12;
      needed = fuse_add_direntry(req, buffer.data() + used, size - used, name, &st, next);
      if (needed > size - used) break;
    }
    used += needed;
    directory->entry = nullptr;
    directory->offset = next;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void opReaddir(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset,
               struct fuse_file_info* fi) {
  readDirectory(req, node, size, offset, fi, false);
}

void opReaddirplus(fuse_req_t req, fuse_ino_t node, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
  readDirectory(req, node, size, offset, fi, true);
}

void opReleasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  closeDirectory(stateOf(req), directoryOf(fi));
  fuse_reply_err(req, 0);
}

void opLseek(fuse_req_t req, fuse_ino_t, off_t offset, int whence, struct fuse_file_info* fi) {
  const int fd = descriptor(fi);
  if (fd < 0) return replyError(req, -EINVAL);
  // While the content is being fetched the file holds none of it: it is all data, no
  // hole (a copying program that looked for the data would copy nothing).
  if (FetchedFile* fetched = fetchedOf(fi)) {
    std::unique_lock<std::mutex> lock(fetched->transfer->mutex);
    if (!fetched->transfer->complete && (whence == SEEK_DATA || whence == SEEK_HOLE)) {
      const off_t size = static_cast<off_t>(fetched->transfer->size);
      if (offset < 0 || offset >= size) return replyError(req, -ENXIO);
      return static_cast<void>(fuse_reply_lseek(req, whence == SEEK_DATA ? offset : size));
    }
  }
  const off_t at = ::lseek(fd, offset, whence);
  if (at < 0) return replyError(req, fail());
  fuse_reply_lseek(req, at);
}

struct fuse_lowlevel_ops makeOperations() {
  struct fuse_lowlevel_ops ops {};
  ops.init = opInit;
  ops.lookup = opLookup;
  ops.forget = opForget;
  ops.forget_multi = opForgetMulti;
  ops.getattr = opGetattr;
  ops.setattr = opSetattr;
  ops.readlink = opReadlink;
  ops.mknod = opMknod;
  ops.mkdir = opMkdir;
  ops.unlink = opUnlink;
  ops.rmdir = opRmdir;
  ops.symlink = opSymlink;
  ops.rename = opRename;
  ops.link = opLink;
  ops.open = opOpen;
  ops.create = opCreate;
  ops.read = opRead;
  ops.write_buf = opWriteBuf;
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
  ops.readdirplus = opReaddirplus;
  ops.releasedir = opReleasedir;
  ops.lseek = opLseek;
  ops.fallocate = opFallocate;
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

void OVCfMount::setUnmountPatience(std::chrono::milliseconds patience) {
  g_unmountPatienceMs = patience.count();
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
  // The mount stands in for the folder itself, not for a device: its source is "none",
  // which desktops (GIO and the file managers on it) take for a mount of the system and
  // leave out of their lists of drives, so no "eject" is offered that would pull the
  // folder from under the running program.
  const char* argv[] = {"parvel", "-o", "fsname=none,subtype=parvel,default_permissions", nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  static const struct fuse_lowlevel_ops operations = makeOperations();
  state->session = fuse_session_new(&args, &operations, sizeof operations, state.get());
  fuse_opt_free_args(&args);
  if (state->session == nullptr) {
    reason = "the file system could not be set up";
    ::close(state->rootFd);
    return nullptr;
  }
  // The runtime's paths in the folder reach the real files before the mount covers it:
  // a thread of this process that looked at the folder in between would go through the
  // mount. (Until the folder is mounted, the kernel is told of nothing.)
  std::weak_ptr<OVCfMountState> weak = state;
  std::function<void(const std::string&, bool)> onChange = [weak](const std::string& relative,
                                                                  bool content) {
    if (std::shared_ptr<OVCfMountState> mount = weak.lock()) tellKernel(*mount, relative, content);
  };
  nfs::OVNativePath::cover(root, state->rootFd, onChange);
  if (!state->alias.empty()) nfs::OVNativePath::cover(state->alias, state->rootFd, onChange);
  if (fuse_session_mount(state->session, root.c_str()) != 0) {
    nfs::OVNativePath::uncover(root);
    if (!state->alias.empty()) nfs::OVNativePath::uncover(state->alias);
    reason = "the mount on " + root + " was refused";
    fuse_session_destroy(state->session);
    ::close(state->rootFd);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(state->notifyMutex);
    state->notify = true;
  }
  state->mountId = OVCfMountTable::fuseMountOn(root);

  std::shared_ptr<OVCfMountState> shared = state;
  try {
    state->forgetter = std::thread([shared] { forgetGoneNames(*shared); });
    state->loop = std::thread([shared] {
      struct fuse_loop_config* config = fuse_loop_cfg_create();
      if (config != nullptr) {
        // Openers wait in their request while a placeholder hydrates; others go on.
        fuse_loop_cfg_set_max_threads(config, 64);
        fuse_loop_cfg_set_idle_threads(config, 4);
        fuse_session_loop_mt(shared->session, config);
        fuse_loop_cfg_destroy(config);
      }
      closeLeftHandles(*shared);
      closeLeftListings(*shared);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->finished = true;
      shared->changed.notify_all();
      if (shared->orphaned) {
        stopForgetter(*shared);
        // The connection has ended: this only releases the library's record of the mount.
        fuse_session_unmount(shared->session);
        fuse_session_destroy(shared->session);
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
    stopForgetter(*state);
    fuse_session_destroy(state->session);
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
  // it has not sent yet once the mount is gone: the record of that listing and its
  // buffers would never be freed. A listing closed just before is let finish.
  // A mount another program took away is no longer there to unmount; the kernel ends its
  // connection once the files open through it close.
  // A listing another program keeps open is not waited for: its release comes when it
  // closes it, after the unmount.
  const bool taken = _state->taken.load();
  std::unique_lock<std::mutex> lock(_state->mutex);
  if (!taken) {
    _state->changed.wait_for(lock, kReleasesInFlight,
                             [this] { return _state->openListings.empty() || _state->finished; });
  }
  lock.unlock();
  // Lazy: programs that still have files open through the mount keep them until they
  // close them; the folder shows the real files again at once. The kernel then ends the
  // connection and the serving threads return. (The library's own unmount closes the
  // device first, under threads still reading it.)
  if (!taken && !unmountPath(_state->root)) {
    OV_LOG(OV_LOG_ERROR, "Cannot unmount {0}: {1}\n", _state->root, std::strerror(errno));
  }
  lock.lock();
  // The kernel ends the connection once nothing is open through the mount any more: not
  // while another program holds a file or a listing open through it (a file manager, a
  // player), which may be for as long as it runs, so that is not waited for. One taken
  // away lazily ends when the files open through it close: its folder is mounted over
  // again meanwhile.
  const bool held = !_state->openFiles.empty() || !_state->openListings.empty();
  const auto patience = held ? std::chrono::milliseconds(0)
                             : (taken ? std::chrono::milliseconds(200)
                                      : std::chrono::milliseconds(g_unmountPatienceMs.load()));
  if (_state->changed.wait_for(lock, patience, [this] { return _state->finished; })) {
    lock.unlock();
    _state->loop.join();
    stopForgetter(*_state);
    // The connection has ended: this only releases the library's record of the mount.
    fuse_session_unmount(_state->session);
    fuse_session_destroy(_state->session);
    ::close(_state->rootFd);
    return;
  }
  OV_LOG(OV_LOG_INFO, "Files under {0} are still open; the old mount ends when they close\n",
         _state->root);
  _state->orphaned = true;
  _state->loop.detach();
}

const std::string& OVCfMount::root() const { return _state->root; }

void OVCfMount::setDeletionKeeper(OVCloudFilter::DeletionKeeper keeper) {
  std::lock_guard<std::mutex> lock(g_keeperMutex);
  g_keeper = std::move(keeper);
}

uint64_t OVCfMount::mountId() const { return _state->mountId; }

void OVCfMount::markGone() { _state->taken = true; }

uint64_t OVCfMount::ownRequests() { return g_ownRequests.load(); }

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
