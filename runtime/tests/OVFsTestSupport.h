#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace ov {
namespace fstest {

// A private folder made with mkdtemp under `base`, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/ovfs-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The native path of the folder, without a trailing "/".
  const std::string& native() const { return _path; }
  // The runtime text (Windows form) of `relative` inside the folder.
  std::string text(const std::string& relative = std::string()) const {
    std::string out;
    for (char c : _path + "/" + relative) out.push_back(c == '/' ? '\\' : c);
    return out;
  }
  std::string nativeOf(const std::string& relative) const { return _path + "/" + relative; }

  // Creates the missing parent folders too.
  void writeFile(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(nativeOf(relative)).parent_path());
    std::ofstream out(nativeOf(relative), std::ios::binary);
    out << content;
  }
  std::string readFile(const std::string& relative) const {
    std::ifstream in(nativeOf(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void makeDir(const std::string& relative) const {
    std::filesystem::create_directories(nativeOf(relative));
  }
  bool exists(const std::string& relative) const {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(nativeOf(relative)));
  }

 private:
  std::string _path;
};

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
