#include "runtime/fs/OVDirectoryIterator.h"

#include "runtime/platform/fs/OVDirectoryIteratorImpl.h"

namespace ov {
namespace fs {

OVDirectoryIterator::OVDirectoryIterator() = default;

OVDirectoryIterator::OVDirectoryIterator(const OVPath& path) : _path(path) {
  _impl = new OVDirectoryIteratorImpl(path);
  _path.makeDirectory();
  _path.setFileName(_impl->get());
  _entry = OVFile(_path);
}

OVDirectoryIterator::OVDirectoryIterator(const OVDirectoryIterator& other)
    : _path(other._path), _impl(other._impl) {
  if (_impl) _entry = OVFile(_path);
}

OVDirectoryIterator& OVDirectoryIterator::operator=(const OVDirectoryIterator& other) {
  if (this == &other) return *this;
  _impl = other._impl;
  _path = other._path;
  _entry = _impl ? OVFile(_path) : OVFile();
  return *this;
}

OVDirectoryIterator::~OVDirectoryIterator() = default;

OVDirectoryIterator& OVDirectoryIterator::operator++() {
  if (_impl) {
    _path.setFileName(_impl->next());
    _entry = OVFile(_path);
  }
  return *this;
}

bool OVDirectoryIterator::failed() const { return _impl && _impl->failed(); }

}  // namespace fs
}  // namespace ov
