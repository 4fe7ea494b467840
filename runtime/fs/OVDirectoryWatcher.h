#pragma once

#include <functional>
#include <memory>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVDirectoryWatcherImpl.h"
#include "runtime/fs/OVDirectoryWatcherListener.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace fs {

// Watches one local directory tree (the sync folder) and reports its changes to a
// listener on a thread of its own:
// - a file created or moved in: onCreated(path, true), then onRenamed("", path, true);
//   a file created in the tree is reported when its writer closes it, so that a file
//   still being written is never taken for a change;
// - a folder created, moved in or renamed: onCreated(path, false); the content of a
//   folder that arrives is reported entry by entry;
// - a file renamed inside the tree: onRenamed(old, new, true);
// - an entry deleted or moved out, whose path no longer exists: onRemoved(path);
// - a file written (also when its size stays): onModified(path), when the writer
//   closes it;
// - changes lost to an overflow of the system's queue: onCreated(folder, false) for
//   every folder of the tree;
// - a folder that cannot be watched (the system's limit of watches reached, a path too
//   long): onError, and the watcher goes on; until the folder can be watched it is
//   reported as onCreated(folder, false) once a minute;
// - the watched folder removed or moved: onError once, then the thread ends (start may
//   be called again).
// Hidden and temporary entries raise nothing while they exist.
//
// Copies share one implementation. Not thread-safe: one owner calls setPath, start,
// stop and the destructor; stop may come from any thread.
class OV_API OVDirectoryWatcher {
 public:
  OVDirectoryWatcher();
  // Throws as setPath.
  explicit OVDirectoryWatcher(const OVPath& path);
  OVDirectoryWatcher(const OVDirectoryWatcher& other);
  OVDirectoryWatcher& operator=(const OVDirectoryWatcher& other);
  // Stops and joins a running implementation, then releases it.
  virtual ~OVDirectoryWatcher();

  // Stops (and joins) the current implementation, then watches `path` (in directory
  // form). Throws OVInvalidArgumentException "Path <path> must exist and be a
  // directory" (code 0), leaving the watcher without an implementation.
  void setPath(const OVPath& path);
  void start();
  // Watches `folder` (inside the tree) and its content from now on without reporting
  // it: for a folder the runtime made or moved itself, whose arrival the watch, which
  // sees what other programs do, never sees. Any thread; nothing while stopped.
  void follow(const OVPath& folder);
  void stop(bool wait);
  bool isRunning() const;
  bool joinable() const;
  void join();
  // Throws OVInvalidArgumentException while running (see OVDirectoryWatcherImpl).
  void setListener(std::shared_ptr<OVDirectoryWatcherListener> listener);
  void setExceptionHandler(std::function<void(OVException&)> handler);

 private:
  OVPath _path;
  OVAutoPtr<OVDirectoryWatcherImpl> _impl;
};

}  // namespace fs
}  // namespace ov
