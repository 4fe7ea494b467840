/*
 * Forwards calls to an implementation that copies share, and makes a new one whenever the path is
 * set. Without one, calls do nothing and queries answer false. A listener or exception handler
 * belongs to the implementation, so it has to be set again after setPath.
 */
#include "runtime/fs/OVDirectoryWatcher.h"

namespace ov {
namespace fs {

OVDirectoryWatcher::OVDirectoryWatcher() = default;

OVDirectoryWatcher::OVDirectoryWatcher(const OVPath& path) { setPath(path); }

OVDirectoryWatcher::OVDirectoryWatcher(const OVDirectoryWatcher& other)
    : _path(other._path), _impl(other._impl) {}

OVDirectoryWatcher& OVDirectoryWatcher::operator=(const OVDirectoryWatcher& other) {
  if (this != &other) {
    _path = other._path;
    _impl = other._impl;
  }
  return *this;
}

OVDirectoryWatcher::~OVDirectoryWatcher() {
  // This ends the watch for copies too. A thread that ended by itself is joined by the
  // implementation's own destructor.
  if (_impl && _impl->isRunning()) _impl->stop(true);
}

void OVDirectoryWatcher::setPath(const OVPath& path) {
  if (_impl) {
    if (_impl->isRunning()) _impl->stop(true);
    // Dropped before the new one is made, so that a refused path does not leave the old
    // implementation in place.
    _impl = OVAutoPtr<OVDirectoryWatcherImpl>();
  }
  _path = path;
  _path.makeDirectory();
  _impl = new OVDirectoryWatcherImpl(_path);
}

void OVDirectoryWatcher::follow(const OVPath& folder) {
  if (_impl) _impl->follow(folder);
}

void OVDirectoryWatcher::start() {
  if (_impl) _impl->start();
}

void OVDirectoryWatcher::stop(bool wait) {
  if (_impl && _impl->isRunning()) _impl->stop(wait);
}

bool OVDirectoryWatcher::isRunning() const { return _impl && _impl->isRunning(); }

bool OVDirectoryWatcher::joinable() const { return _impl && _impl->joinable(); }

void OVDirectoryWatcher::join() {
  if (_impl) _impl->join();
}

void OVDirectoryWatcher::setListener(std::shared_ptr<OVDirectoryWatcherListener> listener) {
  if (_impl) _impl->setListener(std::move(listener));
}

void OVDirectoryWatcher::setExceptionHandler(std::function<void(OVException&)> handler) {
  if (_impl) _impl->setExceptionHandler(std::move(handler));
}

}  // namespace fs
}  // namespace ov
