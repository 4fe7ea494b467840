#include "runtime/platform/watcher/OVInotifyWatchHelper.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ov {
namespace platform {

namespace {

// A request is the mask followed by the path; the answer the watch descriptor and errno.
constexpr size_t kMaskSize = sizeof(uint32_t);

// Closes the descriptors from `first` to `last`. Only system calls: it runs in the
// forked helper.
void closeRange(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  // kernels before 5.9
  const unsigned end = std::min(last, 65535u);
  for (unsigned fd = first; fd <= end; ++fd) ::close(static_cast<int>(fd));
}

// The helper's life: every descriptor but the two it needs is closed first (the FUSE
// device above all, which would keep a dead caller's mount alive), then one watch per
// request until the caller's end of the socket closes. Only system calls (the process
// was forked from a threaded one), and nothing is ever freed or allocated.
[[noreturn]] void serve(int socket, int inotifyFd, char* buffer, size_t size) {
  const unsigned low = static_cast<unsigned>(std::min(socket, inotifyFd));
  const unsigned high = static_cast<unsigned>(std::max(socket, inotifyFd));
  if (low > 0) closeRange(0, low - 1);
  if (high > low + 1) closeRange(low + 1, high - 1);
  closeRange(high + 1, ~0u);
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, size - 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= static_cast<ssize_t>(kMaskSize)) ::_exit(0);
    uint32_t mask = 0;
    std::memcpy(&mask, buffer, kMaskSize);
    buffer[got] = '\0';
    int32_t answer[2];
    answer[0] = ::inotify_add_watch(inotifyFd, buffer + kMaskSize, mask);
    answer[1] = answer[0] < 0 ? errno : 0;
    while (::send(socket, answer, sizeof answer, MSG_NOSIGNAL) < 0) {
      if (errno != EINTR) ::_exit(0);
    }
  }
}

}  // namespace

bool OVInotifyWatchHelper::start(int inotifyFd) {
  stop();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  _buffer.assign(kMaskSize + PATH_MAX + 1, '\0');
  char* buffer = _buffer.data();
  const size_t size = _buffer.size();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    errno = error;
    return false;
  }
  if (pid == 0) serve(pair[1], inotifyFd, buffer, size);
  ::close(pair[1]);
  _pid = pid;
  _socket = pair[0];
  _inotifyFd = inotifyFd;
  return true;
}

int OVInotifyWatchHelper::addWatch(const std::string& path, uint32_t mask) {
  if (path.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (!running()) {
    errno = EIO;
    return -1;
  }
  std::string request(kMaskSize, '\0');
  std::memcpy(&request[0], &mask, kMaskSize);
  request += path;
  ssize_t sent;
  while ((sent = ::send(_socket, request.data(), request.size(), MSG_NOSIGNAL)) < 0 &&
         errno == EINTR) {
  }
  int32_t answer[2] = {-1, EIO};
  ssize_t got = -1;
  if (sent == static_cast<ssize_t>(request.size())) {
    while ((got = ::recv(_socket, answer, sizeof answer, 0)) < 0 && errno == EINTR) {
    }
  }
  if (got != static_cast<ssize_t>(sizeof answer)) {
    // the helper is gone: the next call starts another
    const int fd = _inotifyFd;
    stop();
    start(fd);
    errno = EIO;
    return -1;
  }
  errno = answer[1];
  return answer[0];
}

void OVInotifyWatchHelper::stop() {
  if (_socket >= 0) ::close(_socket);
  _socket = -1;
  if (_pid > 0) {
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  _pid = -1;
  _inotifyFd = -1;
}

}  // namespace platform
}  // namespace ov
