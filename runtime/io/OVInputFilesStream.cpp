/*
 * Reads a file through a handle that the constructor opens only to probe the file and take its
 * size, then closes. The first read finds the handle closed and goes through reset(), which opens
 * it and clears the counters. A failed read closes the handle and leaves the stream invalid until
 * a reset() succeeds. readAsync and readBounded loop over read(), while sha256Of works on a handle
 * of its own.
 */
#include "runtime/io/OVInputFilesStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVInvalidHashException.h"
#include "runtime/crypto/OVSHA256Ctx.h"

namespace ov {

OVInputFilesStream::OVInputFilesStream(const ov::fs::OVFile& file, bool lock) : _file(file) {
  if (_file.isDirectory() || !_file.exists()) return;
  if (lock) {
    _lock = ov::fs::OVFileLock(_file);
    _locked = _lock.lock();
  }
  if (_handle.openRead(_file.getPath())) {
    setFixedSize(static_cast<int64_t>(_file.getSize()));
    _handle.close();
    _valid = true;
  } else {
    OV_LOG(OV_LOG_ERROR, "Cannot open File Stream {0} {1} {2}\n", _file.getPath(), _handle.error(),
           std::strerror(_handle.error()));
  }
}

OVInputFilesStream::~OVInputFilesStream() {
  if (_valid && _handle.isOpen()) {
    _handle.close();
    if (_locked) _locked = !_lock.unlock();
  }
  _valid = false;
}

void OVInputFilesStream::reset() {
  _eof = false;
  if (!_handle.isOpen()) {
    if (_handle.openRead(_file.getPath())) {
      _valid = true;
    } else {
      OV_LOG(OV_LOG_ERROR, "Cannot open File Stream {0} {1}\n", _handle.error(),
             std::strerror(_handle.error()));
      _valid = false;
    }
  }
  if (_valid && !_handle.rewind()) _valid = false;
  _totalReadSize = 0;
}

uint64_t OVInputFilesStream::read(unsigned char* buffer, uint64_t length) {
  if (!_valid) return 0;
  if (!_handle.isOpen()) {
    OV_LOG(OV_LOG_INFO, "OVInputFilesStream force reset stream\n");
    reset();
    if (!_valid) return 0;
  }
  // readAsync tells its callback the requested length, not the count read, so the part a short
  // last read does not fill has to hold zeros instead of bytes of the piece before.
  if (length) std::memset(buffer, 0, length);
  bool atEnd = false;
  const int64_t n = _handle.read(buffer, length, atEnd);
  if (n < 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot read File Stream {0} {1}\n", _file.getPath(),
           std::strerror(_handle.error()));
    // Dropping _valid makes later reads stop at their first check; with only the handle closed
    // they would reopen the file and start again from its beginning.
    _valid = false;
    _handle.close();
    return 0;
  }
  if (atEnd) _eof = true;
  _totalReadSize += n;
  return static_cast<uint64_t>(n);
}

std::future<uint64_t> OVInputFilesStream::readAsync(unsigned char* buffer, uint64_t length,
                                                    ReadCallback callback) {
  std::promise<uint64_t> result;
  try {
    while (read(buffer, length) > 0) {
      if (callback) callback(buffer, length);
    }
    result.set_value(static_cast<uint64_t>(_totalReadSize));
  } catch (...) {
    // An exception from read or the callback travels in the future, which is already settled when
    // it is returned.
    result.set_exception(std::current_exception());
  }
  return result.get_future();
}

bool OVInputFilesStream::readBounded(const ov::fs::OVFile& file, std::string& content,
                                     std::size_t limit) {
  OVAutoPtr<OVInputFilesStream> stream(new OVInputFilesStream(file, false));
  if (!stream->isValid()) return false;
  unsigned char buffer[4096];
  content.clear();
  // Testing with <= reads once more at exactly `limit`, which tells a file that just fits from an
  // oversized one. With limit 10000 and a larger file read in full pieces, the size goes 4096,
  // 8192, 12288 and the loop ends.
  while (content.size() <= limit) {
    uint64_t count = stream->read(buffer, sizeof buffer);
    if (count == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), count);
  }
  return stream->isValid();
}

std::string OVInputFilesStream::sha256Of(const ov::fs::OVFile& file, int32_t chunkSize) {
  if (chunkSize <= 0) return std::string();
  ov::fs::OVFileLock lock(file);
  lock.lock();
  ov::platform::OVFileHandle handle;
  if (!handle.openRead(file.getPath())) return std::string();
  // A small file touches only the start of the buffer, which is not zeroed: every byte
  // used is read into it first.
  const size_t size = static_cast<size_t>(std::min<int32_t>(chunkSize, 256 * 1024));
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  try {
    ov::crypto::OVSHA256Ctx ctx;
    // The last piece may bring data and atEnd together, so it is hashed before the flag is tested;
    // an empty file yields the digest of no bytes.
    for (bool atEnd = false; !atEnd;) {
      const int64_t count = handle.read(buffer.get(), size, atEnd);
      if (count < 0) return std::string();
      if (count > 0) ctx.update(buffer.get(), static_cast<size_t>(count));
    }
    ctx.finish();
    return ctx.digest.toHex();
  } catch (const ov::crypto::OVInvalidHashException&) {
    return std::string();
  }
}

}  // namespace ov
