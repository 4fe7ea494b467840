#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/tests/support/OVTempDir.h"

namespace ov {
namespace fstest {

// The shared temporary folder, under the name these helpers first gave it.
using TempDir = ::ov::test::TempDir;

// Sets or clears the immutable flag; false (errno set) when the file system refuses.
inline bool setImmutable(const std::string& native, bool on) {
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

// Sets the immutable flag or skips the test where it cannot be had: the flag needs
// CAP_LINUX_IMMUTABLE (CI runs as root) and a file system that supports it.
#define OV_SET_IMMUTABLE_OR_SKIP(native)                                                    \
  do {                                                                                      \
    if (!::ov::fstest::setImmutable((native), true)) {                                      \
      if (errno == EPERM || errno == ENOTTY || errno == EOPNOTSUPP) {                       \
        GTEST_SKIP() << "immutable files are not available here: " << std::strerror(errno); \
      }                                                                                     \
      FAIL() << "cannot make " << (native) << " immutable: " << std::strerror(errno);       \
    }                                                                                       \
  } while (0)

}  // namespace fstest
}  // namespace ov
