#include "runtime/platform/OVLogSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace ov {
namespace platform {

namespace {

// The descriptor lines are written to, or -1 when logging is off.
std::atomic<int> g_logFile{-1};
// The one descriptor number the sink ever owns. Only setFile touches it.
int g_sinkFd = -1;

// Bytes of the open file as far as this process knows them (its own writes since the
// open or the last rotation, plus the size it had then).
std::atomic<uint64_t> g_size{0};
std::atomic<uint64_t> g_limit{OVLogSink::kDefaultLimitBytes};
std::atomic<int> g_kept{OVLogSink::kDefaultKeptFiles};
// Whether the open file is a regular file named by its own path (it may be rotated).
std::atomic<bool> g_rotates{false};

// Guards the path and the rotation: one thread rotates, setFile waits for it.
std::mutex& rotationMutex() {
  static auto* mutex = new std::mutex();  // never destroyed: lines are logged at exit
  return *mutex;
}
std::string& openPath() {
  static auto* path = new std::string();
  return *path;
}

// Points the sink descriptor at `fd`'s file and closes `fd`. False when the
// descriptor could not be replaced (`fd` is then left open).
bool redirectSink(int fd) {
  if (g_sinkFd < 0) {
    g_sinkFd = fd;
    return true;
  }
  if (::dup3(fd, g_sinkFd, O_CLOEXEC) < 0) return false;
  ::close(fd);
  return true;
}

int openForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Renames the file past its bound and points the sink at a new one. Under the rotation
// mutex; the sink keeps its descriptor number, so writers racing with this land whole
// in one file or the other. A writer that finds a rotation under way waits for it: going
// on, it would write into the file being renamed, past its bound for as long as the
// rotating thread is held up.
void rotate() {
  std::lock_guard<std::mutex> lock(rotationMutex());
  const int fd = g_logFile.load();
  const std::string& path = openPath();
  if (fd < 0 || !g_rotates.load() || path.empty()) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  const uint64_t limit = g_limit.load();
  if (static_cast<uint64_t>(info.st_size) < limit) {
    // rotated meanwhile, or counted from a stale size
    g_size.store(static_cast<uint64_t>(info.st_size));
    return;
  }
  const int kept = g_kept.load();
  if (kept <= 0) {
    ::unlink(path.c_str());
  } else {
    ::unlink(OVLogSink::rotatedName(path, kept).c_str());
    for (int index = kept - 1; index >= 1; --index) {
      ::rename(OVLogSink::rotatedName(path, index).c_str(),
               OVLogSink::rotatedName(path, index + 1).c_str());
    }
    ::rename(path.c_str(), OVLogSink::rotatedName(path, 1).c_str());
  }
  const int fresh = openForAppend(path);
  if (fresh < 0) {
    // Lines go on into the renamed file; the next write past the bound tries again.
    g_size.store(0);
    return;
  }
  if (::dup3(fresh, fd, O_CLOEXEC) >= 0) {
    // Counted from the new file itself: lines written into it since the dup are in it.
    struct stat now {};
    g_size.store(::fstat(fd, &now) == 0 ? static_cast<uint64_t>(now.st_size) : 0);
  }
  ::close(fresh);
}

}  // namespace

void OVLogSink::setFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(rotationMutex());
  int fd = -1;
  if (!path.empty()) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_logFile.store(-1);
    g_rotates.store(false);
    openPath().clear();
    if (g_sinkFd >= 0) {
      // Closes the previous file; a line racing with this call goes nowhere.
      int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0 && !redirectSink(null)) ::close(null);
    }
    return;
  }
  // Only a regular file under its own name is rotated: a link (/dev/stderr) or a device
  // is someone else's to manage.
  struct stat named {};
  struct stat opened {};
  const bool regular = ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
                       ::fstat(fd, &opened) == 0 && opened.st_ino == named.st_ino &&
                       opened.st_dev == named.st_dev;
  g_rotates.store(regular);
  g_size.store(regular ? static_cast<uint64_t>(opened.st_size) : 0);
  openPath() = path;
  if (redirectSink(fd)) {
    g_logFile.store(g_sinkFd);
  } else {
    g_logFile.store(fd);
  }
}

bool OVLogSink::isOn() { return g_logFile.load() >= 0; }

void OVLogSink::write(const std::string& line) {
  int fd = g_logFile.load();
  if (fd < 0) return;
  // One write per line: O_APPEND places it whole at the end of the file.
  ssize_t written = ::write(fd, line.data(), line.size());
  if (written <= 0 || !g_rotates.load()) return;
  const uint64_t size =
      g_size.fetch_add(static_cast<uint64_t>(written)) + static_cast<uint64_t>(written);
  if (size >= g_limit.load()) rotate();
}

void OVLogSink::setRotation(uint64_t limitBytes, int keptFiles) {
  g_limit.store(limitBytes);
  g_kept.store(keptFiles < 0 ? 0 : keptFiles);
}

std::string OVLogSink::rotatedName(const std::string& path, int index) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const std::string number = "." + std::to_string(index);
  // the extension of the file name, not a dot of a folder or a leading dot
  if (dot == std::string::npos || (slash != std::string::npos && dot <= slash + 1) || dot == 0) {
    return path + number;
  }
  return path.substr(0, dot) + number + path.substr(dot);
}

uint64_t OVLogSink::currentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

}  // namespace platform
}  // namespace ov
