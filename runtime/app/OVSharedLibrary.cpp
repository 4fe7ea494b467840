/*
 * Wraps the platform's open, find and close calls around one owned handle. A load records which
 * candidate name worked, and copies and messages use that name later. Resolving a symbol loads the
 * library on demand.
 */
#include "runtime/app/OVSharedLibrary.h"

#include "runtime/platform/OVDynamicLibrary.h"

namespace ov {

OVSharedLibrary::OVSharedLibrary(const std::string& libraryName) : _libraryName(libraryName) {}

OVSharedLibrary::OVSharedLibrary(const OVSharedLibrary& other)
    : _libraryName(other._libraryName),
      _fileName(other._fileName),
      _errorString(other._errorString) {
  if (other._handle == nullptr) return;
  // A copy must not give back the reference its source holds.
  _handle = platform::openLibrary(other._fileName);
  _loaded = _handle != nullptr;
  if (!_loaded) _errorString = "Cannot load library " + _libraryName;
}

OVSharedLibrary& OVSharedLibrary::operator=(const OVSharedLibrary& other) {
  if (this == &other) return *this;
  // The new reference is taken before the old one is given back, so a library that both objects
  // share stays loaded throughout.
  OVSharedLibrary copy(other);
  unload();
  _libraryName = copy._libraryName;
  _fileName = copy._fileName;
  _errorString = copy._errorString;
  _handle = copy._handle;
  _loaded = copy._loaded;
  // Ownership has moved to this object; without the reset, the temporary's destructor would close
  // the handle just taken.
  copy._handle = nullptr;
  copy._loaded = false;
  return *this;
}

OVSharedLibrary::~OVSharedLibrary() { unload(); }

bool OVSharedLibrary::load() {
  if (_handle != nullptr) unload();
  // "foo" is tried as "foo.so" and then "foo"; "foo.so" is tried as "foo.so.so" first and loads on
  // the second attempt.
  for (const std::string& candidate :
       {_libraryName + platform::sharedLibrarySuffix(), _libraryName}) {
    void* handle = platform::openLibrary(candidate);
    if (handle == nullptr) continue;
    _handle = handle;
    _loaded = true;
    _fileName = candidate;
    _errorString.clear();
    return true;
  }
  // The file name is left alone here, so it still tells which name loaded last.
  _errorString = "Cannot load library " + _libraryName;
  _loaded = false;
  return false;
}

void* OVSharedLibrary::resolve(const char* symbol) {
  if (!_loaded && !load()) return nullptr;
  void* address = platform::findSymbol(_handle, symbol);
  if (address == nullptr) {
    _errorString =
        std::string("Cannot resolve symbol ") + (symbol ? symbol : "") + " in library " + _fileName;
    return nullptr;
  }
  _errorString.clear();
  return address;
}

bool OVSharedLibrary::unload() {
  // A failed close keeps the handle and the loaded flag, so unload can be tried again.
  if (_handle != nullptr && !platform::closeLibrary(_handle)) {
    _errorString = "Cannot load library " + _fileName;
    return false;
  }
  _errorString.clear();
  _loaded = false;
  _handle = nullptr;
  return true;
}

}  // namespace ov
