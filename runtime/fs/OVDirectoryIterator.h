#pragma once

#include <string>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace fs {

class OVDirectoryIteratorImpl;

// A listing of one directory, produced lazily, one entry at a time, in the order the
// file system returns them. Each entry is an OVFile named <directory>\<name>, a
// subdirectory included (ask OVFile::isDirectory). "." and ".." never appear.
// The usual loop compares with a default-constructed iterator:
//   for (OVDirectoryIterator it(dir), end; it != end; ++it) use(*it);
// Copies share one listing: advancing any copy consumes entries for all of them.
// Not thread-safe: an iterator and its copies belong to one thread at a time.
class OV_API OVDirectoryIterator {
 public:
  // The end iterator.
  OVDirectoryIterator();
  // Opens `path` (as a directory even when written as a file). A missing directory or a
  // non-directory lists as empty with failed() false; a directory that exists but cannot
  // be read lists as empty with failed() true. Throws OVInvalidArgumentException
  // "Empty path for OVFile." for a path whose Windows form is empty.
  explicit OVDirectoryIterator(const OVPath& path);
  OVDirectoryIterator(const OVDirectoryIterator& other);
  OVDirectoryIterator& operator=(const OVDirectoryIterator& other);
  virtual ~OVDirectoryIterator();

  virtual OVDirectoryIterator& operator++();
  // The current entry's name; empty at the end.
  const std::string& name() const { return _path.getFileName(); }
  // The listed directory with the current name as file name.
  const OVPath& path() const { return _path; }
  const OVFile& operator*() const { return entry(); }
  const OVFile* operator->() const { return &entry(); }
  // What (*it).getEntryInfo would read of the current entry, looked up from the open
  // directory rather than by the entry's whole path; false at the end and when the
  // entry cannot be read, leaving `out` untouched.
  bool entryInfo(OVFile::EntryInfo& out) const;
  // Compares the current names only: every finished iterator equals the end iterator.
  bool operator==(const OVDirectoryIterator& other) const { return name() == other.name(); }
  bool operator!=(const OVDirectoryIterator& other) const { return !(*this == other); }

  // True when the directory could not be read or the listing stopped on an error. The
  // entries produced are then incomplete and must not be taken as the directory's
  // whole content (a failed listing is not an empty directory).
  bool failed() const;

 private:
  // The current entry as a file, made when first asked for.
  const OVFile& entry() const;

  OVPath _path;
  mutable OVFile _entry;
  mutable bool _entryMade = false;
  OVAutoPtr<OVDirectoryIteratorImpl> _impl;
};

}  // namespace fs
}  // namespace ov
