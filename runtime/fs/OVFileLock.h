#pragma once

#include <string>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"

namespace ov {
namespace fs {

class OVFile;

// The system side of a file lock, shared by the copies of one OVFileLock.
class OV_API OVIFileLockImpl : public OVRef {
 public:
  ~OVIFileLockImpl() override;
  // Releases the lock; always true.
  virtual bool unlock() = 0;
  // Takes the lock (once; later calls report whether it is held).
  virtual bool lock() = 0;

 protected:
  OVIFileLockImpl();
};

// Keeps a file open for reading so that nobody can write, rename, replace or delete it
// while the lock is held: the project's own writers (OVFile, OVPath::move/copy, the
// file output streams) refuse a locked file. The lock is held from a successful lock()
// until unlock() through any copy, or until the last copy is destroyed.
// Copies share one implementation and must stay on one thread at a time; each copy's
// isLocked reports only what was done through that copy.
struct OV_API OVFileLock {
  // No implementation: lock() is false, unlock() true.
  OVFileLock();
  explicit OVFileLock(const OVFile& file);
  // Shares the implementation; the copy starts not locked.
  OVFileLock(const OVFileLock& other);
  // Shares the other's implementation and keeps its own `locked` flag.
  OVFileLock& operator=(const OVFileLock& other);
  ~OVFileLock();

  // False when the file cannot be opened or a writer holds it.
  bool lock();
  bool unlock();
  bool isLocked() const { return locked; }

  OVAutoPtr<OVIFileLockImpl> impl;
  bool locked = false;
};

}  // namespace fs
}  // namespace ov
