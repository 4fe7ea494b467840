#include "runtime/platform/cloudfiles/OVCfTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  std::string text(value);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The trash's "Path" key: the path with every byte but the unreserved ones and "/"
// escaped, as a URL path is.
std::string escapedPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The folder `path` and the ones above it, made private to the user where missing.
bool makeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// `name` with " N" before its extension (N from 2), for a name the trash holds already.
std::string numbered(const std::string& name, int n) {
  if (n < 2) return name;
  const size_t dot = name.rfind('.');
  const std::string number = " " + std::to_string(n);
  if (dot == std::string::npos || dot == 0) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the regular file `name` of `dirFd` whole to the new file `target` of `toFd`,
// its mode and times with it, on the disk before it counts. 0 or the negative errno.
int copyWhole(int dirFd, const char* name, int toFd, const std::string& target) {
  OVCfFd source(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!source.valid() || ::fstat(source.get(), &st) != 0) return -errno;
  OVCfFd copy(
      ::openat(toFd, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) return -errno;
  int result = 0;
  for (;;) {
    const ssize_t n =
        ::copy_file_range(source.get(), nullptr, copy.get(), nullptr, size_t{1} << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = -errno;
    if (n <= 0) break;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (result == 0 && (::fchmod(copy.get(), st.st_mode & 07777) != 0 ||
                      ::futimens(copy.get(), times) != 0 || ::fsync(copy.get()) != 0)) {
    result = -errno;
  }
  if (result != 0) ::unlinkat(toFd, target.c_str(), 0);
  return result;
}

}  // namespace

std::string OVCfTrash::folder() {
  std::string data = absoluteEnv("XDG_DATA_HOME");
  if (data.empty()) {
    const std::string home = absoluteEnv("HOME");
    if (home.empty()) return std::string();
    data = home + "/.local/share";
  }
  return data + "/Trash";
}

int OVCfTrash::keep(int dirFd, const char* name, const std::string& shownPath) {
  const std::string trash = folder();
  if (trash.empty() || !makeFolders(trash + "/files") || !makeFolders(trash + "/info")) {
    return errno != 0 ? -errno : -ENOENT;
  }
  OVCfFd files(::open((trash + "/files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  OVCfFd info(::open((trash + "/info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!files.valid() || !info.valid()) return -errno;

  // The record first, made exclusively: its name is the file's name in the trash.
  std::string kept;
  OVCfFd record;
  for (int n = 1; n < 10000 && !record.valid(); ++n) {
    kept = numbered(name, n);
    struct stat taken {};
    if (::fstatat(files.get(), kept.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    record = OVCfFd(::openat(info.get(), (kept + ".trashinfo").c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!record.valid() && errno != EEXIST) return -errno;
  }
  if (!record.valid()) return -EEXIST;
  const std::string recordName = kept + ".trashinfo";
  char date[32];
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string text =
      "[Trash Info]\nPath=" + escapedPath(shownPath) + "\nDeletionDate=" + date + "\n";
  if (!writeAll(record.get(), text) || ::fsync(record.get()) != 0) {
    const int error = -errno;
    ::unlinkat(info.get(), recordName.c_str(), 0);
    return error;
  }

  int result = 0;
  if (::renameat(dirFd, name, files.get(), kept.c_str()) != 0) {
    result = -errno;
    // Another file system: the file is copied whole before it goes.
    if (result == -EXDEV) {
      result = copyWhole(dirFd, name, files.get(), kept);
      if (result == 0 && ::unlinkat(dirFd, name, 0) != 0) {
        result = -errno;
        ::unlinkat(files.get(), kept.c_str(), 0);
      }
    }
  }
  if (result != 0) {
    ::unlinkat(info.get(), recordName.c_str(), 0);
    return result;
  }
  ::fsync(files.get());
  OV_LOG(OV_LOG_INFO, "{0} deleted: kept in the trash as {1}\n", shownPath, kept);
  return 0;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
