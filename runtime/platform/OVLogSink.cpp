#include "runtime/platform/OVLogSink.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace ov {
namespace platform {

namespace {

// The descriptor lines are written to, or -1 when logging is off.
std::atomic<int> g_logFile{-1};
// The one descriptor number the sink ever owns. Only setFile touches it.
int g_sinkFd = -1;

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

}  // namespace

void OVLogSink::setFile(const std::string& path) {
  int fd = -1;
  if (!path.empty()) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_logFile.store(-1);
    if (g_sinkFd >= 0) {
      // Closes the previous file; a line racing with this call goes nowhere.
      int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0 && !redirectSink(null)) ::close(null);
    }
    return;
  }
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
  (void)written;
}

uint64_t OVLogSink::currentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

}  // namespace platform
}  // namespace ov
