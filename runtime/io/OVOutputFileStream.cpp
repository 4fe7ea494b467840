/*
 * Collects small writes in a 64 KiB buffer and passes them to the file handle when the next write
 * would not fit, or on flush, sync, setModified and close. These paths share _failed: once set it
 * stays set, so data after a lost piece is refused. Call close() to learn whether the last bytes
 * were taken, since the destructor can only log a failure.
 */
#include "runtime/io/OVOutputFileStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "runtime/base/OVLog.h"

namespace ov {

OVOutputFileStream::OVOutputFileStream(const ov::fs::OVFile& file, bool append, bool ownerOnly)
    : _file(file) {
  _opened = _valid = _handle.openWrite(_file.getPath(), append, ownerOnly);
  if (_valid) _buffer.reserve(BUFFER_SIZE);
}

OVOutputFileStream::~OVOutputFileStream() {
  if (_handle.isOpen() && !close()) {
    OV_LOG(OV_LOG_ERROR, "Cannot write File Stream {0} {1}\n", _file.getPath(),
           std::strerror(_handle.error()));
  }
}

bool OVOutputFileStream::write(const char* buffer, uint64_t length) {
  if (!_valid || _failed || !_handle.isOpen()) return false;
  // With 60000 bytes held, a write of 10000 would exceed 65536, so the buffer goes out first and
  // the 10000 are then held. Flushing first also keeps a large direct write behind the earlier
  // bytes.
  if (_buffer.size() + length > BUFFER_SIZE) {
    if (!flush()) return false;
    if (length >= BUFFER_SIZE) {
      if (!_handle.write(buffer, length)) {
        _failed = true;
        return false;
      }
      _totalWriteSize += length;
      return true;
    }
  }
  _buffer.insert(_buffer.end(), buffer, buffer + length);
  _totalWriteSize += length;
  return true;
}

bool OVOutputFileStream::flush() {
  if (_failed) return false;
  // A stream closed without a failure has nothing left to flush and reports true; one that never
  // opened reports false.
  if (!_handle.isOpen()) return _opened;
  if (!_buffer.empty()) {
    const bool written = _handle.write(_buffer.data(), _buffer.size());
    _buffer.clear();
    if (!written) {
      _failed = true;
      return false;
    }
  }
  return true;
}

bool OVOutputFileStream::sync() {
  if (!_handle.isOpen() || !flush()) return false;
  if (!_handle.sync()) {
    _failed = true;
    return false;
  }
  return true;
}

bool OVOutputFileStream::setModified(struct tm time) {
  if (!_handle.isOpen() || !flush()) return false;
  const std::time_t seconds = timegm(&time);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  return _handle.setTimes(static_cast<int64_t>(seconds));
}

std::vector<bool> OVOutputFileStream::syncAll(const std::vector<OVOutputFileStream*>& streams) {
  // Syncs on a few threads at a time: each waits mostly for the disk, and those waiting
  // together share the file system's flush.
  constexpr std::size_t kSyncThreads = 8;
  // Threads store neighbouring results at once, which char elements allow; std::vector<bool> packs
  // its bits and would race.
  std::vector<char> synced(streams.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&streams, &synced, &next] {
    for (std::size_t i = next++; i < streams.size(); i = next++) {
      synced[i] = streams[i]->sync() ? 1 : 0;
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(kSyncThreads, streams.size());
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the calling thread syncs the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return std::vector<bool>(synced.begin(), synced.end());
}

bool OVOutputFileStream::close() {
  if (!_handle.isOpen()) return _opened && !_failed;
  // Stops further writes; flush() does not look at _valid, so it can still empty the buffer.
  _valid = false;
  const bool flushed = flush();
  const bool closed = _handle.close();
  if (!closed) _failed = true;
  return flushed && closed;
}

}  // namespace ov
