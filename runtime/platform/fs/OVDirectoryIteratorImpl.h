#pragma once

#include <dirent.h>

#include <string>

#include "runtime/base/OVRef.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/fs/OVNativeFile.h"

namespace ov {
namespace fs {

class OVPath;

// One open directory listing, shared by the copies of an OVDirectoryIterator through
// its reference count (a copy would duplicate the directory stream). "." and ".." are
// never produced; a name that cannot be carried by the runtime's path texts (not
// UTF-8, or holding "\") is skipped and logged. One thread at a time.
class OVDirectoryIteratorImpl : public OVRef {
 public:
  // Opens the directory `path` names. A missing entry or a non-directory lists as
  // empty; a directory that exists but cannot be opened leaves failed() true.
  explicit OVDirectoryIteratorImpl(const OVPath& path);
  ~OVDirectoryIteratorImpl() override;

  // The current name; empty at the end.
  const std::string& get() const { return _name; }
  // Advances and returns the new current name (empty at the end). A read error ends the
  // listing with failed() true.
  const std::string& next();
  // True when the listing could not be started or stopped on an error: what was
  // listed is then incomplete and must not be taken for the directory's content.
  bool failed() const { return _failed; }
  // OVNativeFile::entryInfo of the current entry, looked up from the open directory;
  // false at the end or when the entry cannot be read.
  bool entryInfo(platform::fs::OVNativeEntryInfo& out) const;

 private:
  DIR* _dir = nullptr;
  std::string _native;
  std::string _name;
  bool _failed = false;
  // What the entries read so far tell of the next one's attributes.
  mutable platform::cloudfiles::OVCfEntryAttribute::FolderReading _reading;
};

}  // namespace fs
}  // namespace ov
