#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// A shared library loaded by name. No operation throws: failures give a false or
// null result and a description in errorString(). One thread uses an object at a
// time. Each loaded object holds its own reference on the library, so copies may
// be unloaded and destroyed independently.
class OV_API OVSharedLibrary {
 public:
  // Stores the name (UTF-8, with or without the ".so" ending, with or without a
  // path); nothing is loaded yet.
  explicit OVSharedLibrary(const std::string& libraryName);
  // Copies every field; when `other` is loaded the copy loads the same file again,
  // taking a reference of its own.
  OVSharedLibrary(const OVSharedLibrary& other);
  OVSharedLibrary& operator=(const OVSharedLibrary& other);
  // Unloads.
  virtual ~OVSharedLibrary();

  bool isLoaded() const { return _loaded; }
  const std::string& libraryName() const { return _libraryName; }
  // The name that loaded last time; empty before the first successful load.
  const std::string& fileName() const { return _fileName; }
  // What the last failed operation could not do; empty after a successful one.
  const std::string& errorString() const { return _errorString; }

  // Unloads what is held, then tries the name with ".so" appended and then the name
  // as given. False with "Cannot load library {name}" when neither loads.
  bool load();
  // The address of an exported symbol, loading the library first when needed. Null
  // when loading fails (errorString from load) or with "Cannot resolve symbol {0} in
  // library {1}" when the symbol is missing.
  void* resolve(const char* symbol);
  // Gives the library back. True when nothing is loaded afterwards.
  bool unload();

 private:
  std::string _libraryName;
  std::string _fileName;
  std::string _errorString;
  void* _handle = nullptr;
  bool _loaded = false;
};

}  // namespace ov
