#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// An open file of the file streams, named by a runtime path text (Windows form).
// Every failure is returned and leaves error() set to the system error number.
// Closes on destruction. One thread at a time; not copyable.
class OV_API OVFileHandle {
 public:
  OVFileHandle() = default;
  ~OVFileHandle();
  OVFileHandle(const OVFileHandle&) = delete;
  OVFileHandle& operator=(const OVFileHandle&) = delete;

  // Opens a plain file for reading (closing what was open); a directory, a named pipe,
  // a device or a socket is refused without waiting.
  bool openRead(const std::string& text);
  // Opens for writing, created when missing, appended to or emptied. Refused while
  // the file is locked (OVFileLock or another writer), as every writer of the runtime.
  // With `ownerOnly` the file is readable and writable by its owner alone: created so,
  // or narrowed before anything is written when it already existed.
  bool openWrite(const std::string& text, bool append, bool ownerOnly = false);
  bool isOpen() const { return _fd >= 0; }

  // Reads up to `length` bytes, fewer only at the end of the file. Returns the count,
  // or -1 on a read error. `atEnd` becomes true when the end was reached.
  int64_t read(void* buffer, size_t length, bool& atEnd);
  // Writes all `length` bytes; false when the system refused any of them.
  bool write(const void* buffer, size_t length);
  bool rewind();
  // Hands what was written to the disk itself (fsync), so it survives a crash or a
  // power loss; false when the system reports a failure.
  bool sync();
  // Sets the file's access and modification times to `seconds` since the epoch.
  bool setTimes(int64_t seconds);
  // Closes; false when the system reported a failure (data may be lost). Closing a
  // closed handle is true. A file opened for writing is reported changed
  // (OVNativePath::changed) once closed.
  bool close();

  int error() const { return _error; }

 private:
  int _fd = -1;
  int _error = 0;
  // The path of a handle opened for writing, reported as changed at close.
  std::string _written;
};

}  // namespace platform
}  // namespace ov
