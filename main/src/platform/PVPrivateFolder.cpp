#include "platform/PVPrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pv {
namespace platform {

bool PVPrivateFolder::make(const std::string& path, std::string& problem) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = std::string("it cannot be made: ") + std::strerror(errno);
    return false;
  }
  // Whatever is there now, made here or found, is looked at as it is, never through a
  // link, and then through a descriptor of it that no link led to.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    problem = std::string("it cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(entry.st_mode)) {
    problem = "it is a symbolic link";
    return false;
  }
  if (!S_ISDIR(entry.st_mode)) {
    problem = "it is not a folder";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    problem = std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    problem = std::string("it cannot be read: ") + std::strerror(errno);
  } else if (info.st_dev != entry.st_dev || info.st_ino != entry.st_ino) {
    problem = "it was replaced meanwhile";
    ok = false;
  } else if (info.st_uid != ::getuid()) {
    problem = "it belongs to another user";
    ok = false;
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = "others may write to it";
    ok = false;
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    problem = std::string("it cannot be made private: ") + std::strerror(errno);
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace platform
}  // namespace pv
