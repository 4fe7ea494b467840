/*
 * Holds a read lock for as long as its descriptor is open: lock() opens and locks in one step, and
 * closing the descriptor releases the lock.
 */
#include "runtime/platform/fs/OVFileLockImpl.h"

#include <unistd.h>

#include "runtime/platform/fs/OVNativeFile.h"

namespace ov {
namespace fs {

OVFileLockImpl::OVFileLockImpl(const std::string& pathText) : _path(pathText) {}

OVFileLockImpl::~OVFileLockImpl() {
  if (_fd >= 0) ::close(_fd);
}

bool OVFileLockImpl::unlock() {
  if (_fd >= 0) {
    ::close(_fd);
    _fd = -1;
  }
  return true;
}

bool OVFileLockImpl::lock() {
  if (_fd < 0) _fd = platform::fs::OVNativeFile::openReadLocked(_path);
  return _fd >= 0;
}

}  // namespace fs
}  // namespace ov
