#include "runtime/platform/watcher/OVInotifyWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/base/OVLog.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace platform {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// How long an unpaired "moved from" waits for its "moved to" before it counts as a
// move out of the tree; the kernel queues both halves together, so this is short.
constexpr int kMovePairingMs = 20;

// Where the watcher reads `path` (a path of the watched tree): below a mounted sync root,
// the real files under the mount.
std::string real(const std::string& path) { return fs::OVNativePath::backing(path); }

bool isUnder(const std::string& base, const std::string& path) {
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
         path[base.size()] == '/';
}

}  // namespace

OVInotifyWatcher::OVInotifyWatcher(const std::string& root) : _root(root) {
  while (_root.size() > 1 && _root.back() == '/') _root.pop_back();
  _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

OVInotifyWatcher::~OVInotifyWatcher() {
  close();
  if (_wakeFd >= 0) ::close(_wakeFd);
}

bool OVInotifyWatcher::open() {
  close();
  _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (_fd < 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot start watching {0}: {1}\n", _root, std::strerror(errno));
    return false;
  }
  if (real(_root) != _root && !_helper.start(_fd)) {
    // Watching is worth more than the rare kill it guards against.
    OV_LOG(OV_LOG_ERROR, "Cannot start the watch helper of {0} ({1}): its watches are added here\n",
           _root, std::strerror(errno));
  }
  std::vector<OVWatchEvent> ignored;
  if (!addWatchTree(_root, false, ignored) || _paths.empty()) {
    close();
    return false;
  }
  for (const auto& [watch, path] : _paths) {
    if (path == _root) _rootWatch = watch;
  }
  return _rootWatch >= 0;
}

void OVInotifyWatcher::close() {
  _helper.stop();
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
  _rootWatch = -1;
  _paths.clear();
  _lost.clear();
  _unwatched.clear();
  _watchFreed = false;
  _pending = PendingMove();
}

void OVInotifyWatcher::wake() {
  if (_wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(_wakeFd, &one, sizeof(one));
    (void)ignored;
  }
}

void OVInotifyWatcher::follow(const std::string& directory) {
  {
    std::lock_guard<std::mutex> lock(_followMutex);
    _follow.push_back(directory);
  }
  wake();
}

bool OVInotifyWatcher::takeLimitReached() {
  bool reached = _limitReached;
  _limitReached = false;
  return reached;
}

bool OVInotifyWatcher::addWatchTree(const std::string& directory, bool report,
                                    std::vector<OVWatchEvent>& events) {
  // The root may itself be a link to the folder (the user's choice); links inside the
  // tree are never followed.
  uint32_t mask = directory == _root ? (kWatchMask & ~IN_DONT_FOLLOW) : kWatchMask;
  int watch = -1;
  if (_paths.size() >= _watchLimit) {
    errno = ENOSPC;
  } else {
    watch = addWatch(directory, mask);
  }
  if (watch < 0) {
    int error = errno;
    _lastWatchError = error;
    if (error == ENOENT || error == ENOTDIR) {
      // Gone before its watch was in place: renamed at once, or removed. A rename's
      // event comes later and takes it up from here.
      _lost.insert(directory);
      _unwatched.erase(directory);
      return false;
    }
    // Kept to be watched later: a folder that merely goes unwatched would miss every
    // change made in it from now on, without anyone knowing.
    bool firstUnwatched = _unwatched.empty();
    if (firstUnwatched) _lastRescan = std::chrono::steady_clock::now();
    bool known = !_unwatched.insert(directory).second;
    if (error == ENOSPC) {
      if (firstUnwatched) {
        OV_LOG(OV_LOG_ERROR,
               "Cannot watch {0}: the system limit of watched folders is reached "
               "(fs.inotify.max_user_watches)\n",
               directory);
      }
    } else if (!known) {
      OV_LOG(OV_LOG_ERROR, "Cannot watch {0}: {1}\n", directory, std::strerror(error));
    }
    _limitReached = true;
    return false;
  }
  _paths[watch] = directory;
  _unwatched.erase(directory);

  // Listed after the watch exists: whatever appears from now on raises an event, and
  // what appeared before is found here.
  DIR* listing = ::opendir(real(directory).c_str());
  if (listing == nullptr) {
    // Watched, but renamed before it could be listed: what it held is listed again
    // under the name its rename's event gives.
    if (errno == ENOENT || errno == ENOTDIR) _lost.insert(directory);
    return true;
  }
  std::vector<std::string> subdirectories;
  while (struct dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = directory + "/" + name;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDirectory = ::lstat(real(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (report) {
      OVWatchEvent event;
      event.kind = OVWatchEvent::Created;
      event.path = path;
      event.isDirectory = isDirectory;
      events.push_back(event);
    }
    if (isDirectory) subdirectories.push_back(path);
  }
  ::closedir(listing);
  for (const std::string& subdirectory : subdirectories) {
    addWatchTree(subdirectory, report, events);
  }
  return true;
}

int OVInotifyWatcher::addWatch(const std::string& directory, uint32_t mask) {
  if (_helper.running()) return _helper.addWatch(directory, mask);
  return ::inotify_add_watch(_fd, directory.c_str(), mask);
}

void OVInotifyWatcher::removeWatchTree(const std::string& directory) {
  for (auto it = _paths.begin(); it != _paths.end();) {
    if (it->second == directory || isUnder(directory, it->second)) {
      ::inotify_rm_watch(_fd, it->first);
      it = _paths.erase(it);
      _watchFreed = true;
    } else {
      ++it;
    }
  }
}

void OVInotifyWatcher::renameWatchTree(const std::string& from, const std::string& to,
                                       std::vector<OVWatchEvent>& events) {
  bool watched = false;
  for (auto& [watch, path] : _paths) {
    if (path == from || isUnder(from, path)) {
      watched = watched || path == from;
      path = to + path.substr(from.size());
    }
  }
  // Folders of the moved tree that could not be watched or listed under their old name
  // are taken up under the new one; so is the folder itself when no watch knows it.
  std::vector<std::string> retry;
  for (auto it = _lost.begin(); it != _lost.end();) {
    if (*it == from || isUnder(from, *it)) {
      retry.push_back(to + it->substr(from.size()));
      it = _lost.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::string> unwatched;
  for (auto it = _unwatched.begin(); it != _unwatched.end();) {
    if (*it == from || isUnder(from, *it)) {
      unwatched.push_back(to + it->substr(from.size()));
      it = _unwatched.erase(it);
    } else {
      ++it;
    }
  }
  _unwatched.insert(unwatched.begin(), unwatched.end());
  if (!watched && (retry.empty() || retry.front() != to)) retry.insert(retry.begin(), to);
  for (const std::string& directory : retry) addWatchTree(directory, true, events);
}

void OVInotifyWatcher::forgetLost(const std::string& directory) {
  for (std::set<std::string>* folders : {&_lost, &_unwatched}) {
    for (auto it = folders->begin(); it != folders->end();) {
      if (*it == directory || isUnder(directory, *it)) {
        it = folders->erase(it);
      } else {
        ++it;
      }
    }
  }
}

void OVInotifyWatcher::rescanUnwatched(std::vector<OVWatchEvent>& events) {
  if (_unwatched.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - _lastRescan < _rescanInterval) return;
  _lastRescan = now;
  for (const std::string& path : _unwatched) {
    OVWatchEvent event;
    event.kind = OVWatchEvent::DirectoryChanged;
    event.path = path;
    event.isDirectory = true;
    events.push_back(event);
  }
}

void OVInotifyWatcher::retryUnwatched(std::vector<OVWatchEvent>& events) {
  if (!_watchFreed || _unwatched.empty()) return;
  _watchFreed = false;
  // Parents come first; a folder that is watched again leaves the set (with its
  // subfolders that got their watch), one that fails again stays without a new log line.
  const std::vector<std::string> folders(_unwatched.begin(), _unwatched.end());
  for (const std::string& directory : folders) {
    if (_unwatched.count(directory) == 0) continue;
    if (!addWatchTree(directory, true, events) && _lastWatchError == ENOSPC) {
      return;  // still over the limit: the rest waits for the next freed watch
    }
  }
}

bool OVInotifyWatcher::readAvailable(std::vector<char>& buffer) {
  buffer.clear();
  char chunk[65536] __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    ssize_t n = ::read(_fd, chunk, sizeof(chunk));
    if (n > 0) {
      buffer.insert(buffer.end(), chunk, chunk + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    return true;
  }
}

OVInotifyWatcher::Status OVInotifyWatcher::poll(int timeoutMs, std::vector<OVWatchEvent>& events) {
  if (_fd < 0) return Status::Failed;
  std::vector<std::string> follow;
  {
    std::lock_guard<std::mutex> lock(_followMutex);
    follow.swap(_follow);
  }
  for (const std::string& directory : follow) {
    std::vector<OVWatchEvent> unreported;
    addWatchTree(directory, false, unreported);
  }
  retryUnwatched(events);
  rescanUnwatched(events);
  struct pollfd fds[2] = {{_fd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
  int ready = ::poll(fds, _wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (ready < 0) return errno == EINTR ? Status::Ok : Status::Failed;
  if (_wakeFd >= 0 && (fds[1].revents & POLLIN)) {
    uint64_t count = 0;
    ssize_t ignored = ::read(_wakeFd, &count, sizeof(count));
    (void)ignored;
  }
  if ((fds[0].revents & POLLIN) == 0) return Status::Ok;

  std::vector<char> buffer;
  for (;;) {
    if (!readAvailable(buffer)) return Status::Failed;
    Status status = handle(buffer, events);
    if (status != Status::Ok) return status;
    retryUnwatched(events);
    if (!_pending.active) return Status::Ok;
    // A "moved from" at the end of the batch: its pair may still be on its way.
    struct pollfd more = {_fd, POLLIN, 0};
    if (::poll(&more, 1, kMovePairingMs) <= 0) {
      flushPendingMove(events);
      return Status::Ok;
    }
  }
}

void OVInotifyWatcher::flushPendingMove(std::vector<OVWatchEvent>& events) {
  if (!_pending.active) return;
  OVWatchEvent event;
  event.kind = OVWatchEvent::Removed;
  event.path = _pending.path;
  event.isDirectory = _pending.isDirectory;
  events.push_back(event);
  _writing.erase(_pending.path);
  if (_pending.isDirectory) {
    removeWatchTree(_pending.path);
    forgetLost(_pending.path);
  }
  _pending = PendingMove();
}

void OVInotifyWatcher::reportOverflow(std::vector<OVWatchEvent>& events) {
  OV_LOG(OV_LOG_ERROR, "Change queue of {0} overflowed; rescanning every folder\n", _root);
  flushPendingMove(events);
  _lost.clear();
  // Folders made or renamed while events were lost: adding the tree again gives new
  // folders their watch and known ones their current path; folders gone are dropped.
  std::vector<OVWatchEvent> ignored;
  addWatchTree(_root, false, ignored);
  for (auto it = _paths.begin(); it != _paths.end();) {
    struct stat st {};
    int found = it->second == _root ? ::stat(real(_root).c_str(), &st)
                                    : ::lstat(real(it->second).c_str(), &st);
    if (found != 0 || !S_ISDIR(st.st_mode)) {
      ::inotify_rm_watch(_fd, it->first);
      it = _paths.erase(it);
    } else {
      ++it;
    }
  }
  // Every folder, the root included: what changed right in the root was lost as well;
  // so are the folders without a watch, which no event covers.
  for (const std::string& path : _unwatched) {
    OVWatchEvent event;
    event.kind = OVWatchEvent::DirectoryChanged;
    event.path = path;
    event.isDirectory = true;
    events.push_back(event);
  }
  _rootWatch = -1;
  for (const auto& [watch, path] : _paths) {
    if (path == _root) _rootWatch = watch;
    OVWatchEvent event;
    event.kind = OVWatchEvent::DirectoryChanged;
    event.path = path;
    event.isDirectory = true;
    events.push_back(event);
  }
}

OVInotifyWatcher::Status OVInotifyWatcher::handle(const std::vector<char>& buffer,
                                                  std::vector<OVWatchEvent>& events) {
  size_t offset = 0;
  while (offset + sizeof(struct inotify_event) <= buffer.size()) {
    struct inotify_event header;
    std::memcpy(&header, buffer.data() + offset, sizeof(header));
    const char* namePointer = buffer.data() + offset + sizeof(header);
    std::string name(namePointer, ::strnlen(namePointer, header.len));
    offset += sizeof(header) + header.len;

    if (header.mask & IN_Q_OVERFLOW) {
      reportOverflow(events);
      if (_rootWatch < 0) return Status::RootGone;
      continue;
    }
    auto known = _paths.find(header.wd);
    if (header.mask & IN_IGNORED) {
      if (header.wd == _rootWatch) return Status::RootGone;
      if (known != _paths.end()) _paths.erase(known);
      _watchFreed = true;
      continue;
    }
    if (header.wd == _rootWatch && (header.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
      return Status::RootGone;
    }
    if (known == _paths.end() || name.empty()) continue;

    std::string path = known->second + "/" + name;
    bool isDirectory = (header.mask & IN_ISDIR) != 0;
    bool pairsPending =
        (header.mask & IN_MOVED_TO) && _pending.active && _pending.cookie == header.cookie;
    if (!pairsPending) flushPendingMove(events);

    OVWatchEvent event;
    event.path = path;
    event.isDirectory = isDirectory;
    if (header.mask & IN_CREATE) {
      struct stat entry {};
      const bool gone = ::lstat(real(path).c_str(), &entry) != 0;
      if (!isDirectory && (gone || (S_ISREG(entry.st_mode) && entry.st_nlink == 1))) {
        // A new file is reported once its writer closes it: never half written. A link
        // (symbolic, or a second name of a file) has no writer and comes at once.
        _writing.insert(path);
        continue;
      }
      event.kind = OVWatchEvent::Created;
      events.push_back(event);
      if (isDirectory) addWatchTree(path, true, events);
    } else if (header.mask & IN_DELETE) {
      event.kind = OVWatchEvent::Removed;
      events.push_back(event);
      _writing.erase(path);
      if (isDirectory) forgetLost(path);
    } else if (header.mask & IN_CLOSE_WRITE) {
      if (_writing.erase(path) != 0) {
        event.kind = OVWatchEvent::Created;
        events.push_back(event);
        continue;
      }
      // A burst of writes to one file is one change.
      bool repeated = !events.empty() && events.back().kind == OVWatchEvent::Modified &&
                      events.back().path == path;
      event.kind = OVWatchEvent::Modified;
      if (!repeated) events.push_back(event);
    } else if (header.mask & IN_MODIFY) {
      // Written, not yet closed: the close tells (a half-written file is not a change).
      continue;
    } else if (header.mask & IN_MOVED_FROM) {
      _pending.active = true;
      _pending.cookie = header.cookie;
      _pending.path = path;
      _pending.isDirectory = isDirectory;
    } else if (header.mask & IN_MOVED_TO) {
      if (pairsPending && _writing.erase(_pending.path) != 0) {
        // Renamed while still being written: the close under the new name tells.
        _writing.insert(path);
        _pending = PendingMove();
        continue;
      }
      if (pairsPending) {
        event.kind = OVWatchEvent::Renamed;
        event.oldPath = _pending.path;
        events.push_back(event);
        std::string from = _pending.path;
        _pending = PendingMove();
        if (isDirectory) renameWatchTree(from, path, events);
      } else {
        event.kind = OVWatchEvent::Created;
        events.push_back(event);
        if (isDirectory) addWatchTree(path, true, events);
      }
    }
  }
  return Status::Ok;
}

}  // namespace platform
}  // namespace ov
