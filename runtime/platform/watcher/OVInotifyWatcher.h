#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/platform/watcher/OVInotifyWatchHelper.h"

namespace ov {
namespace platform {

// One change below the watched tree, with native absolute paths.
struct OVWatchEvent {
  enum Kind {
    Created,           // appeared (moved in from outside the tree; a new file once closed)
    Removed,           // deleted, or moved out of the tree
    Modified,          // content written and the writer closed the file
    Renamed,           // moved within the tree: oldPath -> path
    DirectoryChanged,  // changes in it may have been missed (queue overflow)
  };
  Kind kind = Created;
  std::string path;
  std::string oldPath;
  bool isDirectory = false;
};

// The change source of the directory watcher, on inotify. A watch is kept on every
// directory of the tree: added recursively by open() and for every directory created
// or moved in later, whose existing content is then reported as created (so entries
// made before the watch was in place are not missed). Renames are paired by cookie;
// after a directory rename the paths of its subtree are rewritten. A folder whose watch
// could not be added because it was already renamed (made and moved at once) is watched,
// with its content reported, when the rename's event arrives. A move out of the
// tree is a removal, a move in a creation. Symbolic links are never followed.
//
// A tree under a sync root this process mounts over is watched through the mount (so
// that other programs' changes are seen and the runtime's own, made to the real files,
// are not), but no thread of this process goes through it: listings and attributes are
// read from the real files, and watches are added by a helper process
// (OVInotifyWatchHelper), so that a kill never leaves a thread waiting on the mount.
// Where no helper can be started (logged), the watches are added from this process.
//
// Used by one thread, except wake(), which any thread may call.
class OV_API OVInotifyWatcher {
 public:
  enum class Status {
    Ok,        // events (possibly none) were appended
    RootGone,  // the watched directory was removed, moved or unmounted
    Failed,    // the change queue cannot be read
  };

  // `root` is a native directory path; a trailing "/" is dropped.
  explicit OVInotifyWatcher(const std::string& root);
  OVInotifyWatcher(const OVInotifyWatcher&) = delete;
  OVInotifyWatcher& operator=(const OVInotifyWatcher&) = delete;
  ~OVInotifyWatcher();

  // Starts watching the tree (the content already there is not reported). False when
  // the root cannot be watched; a watcher that is already open is reopened.
  bool open();
  void close();

  // Waits up to `timeoutMs` for changes (or a wake) and appends them to `events`.
  Status poll(int timeoutMs, std::vector<OVWatchEvent>& events);
  // Whether poll must come back by the clock: folders wait to be watched again (their
  // watch could not be added), or wake cannot end a wait. Otherwise a wait without a
  // time limit misses nothing.
  bool needsTimedPoll() const { return _wakeFd < 0 || !_unwatched.empty(); }

  // Makes a poll in progress return at once. Thread-safe.
  void wake();
  // Watches `directory` (native, inside the tree) and what lies below it from the next
  // poll on, without reporting anything: a folder this process made or moved itself,
  // through the real files, where the watch would not see it arrive. Any thread.
  void follow(const std::string& directory);

  // True once after a watch could not be added, mostly because the system's limit of
  // watches was reached (also logged). That part of the tree goes unwatched until a
  // watch is freed (a watched folder removed or moved out); then it is watched again and
  // its content reported as created, as for a folder that arrives. Meanwhile each such
  // folder is reported as DirectoryChanged once every rescan interval, so that what
  // changes in it is still found.
  bool takeLimitReached();

  // How often folders without a watch are reported changed; a minute by default.
  void setRescanInterval(std::chrono::milliseconds interval) { _rescanInterval = interval; }

  // At most `count` folders are watched; more count as over the system's limit. For
  // trying the limit without lowering it for the whole system.
  void setWatchLimit(size_t count) { _watchLimit = count; }

  const std::string& root() const { return _root; }

 private:
  bool addWatchTree(const std::string& directory, bool report, std::vector<OVWatchEvent>& events);
  // inotify_add_watch of `directory`, by the helper when the tree lies under a mount.
  int addWatch(const std::string& directory, uint32_t mask);
  void removeWatchTree(const std::string& directory);
  void renameWatchTree(const std::string& from, const std::string& to,
                       std::vector<OVWatchEvent>& events);
  void forgetLost(const std::string& directory);
  void retryUnwatched(std::vector<OVWatchEvent>& events);
  void rescanUnwatched(std::vector<OVWatchEvent>& events);
  bool readAvailable(std::vector<char>& buffer);
  Status handle(const std::vector<char>& buffer, std::vector<OVWatchEvent>& events);
  void flushPendingMove(std::vector<OVWatchEvent>& events);
  void reportOverflow(std::vector<OVWatchEvent>& events);

  struct PendingMove {
    bool active = false;
    uint32_t cookie = 0;
    std::string path;
    bool isDirectory = false;
  };

  std::string _root;
  int _fd = -1;
  OVInotifyWatchHelper _helper;  // runs while a tree under a mount is watched
  int _wakeFd = -1;
  int _rootWatch = -1;
  bool _limitReached = false;
  std::map<int, std::string> _paths;  // watch descriptor -> directory
  // Folders that vanished while their watch was being added (or listed): a rename that
  // names one of them later watches it under its new name.
  std::set<std::string> _lost;
  // Folders left without a watch (limit reached, path too long); retried once a watch
  // has been freed.
  std::set<std::string> _unwatched;
  bool _watchFreed = false;
  int _lastWatchError = 0;
  size_t _watchLimit = static_cast<size_t>(-1);
  std::chrono::milliseconds _rescanInterval{60000};
  std::chrono::steady_clock::time_point _lastRescan{};
  PendingMove _pending;
  // Files created and not yet closed by their writer.
  std::set<std::string> _writing;
  std::mutex _followMutex;
  std::vector<std::string> _follow;  // under _followMutex
};

}  // namespace platform
}  // namespace ov
