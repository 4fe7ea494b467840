/*
 * Passes lock and unlock on to an implementation object that copies share, while each copy's own
 * flag keeps the result of its last call.
 */
#include "runtime/fs/OVFileLock.h"

#include "runtime/fs/OVFile.h"
#include "runtime/platform/fs/OVFileLockImpl.h"

namespace ov {
namespace fs {

OVIFileLockImpl::OVIFileLockImpl() = default;
OVIFileLockImpl::~OVIFileLockImpl() = default;

OVFileLock::OVFileLock() = default;

OVFileLock::OVFileLock(const OVFile& file) : impl(new OVFileLockImpl(file.path())) {}

OVFileLock::OVFileLock(const OVFileLock& other) : impl(other.impl), locked(false) {}

OVFileLock& OVFileLock::operator=(const OVFileLock& other) {
  impl = other.impl;
  return *this;
}

OVFileLock::~OVFileLock() = default;

bool OVFileLock::lock() {
  if (!impl) return false;
  locked = impl->lock();
  return locked;
}

bool OVFileLock::unlock() {
  if (!impl) return true;
  bool result = impl->unlock();
  // The flag clears only when the implementation reports that the lock was released.
  locked = !result;
  return result;
}

}  // namespace fs
}  // namespace ov
