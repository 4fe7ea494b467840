#pragma once

#include <unistd.h>

namespace ov {
namespace platform {
namespace cloudfiles {

// Owns one file descriptor of the placeholder layer and closes it on every path out of
// a function. Movable, not copyable; not thread-safe (one owner at a time).
class OVCfFd {
 public:
  explicit OVCfFd(int fd = -1) : _fd(fd) {}
  OVCfFd(const OVCfFd&) = delete;
  OVCfFd& operator=(const OVCfFd&) = delete;
  OVCfFd(OVCfFd&& other) noexcept : _fd(other._fd) { other._fd = -1; }
  OVCfFd& operator=(OVCfFd&& other) noexcept {
    if (this != &other) {
      if (_fd >= 0) ::close(_fd);
      _fd = other._fd;
      other._fd = -1;
    }
    return *this;
  }
  ~OVCfFd() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }

 private:
  int _fd;
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
