/*
 * Runs a thread that turns inotify events of a directory tree into listener calls. start opens the
 * watches and launches run, which polls the source and hands each batch to deliver; that converts
 * the native paths, filters the events and calls the listener through raise. _running and _stop
 * link the thread with its callers: stop sets _stop and wakes the source, and run clears both
 * flags as it leaves.
 */
#include "runtime/fs/OVDirectoryWatcherImpl.h"

#include <exception>

#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/watcher/OVInotifyWatcher.h"

namespace ov {
namespace fs {

namespace nfs = ov::platform::fs;
using ov::platform::OVInotifyWatcher;
using ov::platform::OVWatchEvent;

namespace {

// Milliseconds per poll when the source has to look again by the clock; otherwise the poll has no
// time limit.
constexpr int kWaitSliceMs = 1000;

OVPath directoryForm(const OVPath& path) {
  OVPath directory(path);
  directory.makeDirectory();
  return directory;
}

// Entries the user does not see (the sync folder's own markers, editors' temporary
// files) are not worth a change; an entry that is gone is always reported.
bool isHiddenEntry(const std::string& text) {
  uint32_t attributes = nfs::OVNativeFile::attributes(text);
  return attributes != nfs::kInvalidAttributes &&
         (attributes & (nfs::kAttributeHidden | nfs::kAttributeTemporary)) != 0;
}

bool entryExists(const std::string& text) {
  return nfs::OVNativeFile::attributes(text) != nfs::kInvalidAttributes;
}

}  // namespace

OVDirectoryWatcherImpl::OVDirectoryWatcherImpl(const OVPath& path) : _path(directoryForm(path)) {
  if (!OVFile(_path).directoryExists()) {
    throw OVInvalidArgumentException("Path " + _path.toString() + " must exist and be a directory",
                                     0);
  }
}

OVDirectoryWatcherImpl::~OVDirectoryWatcherImpl() {
  // A thread that ended by itself has cleared _running but still needs the join below: destroying
  // a joinable std::thread terminates the program.
  if (_running) _stop = true;
  if (_source) _source->wake();
  if (_thread.joinable()) _thread.join();
}

void OVDirectoryWatcherImpl::start() {
  if (_running) return;
  // A run that ended by itself leaves its thread joinable, and assigning a new thread over it
  // would terminate the program.
  if (_thread.joinable()) _thread.join();
  // The root is kept in both forms without trailing separators, because textOf swaps one prefix
  // for the other and adds the separator itself.
  _rootText = _path.toString();
  while (!_rootText.empty() && _rootText.back() == '\\') _rootText.pop_back();
  _rootNative = nfs::OVNativePath::toVisible(_path.toString());
  while (_rootNative.size() > 1 && _rootNative.back() == '/') _rootNative.pop_back();
  _source = std::make_unique<OVInotifyWatcher>(_rootNative);
  // The watches are in place before start returns, so no change made after it is
  // missed. A folder that cannot be watched leaves the watcher stopped, quietly.
  if (!_source->open()) {
    OV_LOG(OV_LOG_ERROR, "Cannot watch {0}\n", _path.toString(ov::fs::OVPath::Unix));
    return;
  }
  _stop = false;
  // Set before the thread exists: set afterwards, it could overwrite the false left by a run that
  // ended quickly. If the thread cannot be created, it is taken back so that start can be tried
  // again.
  _running = true;
  try {
    _thread = std::thread(&OVDirectoryWatcherImpl::run, this);
  } catch (...) {
    _running = false;
    throw;
  }
}

void OVDirectoryWatcherImpl::follow(const OVPath& folder) {
  if (!_running || !_source) return;
  std::string native = nfs::OVNativePath::toVisible(folder.toString());
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  _source->follow(native);
}

void OVDirectoryWatcherImpl::stop(bool wait) {
  if (!_running) return;
  // The flag is set before the wake, so that the woken thread finds it instead of going back into
  // a poll without time limit.
  _stop = true;
  if (_source) _source->wake();
  // A listener must not ask to wait: it is called on the very thread that would be joined.
  if (wait) join();
}

void OVDirectoryWatcherImpl::join() {
  if (_thread.joinable()) _thread.join();
}

void OVDirectoryWatcherImpl::setListener(std::shared_ptr<OVDirectoryWatcherListener> listener) {
  // The thread reads _listener without a lock, so it may change only while none runs.
  if (_running) {
    throw OVInvalidArgumentException("Cannot set listener when watcher is running", 0);
  }
  _listener = std::move(listener);
}

// Makes one listener call and catches what it throws, so that later events still arrive. An
// OVException goes to the handler, or is dropped when there is none; others are logged.
template <typename Call>
void OVDirectoryWatcherImpl::raise(Call call) {
  if (!_listener) return;
  try {
    call(*_listener);
  } catch (OVException& error) {
    // The handler must not throw: nothing above catches it, and an exception leaving the thread's
    // function terminates the program.
    if (_handler) _handler(error);
  } catch (const std::exception& error) {
    OV_LOG(OV_LOG_ERROR, "Directory watcher listener failed: {0}\n", error.what());
  } catch (...) {
    OV_LOG(OV_LOG_ERROR, "Directory watcher listener failed\n");
  }
}

void OVDirectoryWatcherImpl::run() {
  OVInotifyWatcher& source = *_source;
  {
    std::vector<OVWatchEvent> events;
    while (!_stop) {
      events.clear();
      // Asleep until a change, a follow or the stop, unless the source must look again
      // by the clock.
      OVInotifyWatcher::Status status =
          source.poll(source.needsTimedPoll() ? kWaitSliceMs : -1, events);
      if (source.takeLimitReached()) {
        raise([](OVDirectoryWatcherListener& l) { l.onError(); });
      }
      // A stop during the poll drops the batch, while events that came with a failed status are
      // still delivered before the loop ends.
      if (!_stop) deliver(events);
      if (status != OVInotifyWatcher::Status::Ok) {
        OV_LOG(OV_LOG_ERROR, "Cannot watch {0} any more\n", _path.toString(ov::fs::OVPath::Unix));
        raise([](OVDirectoryWatcherListener& l) { l.onError(); });
        break;
      }
    }
    source.close();
  }
  // start joins this thread before it touches the source or the flags, so clearing _stop last
  // cannot undo the settings of a new run.
  _running = false;
  _stop = false;
}

std::string OVDirectoryWatcherImpl::textOf(const std::string& native) const {
  if (native == _rootNative) return _rootText;
  if (native.size() > _rootNative.size() + 1 &&
      native.compare(0, _rootNative.size(), _rootNative) == 0 &&
      native[_rootNative.size()] == '/') {
    const std::string inside = nfs::OVNativePath::fromNative(native.substr(_rootNative.size() + 1));
    return inside.empty() ? std::string() : _rootText + "\\" + inside;
  }
  return nfs::OVNativePath::fromNative(native);
}

void OVDirectoryWatcherImpl::deliver(const std::vector<OVWatchEvent>& events) {
  for (const OVWatchEvent& original : events) {
    // A rename to or from a name that cannot be synchronised is, for the listener, the
    // old entry going away or the new one appearing.
    OVWatchEvent event = original;
    if (event.kind == OVWatchEvent::Renamed) {
      bool oldHeld = !textOf(event.oldPath).empty();
      bool newHeld = !textOf(event.path).empty();
      // When neither name has a text form, the event stays a rename and is skipped below for its
      // empty path.
      if (oldHeld && !newHeld) {
        OV_LOG(OV_LOG_INFO, "{0} renamed to {1}, a name that cannot be synchronized\n",
               event.oldPath, event.path);
        event.kind = OVWatchEvent::Removed;
        event.path = event.oldPath;
      } else if (!oldHeld && newHeld) {
        event.kind = OVWatchEvent::Created;
      }
      if (event.kind != OVWatchEvent::Renamed) event.oldPath.clear();
    }
    std::string path = textOf(event.path);
    if (path.empty()) {
      OV_LOG(OV_LOG_INFO, "Change of {0} skipped: the name cannot be synchronized\n", event.path);
      continue;
    }
    // A rename is judged by its new name. An entry that has vanished meanwhile has no attributes
    // and passes.
    if (event.kind != OVWatchEvent::Removed && isHiddenEntry(path)) continue;
    switch (event.kind) {
      case OVWatchEvent::Created:
        if (event.isDirectory) {
          raise([&](OVDirectoryWatcherListener& l) { l.onCreated(path, false); });
        } else {
          raise([&](OVDirectoryWatcherListener& l) { l.onCreated(path, true); });
          // A separate raise, so that an exception from onCreated does not suppress this call.
          raise([&](OVDirectoryWatcherListener& l) { l.onRenamed(std::string(), path, true); });
        }
        break;
      case OVWatchEvent::Removed:
        // The path may exist again by now, for instance when a file was deleted and written anew;
        // that is no removal.
        if (!entryExists(path)) raise([&](OVDirectoryWatcherListener& l) { l.onRemoved(path); });
        break;
      case OVWatchEvent::Modified:
        raise([&](OVDirectoryWatcherListener& l) { l.onModified(path); });
        break;
      case OVWatchEvent::Renamed:
        if (event.isDirectory) {
          raise([&](OVDirectoryWatcherListener& l) { l.onCreated(path, false); });
        } else {
          std::string oldPath = textOf(event.oldPath);
          raise([&](OVDirectoryWatcherListener& l) { l.onRenamed(oldPath, path, true); });
        }
        break;
      case OVWatchEvent::DirectoryChanged:
        raise([&](OVDirectoryWatcherListener& l) { l.onCreated(path, false); });
        break;
    }
  }
}

}  // namespace fs
}  // namespace ov
