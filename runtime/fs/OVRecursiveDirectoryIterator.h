#pragma once

#include <deque>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace fs {

// The item type of the recursive walk: one-directory listings.
struct OVDirectoryIteratorItem {
  using Iterator = OVDirectoryIterator;
};

// The state of a depth-first walk: a stack of listings, the bottom one over the root,
// each one above it over the directory the one below stands on.
template <class Item>
class OVDFSIterator : public OVRef {
 public:
  OVDFSIterator() = default;
  std::deque<typename Item::Iterator> stack;
  // Set when any listing of the walk failed (see OVDirectoryIterator::failed).
  bool failed = false;
};

// A pre-order depth-first walk of a tree: each directory comes before its contents,
// and its contents are finished before its next sibling. A symbolic link to a
// directory is produced but never descended into. The walk ends with an empty entry
// (path text ""), which a default-constructed iterator also has:
//   for (OVRecursiveDirectoryIterator it(root), end; it != end; it.next()) use(it.get());
// Copies share the walk; they belong to one thread at a time.
class OV_API OVRecursiveDirectoryIterator {
 public:
  OVRecursiveDirectoryIterator();
  // Starts at the first entry of `path`; at the end when it has none, is missing or
  // cannot be read (see failed()). Throws as OVDirectoryIterator for an empty path.
  explicit OVRecursiveDirectoryIterator(const OVPath& path);
  OVRecursiveDirectoryIterator(const OVRecursiveDirectoryIterator& other);
  OVRecursiveDirectoryIterator& operator=(const OVRecursiveDirectoryIterator& other);
  virtual ~OVRecursiveDirectoryIterator();

  // One step of the walk; returns the new current entry (empty at the end).
  const OVFile& next();
  OVRecursiveDirectoryIterator& operator++() {
    next();
    return *this;
  }
  const OVFile& get() const { return _entry; }
  const OVFile& operator*() const { return _entry; }
  const OVFile* operator->() const { return &_entry; }
  // Compares the path texts of the current entries.
  bool operator==(const OVRecursiveDirectoryIterator& other) const {
    return _entry.path() == other._entry.path();
  }
  bool operator!=(const OVRecursiveDirectoryIterator& other) const { return !(*this == other); }

  // True when any directory of the walk could not be read completely, so the walk has
  // missed entries. A local tree walked with failures must not be taken as complete.
  bool failed() const;

 private:
  OVFile _entry;
  OVAutoPtr<OVDFSIterator<OVDirectoryIteratorItem>> _state;
};

}  // namespace fs
}  // namespace ov
