/*
 * Wraps one file descriptor with whole-buffer reads and writes. Both open calls first close what
 * was open, and the other operations fail with EBADF while nothing is. A path opened for writing
 * is remembered until close, which reports it through OVNativePath::changed so that listeners of
 * covered folders hear of it. Failures store the system error number, which later successes do not
 * reset.
 */
#include "runtime/platform/io/OVFileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace platform {

// The result of close is lost here; a caller that must know whether closing failed calls close
// itself first.
OVFileHandle::~OVFileHandle() { close(); }

bool OVFileHandle::openRead(const std::string& text) {
  close();
  const std::string native = fs::OVNativePath::toNative(text);
  if (native.empty()) {
    _error = ENOENT;
    return false;
  }
  // Never waits for a writer: a named pipe (or a link to one) opens at once and is then
  // refused with every other entry that is not a plain file.
  _fd = fs::OVNativeFile::openNative(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (_fd < 0) {
    _error = errno;
    return false;
  }
  struct stat info {};
  const bool known = ::fstat(_fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    // Taken before close, which can change errno.
    const int error = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    close();
    _error = error;
    return false;
  }
  const int flags = ::fcntl(_fd, F_GETFL);
  // The flag served only the open; later reads get an ordinary blocking descriptor.
  if (flags >= 0) ::fcntl(_fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool OVFileHandle::openWrite(const std::string& text, bool append, bool ownerOnly) {
  close();
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  // Cleared so that a failure which sets no error number is reported as ENOENT instead of a
  // leftover value.
  errno = 0;
  _fd = fs::OVNativeFile::openForWriting(text, flags, ownerOnly ? 0600 : 0666);
  if (_fd < 0) {
    _error = errno ? errno : ENOENT;
    return false;
  }
  // Set before the mode change, because the file may already have been created or emptied: even if
  // fchmod fails, close reports it.
  _written = text;
  // The mode given at opening applies only to a file being created, so an existing one is narrowed
  // here, before any write.
  if (ownerOnly && ::fchmod(_fd, 0600) != 0) {
    _error = errno;
    close();
    return false;
  }
  return true;
}

int64_t OVFileHandle::read(void* buffer, size_t length, bool& atEnd) {
  atEnd = false;
  if (_fd < 0) {
    _error = EBADF;
    return -1;
  }
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  // The system may return fewer bytes than asked, so reading goes on until the buffer is full or
  // the file ends. Reading 10 bytes of a 10-byte file returns 10 with `atEnd` false; the next call
  // returns 0 with it true.
  while (done < length) {
    ssize_t n = ::read(_fd, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      _error = errno;
      return -1;
    }
    if (n == 0) {
      atEnd = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool OVFileHandle::write(const void* buffer, size_t length) {
  if (_fd < 0) {
    _error = EBADF;
    return false;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < length) {
    // May take only part of the data; the loop continues after the bytes accepted. On failure,
    // earlier parts may already be in the file.
    ssize_t n = ::write(_fd, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      _error = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool OVFileHandle::rewind() {
  if (_fd < 0 || ::lseek(_fd, 0, SEEK_SET) != 0) {
    // errno means something only if lseek ran; on a closed handle it was skipped.
    _error = _fd < 0 ? EBADF : errno;
    return false;
  }
  return true;
}

bool OVFileHandle::setTimes(int64_t seconds) {
  if (_fd < 0) {
    _error = EBADF;
    return false;
  }
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  // Entry 0 is the access time and entry 1 the modification time.
  times[1] = times[0];
  if (::futimens(_fd, times) != 0) {
    _error = errno;
    return false;
  }
  return true;
}

bool OVFileHandle::sync() {
  if (_fd < 0) {
    _error = EBADF;
    return false;
  }
  while (::fsync(_fd) != 0) {
    if (errno == EINTR) continue;
    _error = errno;
    return false;
  }
  return true;
}

bool OVFileHandle::close() {
  if (_fd < 0) return true;
  // The descriptor is gone after close whatever it returns; EINTR is not retried.
  const int rc = ::close(_fd);
  // Saved because resolving the path and running listeners may overwrite errno; it is put back
  // before the result is examined.
  const int closeError = errno;
  _fd = -1;
  if (!_written.empty()) {
    const std::string written = fs::OVNativePath::toNative(_written);
    _written.clear();
    // Runs after the descriptor is closed, and also when closing failed, since the content may
    // have changed anyway.
    if (!written.empty()) fs::OVNativePath::changed(written);
    errno = closeError;
  }
  if (rc != 0) {
    _error = errno;
    return false;
  }
  return true;
}

}  // namespace platform
}  // namespace ov
