#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVDirectoryWatcherListener.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace platform {
class OVInotifyWatcher;
struct OVWatchEvent;
}  // namespace platform

namespace fs {

// The thread behind an OVDirectoryWatcher: watches one directory tree and reports its
// changes to the listener, on its own thread. Hidden and temporary entries raise
// nothing while they exist.
//
// Not thread-safe, except stop (which only raises a flag and wakes the thread) and
// isRunning. The listener and the exception handler are set before start.
class OV_API OVDirectoryWatcherImpl : public OVRef {
 public:
  using ExceptionHandler = std::function<void(OVException&)>;

  // Keeps `path` in directory form. Throws OVInvalidArgumentException "Path <path> must
  // exist and be a directory" (code 0) when it is not an existing directory.
  explicit OVDirectoryWatcherImpl(const OVPath& path);
  // Stops and joins a running thread.
  ~OVDirectoryWatcherImpl() override;

  // Starts the thread unless it is running; a thread that has ended is joined first.
  // The whole tree is watched when start returns. A folder that cannot be watched
  // (gone meanwhile) leaves the watcher stopped. Throws std::system_error when no
  // thread can be created (the watcher stays stopped).
  void start();
  // See OVDirectoryWatcher::follow.
  void follow(const OVPath& folder);
  // Asks the thread to end (it notices at once, at the latest within a second); with
  // `wait` also joins it.
  void stop(bool wait);
  // True from start until the thread's loop has ended.
  bool isRunning() const { return _running; }
  bool joinable() const { return _thread.joinable(); }
  // Joins the thread when there is one to join; from the watcher thread itself this
  // throws std::system_error (deadlock).
  void join();

  // Throws OVInvalidArgumentException "Cannot set listener when watcher is running"
  // (code 0) while running.
  void setListener(std::shared_ptr<OVDirectoryWatcherListener> listener);
  std::shared_ptr<OVDirectoryWatcherListener> getListener() const { return _listener; }
  void setExceptionHandler(ExceptionHandler handler) { _handler = std::move(handler); }

  const OVPath& path() const { return _path; }

 private:
  void run();
  void deliver(const std::vector<ov::platform::OVWatchEvent>& events);
  // The listener's text for a path the system reported, on the watched path's own
  // terms (a drive letter stays a drive letter); empty for a name that cannot be
  // synchronised.
  std::string textOf(const std::string& native) const;
  template <typename Call>
  void raise(Call call);

  OVPath _path;
  std::string _rootText;    // the watched path's Windows form without its last separator
  std::string _rootNative;  // the same folder as the system reports it
  std::thread _thread;
  ExceptionHandler _handler;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _running{false};
  std::shared_ptr<OVDirectoryWatcherListener> _listener;
  std::unique_ptr<ov::platform::OVInotifyWatcher> _source;
};

}  // namespace fs
}  // namespace ov
