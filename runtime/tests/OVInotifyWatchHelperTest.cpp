#include "runtime/platform/watcher/OVInotifyWatchHelper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"

namespace {

using ov::platform::OVInotifyWatchHelper;
using ov::test::waitUntil;

// How many descriptors process `pid` holds.
int descriptorsOf(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// The name of the first event on `fd` for watch `watch`, waiting up to the test deadline.
std::string nextEventName(int fd, int watch) {
  alignas(struct inotify_event) char buffer[4096];
  const auto end = std::chrono::steady_clock::now() + ov::test::kWaitDeadline;
  while (std::chrono::steady_clock::now() < end) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    for (ssize_t at = 0; got > 0 && at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if (event->wd == watch && event->len > 0) return event->name;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  return std::string();
}

class OVInotifyWatchHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(_fd, 0);
  }
  void TearDown() override { ::close(_fd); }

  ov::test::TempDir _temp;
  int _fd = -1;
};

// The watches the helper adds belong to the caller's instance, and the helper holds no
// descriptor but that instance and its socket: not the FUSE device nor any file the
// caller has open, which would outlive the caller in it.
TEST_F(OVInotifyWatchHelperTest, AddsWatchesToTheCallersInstanceAndHoldsNothingElse) {
  const int held = ::open(_temp.native().c_str(), O_RDONLY | O_DIRECTORY);  // not close-on-exec
  ASSERT_GE(held, 0);
  OVInotifyWatchHelper helper;
  ASSERT_TRUE(helper.start(_fd));
  EXPECT_TRUE(waitUntil([&] { return descriptorsOf(helper.pid()) == 2; }))
      << descriptorsOf(helper.pid());

  const int watch = helper.addWatch(_temp.native(), IN_CREATE | IN_ONLYDIR);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  _temp.writeFile("made.txt", "x");
  EXPECT_EQ(nextEventName(_fd, watch), "made.txt");
  // the same folder again is the same watch
  EXPECT_EQ(helper.addWatch(_temp.native(), IN_CREATE | IN_ONLYDIR), watch);

  const pid_t pid = helper.pid();
  helper.stop();
  EXPECT_FALSE(helper.running());
  EXPECT_NE(::kill(pid, 0), 0) << "the helper was not reaped";
  ::close(held);
}

// A failed watch gives the call's own error; a helper that died is replaced at the next
// call, the one in between failing with EIO.
TEST_F(OVInotifyWatchHelperTest, FailuresCarryTheirErrorAndADeadHelperIsReplaced) {
  _temp.writeFile("file.txt", "x");
  OVInotifyWatchHelper helper;
  ASSERT_TRUE(helper.start(_fd));
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"missing", _temp.nativeOf("missing"), ENOENT},
      {"not a folder", _temp.nativeOf("file.txt"), ENOTDIR},
      {"too long", _temp.native() + "/" + std::string(PATH_MAX, 'n'), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(helper.addWatch(c.path, IN_CREATE | IN_ONLYDIR), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }

  const pid_t first = helper.pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  errno = 0;
  EXPECT_EQ(helper.addWatch(_temp.native(), IN_CREATE | IN_ONLYDIR), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(helper.running());
  EXPECT_NE(helper.pid(), first);
  EXPECT_GE(helper.addWatch(_temp.native(), IN_CREATE | IN_ONLYDIR), 0) << std::strerror(errno);
}

}  // namespace
