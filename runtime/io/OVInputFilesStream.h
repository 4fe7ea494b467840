#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVFileLock.h"
#include "runtime/io/OVInputStreamBase.h"
#include "runtime/platform/io/OVFileHandle.h"

namespace ov {

// Binary input from a file. The size is taken when the stream is made; the file is
// opened again by the first read. A directory, a missing file or a file that cannot
// be opened gives an invalid stream (read returns 0). A read error makes the stream
// invalid too, so that a failed read is never taken for the end of the file.
// One thread at a time.
class OV_API OVInputFilesStream : public OVInputStreamBase {
 public:
  // With `lock` the stream holds a read lock on the file for its lifetime (writers
  // of the runtime are refused meanwhile); the stream works whether or not the lock
  // could be taken.
  OVInputFilesStream(const ov::fs::OVFile& file, bool lock);
  // Closes the file and releases the lock.
  ~OVInputFilesStream() override;

  using OVIStream::reset;
  // Rewinds to the start, opening the file again when needed; total read size 0.
  void reset() override;
  // Zero-fills the first `length` bytes of `buffer`, then reads.
  uint64_t read(unsigned char* buffer, uint64_t length) override;
  // Runs on the calling thread; see OVIInputStreamBase. The callback receives the
  // requested length after each read that returned data.
  std::future<uint64_t> readAsync(unsigned char* buffer, uint64_t length,
                                  ReadCallback callback) override;
  // True once a read reached the end of the file.
  bool eof() override { return _eof; }
  bool isLocked() const { return _locked; }

  // Reads a small file whole into `content` (without a lock), stopping once it holds
  // more than `limit` bytes (it then holds at most `limit` + 4096), so that an oversized
  // file is seen as such without being read to its end. False when the file cannot be
  // opened or a read fails.
  static bool readBounded(const ov::fs::OVFile& file, std::string& content,
                          std::size_t limit = static_cast<std::size_t>(-1) - 1);

  // SHA-256 of the whole of `file` as 64 lower-case hexadecimal digits, read through
  // one open of it under the file's lock (taken as a locked stream takes it), in pieces
  // of at most `chunkSize` bytes: what hashing a locked stream of the file gives, without
  // the stream's looks at the file before it opens it. Empty when the file is missing,
  // no plain file or cannot be read, and when OpenSSL fails.
  static std::string sha256Of(const ov::fs::OVFile& file, int32_t chunkSize);

 private:
  ov::fs::OVFile _file;
  ov::fs::OVFileLock _lock;
  bool _locked = false;
  bool _eof = false;
  ov::platform::OVFileHandle _handle;
};

}  // namespace ov
