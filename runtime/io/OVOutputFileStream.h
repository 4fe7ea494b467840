#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVOutputStreamBase.h"
#include "runtime/platform/io/OVFileHandle.h"

namespace ov {

// Binary output to a file, emptied or appended to. Writes are buffered; a failure of
// the system (full disk, removed device) shows as a false result of the write that
// hands data over, of flush or of close, and from then on every write is false.
// One thread at a time.
class OV_API OVOutputFileStream : public OVOutputStreamBase {
 public:
  // Opens `file`; a failure leaves the stream invalid (isValid false). Refused while
  // the file is locked. With `ownerOnly` the file is readable and writable by its
  // owner alone, before any byte is written.
  OVOutputFileStream(const ov::fs::OVFile& file, bool append, bool ownerOnly = false);
  // Closes when still open; a failure there can only be logged.
  ~OVOutputFileStream() override;

  using OVIStream::reset;
  // Does nothing: an output stream does not rewind.
  void reset() override {}
  void reserve(uint64_t) override {}
  // False when the stream is invalid, closed or has failed; the total counts only
  // accepted bytes.
  bool write(const char* buffer, uint64_t length) override;
  bool flush() override;
  // Flushes and has the system put the bytes on the disk, for a file that must
  // survive a crash once it is in place; false like flush, or when that fails.
  bool sync();
  // sync() of every stream of `streams` (not null, each used by no other thread
  // meanwhile), several at once: the file system puts the files of syncs that wait
  // together on the disk in one go, where one after the other each waits for its own.
  // Returns sync()'s result per stream, in their order.
  static std::vector<bool> syncAll(const std::vector<OVOutputFileStream*>& streams);
  // Flushes and sets the file's modification (and access) time to `time` (UTC), through
  // the open file: no path is looked up again. False like flush, or when the time
  // cannot be set (the stream stays usable then).
  bool setModified(struct tm time);
  // Flushes and closes; true only when every byte reached the system. Afterwards the
  // stream is invalid; a second call does nothing and returns the first one's result.
  virtual bool close();

  // Whether a write, flush or close failed.
  bool failed() const { return _failed; }

 private:
  static constexpr size_t BUFFER_SIZE = 64 * 1024;

  ov::fs::OVFile _file;
  ov::platform::OVFileHandle _handle;
  std::vector<char> _buffer;
  bool _opened = false;
  bool _failed = false;
};

}  // namespace ov
