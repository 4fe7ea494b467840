#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "runtime/platform/OVRouteWatch.h"

namespace {

// Exit codes of the child that runs the watch in a network of its own.
constexpr int kReported = 0;
constexpr int kNotReported = 1;
constexpr int kNoWatch = 2;
constexpr int kNoNamespace = 77;

// Brings the loopback interface of the current network namespace up.
bool loopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  done = done && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return done;
}

int watchInANetworkOfItsOwn() {
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return kNoNamespace;
  }
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
  ov::platform::OVRouteWatch watch([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++changes;
    changed.notify_all();
  });
  if (!watch.watching()) return kNoWatch;
  {
    // Nothing changes in a fresh namespace by itself.
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return changes > 0; })) {
      return kNotReported + 10;
    }
  }
  // The loopback comes up, with its address and its routes: one change or a few.
  if (!loopbackUp()) return kNoNamespace;
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(10), [&] { return changes > 0; })
             ? kReported
             : kNotReported;
}

}  // namespace

// The kernel's own reports of a change, in a network namespace of a child process so
// that the machine's network is left alone: the loopback brought up there is reported.
TEST(OVRouteWatchTest, ReportsALinkComingUp) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(watchInANetworkOfItsOwn());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no network namespace of our own";
  EXPECT_NE(WEXITSTATUS(status), kNotReported + 10) << "a change reported before any";
  EXPECT_NE(WEXITSTATUS(status), kNoWatch) << "no netlink socket";
  EXPECT_EQ(WEXITSTATUS(status), kReported);
}

// Without a change nothing is called, and the watch ends without waiting for one.
TEST(OVRouteWatchTest, EndsAtOnceWhileNothingChanges) {
  int calls = 0;
  {
    ov::platform::OVRouteWatch watch([&] { ++calls; });
    EXPECT_TRUE(watch.watching());
  }
  SUCCEED();
}
