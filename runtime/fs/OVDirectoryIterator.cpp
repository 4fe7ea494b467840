/*
 * Walks a directory through a listing that copies share, while each iterator keeps its own current
 * path and builds the OVFile for it on demand. Advancing writes the listing's next name into the
 * path and drops the cached file.
 */
#include "runtime/fs/OVDirectoryIterator.h"

#include "runtime/platform/fs/OVDirectoryIteratorImpl.h"

namespace ov {
namespace fs {

OVDirectoryIterator::OVDirectoryIterator() = default;

OVDirectoryIterator::OVDirectoryIterator(const OVPath& path) : _path(path) {
  _impl = new OVDirectoryIteratorImpl(path);
  _path.makeDirectory();
  _path.setFileName(_impl->get());
  // Made at once, so that a path no file can be named by throws here.
  _entry = OVFile(_path);
  _entryMade = true;
}

// The cached file is not copied; the copy makes its own from the path when first asked.
OVDirectoryIterator::OVDirectoryIterator(const OVDirectoryIterator& other)
    : _path(other._path), _impl(other._impl) {}

OVDirectoryIterator& OVDirectoryIterator::operator=(const OVDirectoryIterator& other) {
  if (this == &other) return *this;
  _impl = other._impl;
  _path = other._path;
  _entry = OVFile();
  _entryMade = false;
  return *this;
}

OVDirectoryIterator::~OVDirectoryIterator() = default;

OVDirectoryIterator& OVDirectoryIterator::operator++() {
  if (_impl) {
    // Copies keep the name they had: this takes the next entry from the shared listing, so they
    // never see it.
    _path.setFileName(_impl->next());
    _entry = OVFile();
    _entryMade = false;
  }
  return *this;
}

const OVFile& OVDirectoryIterator::entry() const {
  if (!_entryMade && _impl) {
    _entry = OVFile(_path);
    _entryMade = true;
  }
  return _entry;
}

bool OVDirectoryIterator::entryInfo(OVFile::EntryInfo& out) const {
  platform::fs::OVNativeEntryInfo info;
  if (!_impl || !_impl->entryInfo(info)) return false;
  OVFile::fromNative(info, out);
  return true;
}

bool OVDirectoryIterator::failed() const { return _impl && _impl->failed(); }

}  // namespace fs
}  // namespace ov
