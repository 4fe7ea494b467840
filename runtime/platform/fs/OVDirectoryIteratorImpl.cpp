/*
 * Steps through one directory stream, keeping the current name in _name. The constructor already
 * moves to the first entry, so get() holds a name at once, or is empty when there is nothing to
 * list. An empty name also marks the end and a read error, which only failed() tells apart.
 * entryInfo looks the current name up through the stream's descriptor, so it works only until the
 * listing ends.
 */
#include "runtime/platform/fs/OVDirectoryIteratorImpl.h"

#include <cerrno>
#include <cstring>

#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogOnce.h"
#include "runtime/fs/OVPath.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace fs {

using platform::fs::OVNativePath;

OVDirectoryIteratorImpl::OVDirectoryIteratorImpl(const OVPath& path) {
  OVPath dir(path);
  dir.makeDirectory();
  _native = OVNativePath::toNative(dir.toString());
  if (_native.empty()) return;
  _dir = ::opendir(_native.c_str());
  if (_dir == nullptr) {
    if (errno != ENOENT && errno != ENOTDIR) {
      _failed = true;
      // Asked again at every pass over the folder: the same failure is logged once.
      const std::string why = std::strerror(errno);
      if (OVLogOnce::first("Cannot list " + dir.toString() + ": " + why)) {
        OV_LOG(OV_LOG_ERROR, "Cannot list {0}: {1}\n", dir.toString(ov::fs::OVPath::Unix), why);
      }
    }
    return;
  }
  next();
}

OVDirectoryIteratorImpl::~OVDirectoryIteratorImpl() {
  if (_dir != nullptr) ::closedir(_dir);
}

const std::string& OVDirectoryIteratorImpl::next() {
  _name.clear();
  if (_dir == nullptr) return _name;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells which, so a value
    // left by an earlier call must be cleared.
    errno = 0;
    struct dirent* entry = ::readdir(_dir);
    if (entry == nullptr) {
      if (errno != 0) {
        _failed = true;
        OV_LOG(OV_LOG_ERROR, "Listing {0} stopped: {1}\n", _native, std::strerror(errno));
      }
      ::closedir(_dir);
      // Cleared so that the destructor does not close the stream again and further calls keep
      // returning the empty name.
      _dir = nullptr;
      return _name;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!OVNativePath::isPortableName(name)) {
      // The log line shows the bytes that are no text as "\xNN".
      OV_LOG(OV_LOG_ERROR, "Skipping {0}{1}: the name is not valid UTF-8 or holds a backslash\n",
             _native, std::string(name));
      continue;
    }
    _name = name;
    return _name;
  }
}

bool OVDirectoryIteratorImpl::entryInfo(platform::fs::OVNativeEntryInfo& out) const {
  if (_dir == nullptr || _name.empty()) return false;
  return platform::fs::OVNativeFile::entryInfoAt(::dirfd(_dir), _native, _name, out, &_reading);
}

}  // namespace fs
}  // namespace ov
