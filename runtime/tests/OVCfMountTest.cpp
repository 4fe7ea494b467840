#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/fs/OVDirectoryWatcher.h"
#include "runtime/fs/OVFile.h"
#include "runtime/platform/cloudfiles/OVCfFirstBlocks.h"
#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/io/OVFileHandle.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVTestChild.h"
#include "runtime/tests/support/OVWait.h"

namespace cf = ov::platform::cloudfiles;
using ov::test::readAll;
using ov::test::waitUntil;

namespace {

constexpr const char* kChildRootVariable = "PARVEL_MOUNT_CHILD_ROOT";

char patternByte(uint64_t offset) { return static_cast<char>((offset * 11 + 7) % 249); }

std::string pattern(uint64_t size) {
  std::string text(size, '\0');
  for (uint64_t i = 0; i < size; ++i) text[i] = patternByte(i);
  return text;
}

// What the fetch-data callback does, and what it saw.
// Serve, Fail (half-way), Hold (until released), or serve another version of the file
// (`otherSize` bytes) than the placeholder shows.
enum class Mode { Serve, Fail, Hold, OtherVersion, Changed };
struct Fetches {
  std::mutex mutex;
  std::condition_variable changed;
  Mode mode = Mode::Serve;
  uint64_t otherSize = 0;
  bool otherTaken = false;    // the layer took the other version before the data
  bool otherRefused = false;  // and refused it once data was handed over
  bool released = false;
  int calls = 0;
  int refused = 0;         // chunks the layer did not take
  uint64_t delivered = 0;  // bytes handed to the layer
};
Fetches gFetches;

void onFetchData(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters* parameters) {
  Mode mode;
  {
    std::unique_lock<std::mutex> lock(gFetches.mutex);
    gFetches.calls += 1;
    gFetches.changed.notify_all();
    mode = gFetches.mode;
    if (mode == Mode::Hold) {
      gFetches.changed.wait_for(lock, std::chrono::seconds(30), [] { return gFetches.released; });
    }
  }
  const uint64_t chunk = 1 << 20;
  // A failing download stops half-way.
  uint64_t end = mode == Mode::Fail ? info->fileSize / 2 : info->fileSize;
  if (mode == Mode::OtherVersion) {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    end = gFetches.otherSize;
    gFetches.otherTaken =
        cf::OVCloudFilter::transferAnotherVersion(*info, end, 1700000500LL * 1000000000LL);
    if (!gFetches.otherTaken) return;
  }
  // The range needed first comes as a chunk of its own, as a server's answer to it would.
  const uint64_t first = parameters->fetchData.requiredLength;
  std::vector<char> buffer(chunk);
  for (uint64_t offset = 0, length = 0; offset < end; offset += length) {
    length = std::min(offset < first ? first - offset : chunk, std::min(chunk, end - offset));
    // Another version of the same size: other bytes.
    const char shift = mode == Mode::Changed ? 1 : 0;
    for (uint64_t i = 0; i < length; ++i)
      buffer[i] = static_cast<char>(patternByte(offset + i) + shift);
    {
      std::lock_guard<std::mutex> lock(gFetches.mutex);
      gFetches.delivered += length;
    }
    if (!cf::OVCloudFilter::transferData(*info, buffer.data(), offset, length)) {
      std::lock_guard<std::mutex> lock(gFetches.mutex);
      gFetches.refused += 1;
      break;
    }
    if (mode == Mode::OtherVersion && offset == 0) {
      // Once data went, the file's version is no longer to change.
      std::lock_guard<std::mutex> lock(gFetches.mutex);
      gFetches.otherRefused =
          !cf::OVCloudFilter::transferAnotherVersion(*info, end + 1, 1700000600LL * 1000000000LL);
    }
  }
}

cf::OVCfCallbackRegistration gTable[] = {
    {cf::OVCfCallbackType::FetchData, &onFetchData},
    {cf::OVCfCallbackType::None, nullptr},
};

bool isMounted(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
}

bool hasData(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  off_t at = ::lseek(fd, 0, SEEK_DATA);
  ::close(fd);
  return at >= 0;
}

// Reads `path` to its end in 64 KiB reads; 0 when every byte was read, else the errno
// of the open or read that failed.
int readFailure(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  std::vector<char> buffer(1 << 16);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) error = errno;
    if (n <= 0) break;
  }
  ::close(fd);
  return error;
}

// Runs a shell command line in another process; its exit status.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OVCfMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE device here";
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::Fuse);
    _root = _temp.native() + "/root";
    ASSERT_EQ(::mkdir(_root.c_str(), 0755), 0);
    cf::OVCfSyncRegistration registration{"ParvelFoldwise", "1.0.1", "ParvelFoldwise!ProdIdentity",
                                          "{5b0d5a36-4a7e-4c0e-9a57-0d8b1f7e61c2}"};
    cf::OVCfSyncPolicies policies{2, 3, 0x80000000u, 0, 0};
    ASSERT_TRUE(cf::OVCloudFilter::registerSyncRoot(_root, registration, policies, 3));
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.mode = Mode::Serve;
    gFetches.released = false;
    gFetches.calls = 0;
    gFetches.refused = 0;
    gFetches.delivered = 0;
    cf::OVCfFirstBlocks::instance().clear();
    gFetches.otherSize = 0;
    gFetches.otherTaken = false;
    gFetches.otherRefused = false;
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(gFetches.mutex);
      gFetches.released = true;
      gFetches.changed.notify_all();
    }
    if (_key != 0) {
      EXPECT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(_key));
    }
    if (_root.empty()) return;
    // A dead mount of a killed child that was never cleared (a test that failed) goes too.
    cf::OVCfMount::clearStale(_root);
    // Disconnecting unmounts; a test that stopped half-way still leaves no mount behind.
    EXPECT_FALSE(isMounted(_root));
    if (isMounted(_root)) ::umount2(_root.c_str(), MNT_DETACH);
    cf::OVCloudFilter::unregisterSyncRoot(_root);
    cf::OVCfMount::setFetchTimeout(std::chrono::seconds(60));
  }

  void connect() {
    _key = cf::OVCloudFilter::connectSyncRoot(_root, gTable);
    ASSERT_NE(_key, 0);
    ASSERT_TRUE(isMounted(_root));
  }

  // A placeholder of `size` bytes whose content is not on the disk.
  void placeholder(const std::string& name, uint64_t size) {
    cf::OVCfPlaceholderCreateInfo info;
    info.relativeFileName = name;
    info.fileSize = size;
    info.modifiedTimeNs = 1700000000LL * 1000000000LL;
    info.fileIdentity = {9, 9};
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, info));
  }

  // The path other programs use (through the mount).
  std::string visible(const std::string& name) const { return _root + "/" + name; }
  // The real file under the mount, as the runtime reaches it.
  std::string real(const std::string& name) const {
    return ov::platform::fs::OVNativePath::backing(visible(name));
  }
  std::string text(const std::string& name) const {
    return ov::platform::fs::OVNativePath::fromNative(visible(name));
  }
  int calls() {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    return gFetches.calls;
  }
  uint64_t delivered() {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    return gFetches.delivered;
  }
  int refused() {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    return gFetches.refused;
  }
  bool partial(const std::string& name) {
    cf::OVCfPlaceholderInfo info;
    return cf::OVCloudFilter::getPlaceholderInfo(visible(name), info) && info.partial;
  }

  ov::test::TempDir _temp;
  std::string _root;
  cf::OVCfConnectionKey _key = 0;
};

TEST_F(OVCfMountTest, OtherProgramsReadTheFetchedBytesWithOneFetchPerFile) {
  placeholder("a.bin", 3 << 20);
  placeholder("b.txt", 10);
  connect();
  // The mount shows the real files: same inode numbers, the server sizes.
  struct stat throughMount {};
  struct stat direct {};
  ASSERT_EQ(::stat(visible("a.bin").c_str(), &throughMount), 0);
  ASSERT_EQ(::stat(real("a.bin").c_str(), &direct), 0);
  EXPECT_EQ(throughMount.st_ino, direct.st_ino);
  EXPECT_EQ(throughMount.st_size, 3 << 20);
  EXPECT_EQ(throughMount.st_mtim.tv_sec, 1700000000);

  const std::string out = _temp.native();
  EXPECT_EQ(run("cat '" + visible("a.bin") + "' > '" + out + "/a.out'"), 0);
  EXPECT_EQ(run("cp '" + visible("b.txt") + "' '" + out + "/b.out'"), 0);
  EXPECT_TRUE(readAll(out + "/a.out") == pattern(3 << 20));
  EXPECT_EQ(readAll(out + "/b.out"), pattern(10));
  EXPECT_EQ(calls(), 2);
  EXPECT_FALSE(partial("a.bin"));
  EXPECT_FALSE(partial("b.txt"));
  // Read again: the content is there, nothing is fetched.
  EXPECT_EQ(run("cat '" + visible("b.txt") + "' > /dev/null"), 0);
  EXPECT_EQ(calls(), 2);

  // Eight readers at once wait for one fetch.
  placeholder("c.bin", 2 << 20);
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.mode = Mode::Hold;
  }
  std::vector<std::thread> readers;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&, i] {
      const std::string target = out + "/c" + std::to_string(i) + ".out";
      if (run("cat '" + visible("c.bin") + "' > '" + target + "'") == 0 &&
          readAll(target) == pattern(2 << 20)) {
        ++succeeded;
      }
    });
  }
  EXPECT_TRUE(waitUntil([&] { return cf::OVCloudFilter::waitingOpeners(visible("c.bin")) == 8; },
                        std::chrono::seconds(30)));
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.released = true;
    gFetches.changed.notify_all();
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(succeeded.load(), 8);
  EXPECT_EQ(calls(), 3);
}

TEST_F(OVCfMountTest, AFailedOrTimedOutFetchGivesEIOAndLeavesThePlaceholder) {
  placeholder("f.bin", 3 << 20);
  placeholder("slow.bin", 100);
  connect();
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.mode = Mode::Fail;
  }
  // A reader gets the first block, then EIO where the fetch broke off.
  EXPECT_EQ(readFailure(visible("f.bin")), EIO);
  EXPECT_NE(run("cat '" + visible("f.bin") + "' > /dev/null 2>&1"), 0);
  // A writer waits for the whole file: its open fails.
  errno = 0;
  EXPECT_EQ(::open(visible("f.bin").c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(partial("f.bin"));
  EXPECT_FALSE(hasData(real("f.bin")));
  struct stat st {};
  ASSERT_EQ(::stat(real("f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

  cf::OVCfMount::setFetchTimeout(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.mode = Mode::Hold;
  }
  errno = 0;
  EXPECT_EQ(::open(visible("slow.bin").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.released = true;
    gFetches.changed.notify_all();
  }
  // The late data is refused; the file stays without content.
  EXPECT_TRUE(waitUntil([] {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    return gFetches.refused > 0;
  }));
  EXPECT_TRUE(partial("slow.bin"));
  EXPECT_FALSE(hasData(real("slow.bin")));
}

TEST_F(OVCfMountTest, AReaderOfTheFirstBytesWaitsForThemAloneAndTheFetchStopsWhenItLeaves) {
  const uint64_t size = uint64_t{16} << 20;
  placeholder("look.bin", size);
  placeholder("whole.bin", size);
  placeholder("middle.bin", 8 << 20);
  connect();

  // A file manager telling the type: the first 4 KiB, while the rest is not fetched.
  int fd = ::open(visible("look.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string head(4096, '\0');
  ASSERT_EQ(::pread(fd, &head[0], head.size(), 0), 4096);
  EXPECT_TRUE(head == pattern(4096));
  // A copying program that looks for the data finds it all, none of it a hole.
  EXPECT_EQ(::lseek(fd, 0, SEEK_DATA), 0);
  EXPECT_EQ(::lseek(fd, 0, SEEK_HOLE), static_cast<off_t>(size));
  EXPECT_LE(delivered(), uint64_t{128} << 10);
  // The fetched part never sits in the placeholder as if it were the file.
  EXPECT_TRUE(partial("look.bin"));
  EXPECT_FALSE(hasData(real("look.bin")));
  ASSERT_EQ(::close(fd), 0);
  // Every reader has left: the fetch stops, what it fetched goes.
  EXPECT_TRUE(waitUntil([&] { return refused() == 1; }, std::chrono::seconds(30)));
  EXPECT_LE(delivered(), uint64_t{128} << 10);
  EXPECT_TRUE(partial("look.bin"));
  EXPECT_FALSE(hasData(real("look.bin")));
  struct stat st {};
  ASSERT_EQ(::stat(visible("look.bin").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
  EXPECT_NE(st.st_mode & 0777, 0u);

  // A program reading the whole file gets it, and the placeholder holds it afterwards.
  const std::string out = _temp.native() + "/whole.out";
  EXPECT_EQ(run("cat '" + visible("whole.bin") + "' > '" + out + "'"), 0);
  EXPECT_TRUE(readAll(out) == pattern(size));
  EXPECT_TRUE(waitUntil([&] { return !partial("whole.bin"); }, std::chrono::seconds(30)));
  EXPECT_TRUE(readAll(real("whole.bin")) == pattern(size));

  // A read in the middle waits for the fetch to get there from the start.
  fd = ::open(visible("middle.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string middle(100000, '\0');
  const off_t at = 5 << 20;
  ASSERT_EQ(::pread(fd, &middle[0], middle.size(), at), static_cast<ssize_t>(middle.size()));
  EXPECT_TRUE(middle == pattern(static_cast<uint64_t>(at) + middle.size()).substr(at));
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(calls(), 3);
}

// A file manager that tells a file's type reads its first bytes and closes it. That look
// changes nothing that a watcher of the folder sees, also one that watches the real files
// (a file manager that showed the folder before it was mounted), so the file manager is
// never told to look again; and however often it looks, a version of a file costs one
// fetch of its first block.
TEST_F(OVCfMountTest, LookingAtTheFirstBytesChangesNothingSeenAndCostsOneFetchPerVersion) {
  const uint64_t size = 300000;
  placeholder("scan", size);
  connect();
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // What GIO's monitor of a folder asks to be told.
  ASSERT_GE(::inotify_add_watch(watch, ov::platform::fs::OVNativePath::backing(_root).c_str(),
                                IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO),
            0);
  const auto look = [&] {
    const int fd = ::open(visible("scan").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string head(4096, '\0');
    ASSERT_EQ(::pread(fd, &head[0], head.size(), 0), 4096);
    EXPECT_TRUE(head == pattern(4096));
    ASSERT_EQ(::close(fd), 0);
  };
  look();
  // Its reader gone, the fetch stops.
  ASSERT_TRUE(waitUntil([&] { return refused() == 1; }, std::chrono::seconds(30)));
  look();
  look();
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(partial("scan"));
  EXPECT_FALSE(hasData(real("scan")));
  // Nothing is told of the file or the folder (what the fetch writes goes to a file
  // without a name, which a watcher sees as "#<inode>", no entry of the folder).
  alignas(struct inotify_event) char events[4096];
  const ssize_t seen = ::read(watch, events, sizeof events);
  std::string told;
  for (ssize_t at = 0; at < seen;) {
    const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
    const std::string name = event->len > 0 ? event->name : "";
    if (name.empty() || name[0] != '#') told += std::to_string(event->mask) + ":" + name + " ";
    at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
  }
  EXPECT_EQ(told, "") << "a look was seen as a change";
  ::close(watch);

  // A program that reads on past the first block gets the whole file.
  const std::string out = _temp.native() + "/scan.out";
  EXPECT_EQ(run("cat '" + visible("scan") + "' > '" + out + "'"), 0);
  EXPECT_TRUE(readAll(out) == pattern(size));
  EXPECT_TRUE(waitUntil([&] { return !partial("scan"); }, std::chrono::seconds(30)));
  EXPECT_TRUE(readAll(real("scan")) == pattern(size));
  EXPECT_EQ(calls(), 2);
}

// A write to a placeholder, or a truncation to some of its bytes, fetches it first; a
// truncation to nothing (an open with O_TRUNC, truncate to 0) needs none of its content:
// the file is empty and the user's at once, and nothing is fetched.
// A reader that got a file's first block from what an earlier look kept goes on only
// with that version: a fetch of the rest that brings another version's first bytes
// fails the read instead of handing it the rest of the other version.
TEST_F(OVCfMountTest, AReadPastAKeptFirstBlockGoesOnOnlyWithItsVersion) {
  const uint64_t size = 300000;
  placeholder("k.bin", size);
  connect();
  std::string head(4096, '\0');
  int fd = ::open(visible("k.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pread(fd, &head[0], head.size(), 0), 4096);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(head == pattern(4096));
  ASSERT_TRUE(waitUntil([&] { return cf::OVCfFirstBlocks::instance().keptBytes() > 0; },
                        std::chrono::seconds(30)));
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.mode = Mode::Changed;
  }
  fd = ::open(visible("k.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string first(4096, '\0');
  ASSERT_EQ(::pread(fd, &first[0], first.size(), 0), 4096);
  EXPECT_TRUE(first == pattern(4096));  // the kept block, no fetch
  std::string rest(65536, '\0');
  errno = 0;
  EXPECT_EQ(::pread(fd, &rest[0], rest.size(), 200000), -1) << "the rest of another version";
  EXPECT_EQ(errno, EIO);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(partial("k.bin"));
}

TEST_F(OVCfMountTest, WritesAndTruncationsHydrateFirstUnlessTheyEmptyTheFile) {
  const uint64_t size = 100000;
  placeholder("w.bin", size);
  placeholder("t.bin", 5000);
  placeholder("o.bin", size);
  placeholder("z.bin", size);
  connect();
  int fd = ::open(visible("w.bin").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "XYZ", 3, 1000), 3);
  ASSERT_EQ(::close(fd), 0);
  std::string expected = pattern(size);
  expected.replace(1000, 3, "XYZ");
  EXPECT_TRUE(readAll(real("w.bin")) == expected);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(visible("w.bin"), info));
  EXPECT_FALSE(info.partial);
  EXPECT_FALSE(info.inSync);  // an edit, to be uploaded

  ASSERT_EQ(::truncate(visible("t.bin").c_str(), 10), 0);
  EXPECT_EQ(readAll(real("t.bin")), pattern(10));
  EXPECT_EQ(calls(), 2);

  fd = ::open(visible("o.bin").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "mine", 4), 4);
  ASSERT_EQ(::close(fd), 0);
  ASSERT_EQ(::truncate(visible("z.bin").c_str(), 0), 0);
  EXPECT_EQ(readAll(visible("o.bin")), "mine");
  EXPECT_EQ(readAll(real("o.bin")), "mine");
  EXPECT_EQ(readAll(visible("z.bin")), "");
  for (const char* name : {"o.bin", "z.bin"}) {
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(visible(name), info)) << name;
    EXPECT_FALSE(info.partial) << name;
    EXPECT_FALSE(info.inSync) << name;
  }
  EXPECT_EQ(calls(), 2);
}

// A fetch that finds another version of the file on the server before its first data
// answers with it: the placeholder takes its size and modified time, and a program
// reading it gets that version whole. Once data went, the version stays.
TEST_F(OVCfMountTest, AFetchAnsweredWithAnotherVersionFillsThatVersionsSize) {
  placeholder("v.bin", 7);
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.mode = Mode::OtherVersion;
    gFetches.otherSize = 300000;
  }
  connect();
  EXPECT_TRUE(readAll(visible("v.bin")) == pattern(300000));
  EXPECT_TRUE(readAll(real("v.bin")) == pattern(300000));
  struct stat st {};
  ASSERT_EQ(::stat(visible("v.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 300000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000500);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(visible("v.bin"), info));
  EXPECT_FALSE(info.partial);
  EXPECT_TRUE(info.inSync);
  std::lock_guard<std::mutex> lock(gFetches.mutex);
  EXPECT_TRUE(gFetches.otherTaken);
  EXPECT_TRUE(gFetches.otherRefused);
  EXPECT_EQ(gFetches.calls, 1);
}

// fallocate(1) through the mount: space reserved past the end, a hole punched and a
// range zeroed reach the real file; a placeholder is fetched first and then counts as
// an edit of the fetched bytes.
TEST_F(OVCfMountTest, SpaceIsAllocatedPunchedAndZeroedThroughTheMount) {
  const uint64_t size = 200000;
  placeholder("p.bin", size);
  connect();
  ASSERT_EQ(run("fallocate -p -o 4096 -l 8192 '" + visible("p.bin") + "'"), 0);
  std::string expected = pattern(size);
  expected.replace(4096, 8192, std::string(8192, '\0'));
  EXPECT_TRUE(readAll(visible("p.bin")) == expected);
  EXPECT_TRUE(readAll(real("p.bin")) == expected);
  EXPECT_EQ(calls(), 1);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(visible("p.bin"), info));
  EXPECT_FALSE(info.partial);
  EXPECT_FALSE(info.inSync);

  ASSERT_EQ(run("fallocate -z -o 100 -l 50 '" + visible("p.bin") + "'"), 0);
  expected.replace(100, 50, std::string(50, '\0'));
  EXPECT_TRUE(readAll(real("p.bin")) == expected);

  ASSERT_EQ(run("fallocate -l 1048576 '" + visible("new.bin") + "'"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(real("new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1048576);
  EXPECT_GE(st.st_blocks * 512, 1048576);
  ASSERT_EQ(run("fallocate -n -o 0 -l 2097152 '" + visible("new.bin") + "'"), 0);
  ASSERT_EQ(::stat(visible("new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1048576);
  EXPECT_EQ(calls(), 1);
}

TEST_F(OVCfMountTest, APlaceholderRenamedThroughTheMountIsFetchedUnderItsNewName) {
  placeholder("before.bin", 3000);
  connect();
  ov::test::waitPastCoarseClock();
  EXPECT_EQ(run("mv '" + visible("before.bin") + "' '" + visible("after.bin") + "'"), 0);
  const std::string out = _temp.native() + "/after.out";
  EXPECT_EQ(run("cat '" + visible("after.bin") + "' > '" + out + "'"), 0);
  EXPECT_TRUE(readAll(out) == pattern(3000));
  EXPECT_FALSE(partial("after.bin"));
  EXPECT_EQ(calls(), 1);
}

TEST_F(OVCfMountTest, StatsAndListingsFetchNothing) {
  const int count = 1000;
  for (int i = 0; i < count; ++i) placeholder("p" + std::to_string(i), 4096 + i);
  connect();
  EXPECT_EQ(run("ls -l '" + _root + "' > '" + _temp.native() + "/listing'"), 0);
  EXPECT_NE(readAll(_temp.native() + "/listing").find(" 5095 "), std::string::npos);
  int listed = 0;
  DIR* dir = ::opendir(_root.c_str());
  ASSERT_NE(dir, nullptr);
  while (struct dirent* entry = ::readdir(dir)) listed += entry->d_name[0] == 'p' ? 1 : 0;
  ::closedir(dir);
  EXPECT_EQ(listed, count);
  for (int i = 0; i < count; ++i) {
    struct stat st {};
    ASSERT_EQ(::stat(visible("p" + std::to_string(i)).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096 + i);
  }
  EXPECT_EQ(calls(), 0);
  EXPECT_TRUE(partial("p0"));
  EXPECT_TRUE(partial("p999"));
}

TEST_F(OVCfMountTest, TheRuntimesOwnPathsReachTheRealFilesWithoutFetching) {
  placeholder("e.bin", 5000);
  connect();
  // What the engine reads of a placeholder: the real file, without a fetch.
  std::ifstream stream;
  ASSERT_TRUE(ov::fs::OVFile(text("e.bin")).openReadStream(stream));
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "");
  EXPECT_EQ(calls(), 0);
  EXPECT_TRUE(partial("e.bin"));
  // What it writes shows through the mount.
  ov::fs::OVFile written(text("new.txt"));
  ASSERT_TRUE(written.mkfile(ov::fs::OVFile::Normal, "from the engine"));
  EXPECT_EQ(readAll(visible("new.txt")), "from the engine");
  // Paths handed to other programs stay the ones the user sees.
  EXPECT_EQ(ov::platform::fs::OVNativePath::toVisible(text("e.bin")), visible("e.bin"));
  EXPECT_NE(ov::platform::fs::OVNativePath::toNative(text("e.bin")), visible("e.bin"));
}

// The kernel keeps names, attributes, listings and content through the mount for
// long; each change the runtime makes beside it, through the real files, shows through
// the mount at once.
TEST_F(OVCfMountTest, ChangesMadeBesideTheMountShowThroughItAtOnce) {
  namespace pfs = ov::platform::fs;
  ASSERT_EQ(::mkdir((_root + "/d").c_str(), 0755), 0);
  connect();
  ASSERT_TRUE(ov::fs::OVFile(text("d/f.txt")).mkfile(ov::fs::OVFile::Normal, "first"));
  ASSERT_TRUE(ov::fs::OVFile(text("d/gone.txt")).mkfile(ov::fs::OVFile::Normal, "g"));
  ASSERT_TRUE(ov::fs::OVFile(text("d/old.txt")).mkfile(ov::fs::OVFile::Normal, "o"));
  auto listing = [&] {
    std::vector<std::string> names;
    DIR* dir = ::opendir(visible("d").c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  };
  auto size = [&](const std::string& name) {
    struct stat st {};
    return ::stat(visible(name).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  };
  auto modified = [&](const std::string& name) {
    struct stat st {};
    return ::stat(visible(name).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
  };
  // Everything looked at once through the mount, so the kernel holds it.
  auto lookAtAll = [&] {
    listing();
    for (const std::string& name : listing()) size("d/" + name);
    readAll(visible("d/f.txt"));
    for (const char* name : {"d/sub/in.txt", "d/moved/in.txt"}) size(name);
  };
  // What a program writing through the mount finds at `name`: "" when it cannot write.
  auto writeThrough = [&](const std::string& name, const std::string& content) {
    std::ofstream out(visible(name), std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return out.good() ? readAll(visible(name)) : std::string();
  };
  lookAtAll();

  struct Case {
    const char* name;
    std::function<bool()> change;
    std::function<bool()> shows;
  };
  const std::vector<Case> cases = {
      {"a file written again, longer",
       [&] {
         ov::platform::OVFileHandle file;
         return file.openWrite(text("d/f.txt"), false) && file.write("second, longer", 14) &&
                file.close();
       },
       [&] { return size("d/f.txt") == 14 && readAll(visible("d/f.txt")) == "second, longer"; }},
      {"a file created",
       [&] { return ov::fs::OVFile(text("d/new.txt")).mkfile(ov::fs::OVFile::Normal, "n"); },
       [&] {
         return listing() == std::vector<std::string>{"f.txt", "gone.txt", "new.txt", "old.txt"};
       }},
      {"a file removed", [&] { return pfs::OVNativeFile::removeFile(text("d/gone.txt")); },
       [&] { return size("d/gone.txt") == -1 && listing().size() == 3; }},
      {"a file renamed",
       [&] { return pfs::OVNativeFile::rename(text("d/old.txt"), text("d/renamed.txt")); },
       [&] {
         return size("d/old.txt") == -1 && size("d/renamed.txt") == 1 &&
                listing() == std::vector<std::string>{"f.txt", "new.txt", "renamed.txt"};
       }},
      {"a file's times set", [&] { return pfs::OVNativeFile::setTimes(text("d/f.txt"), 1000000); },
       [&] { return modified("d/f.txt") == 1000000; }},
      {"a placeholder created",
       [&] {
         cf::OVCfPlaceholderCreateInfo info;
         info.relativeFileName = "p.bin";
         info.fileSize = 7777;
         info.modifiedTimeNs = 1700000000LL * 1000000000LL;
         info.fileIdentity = {9, 9};
         return cf::OVCloudFilter::createPlaceholder(_root, visible("d"), info);
       },
       [&] { return size("d/p.bin") == 7777 && listing().size() == 4; }},
      {"a folder created with a file in it",
       [&] {
         return pfs::OVNativeFile::makeDirectory(text("d/sub")) &&
                ov::fs::OVFile(text("d/sub/in.txt")).mkfile(ov::fs::OVFile::Normal, "in");
       },
       [&] {
         return listing() ==
                    std::vector<std::string>{"f.txt", "new.txt", "p.bin", "renamed.txt", "sub"} &&
                readAll(visible("d/sub/in.txt")) == "in";
       }},
      {"a folder renamed",
       [&] { return pfs::OVNativeFile::rename(text("d/sub"), text("d/moved")); },
       [&] {
         return size("d/sub/in.txt") == -1 && size("d/sub") == -1 &&
                readAll(visible("d/moved/in.txt")) == "in" &&
                listing() ==
                    std::vector<std::string>{"f.txt", "moved", "new.txt", "p.bin", "renamed.txt"};
       }},
      {"a download put over a file by a rename, with the same size and time",
       [&] {
         ov::platform::OVFileHandle file;
         return file.openWrite(text("d/.f.txt.part"), false) && file.write("SECOND, LONGER", 14) &&
                file.close() && pfs::OVNativeFile::setTimes(text("d/.f.txt.part"), 1000000) &&
                pfs::OVNativeFile::rename(text("d/.f.txt.part"), text("d/f.txt"));
       },
       [&] {
         return size("d/f.txt") == 14 && modified("d/f.txt") == 1000000 &&
                readAll(visible("d/f.txt")) == "SECOND, LONGER";
       }},
      {"a file removed, then written again through the mount",
       [&] { return pfs::OVNativeFile::removeFile(text("d/renamed.txt")); },
       [&] {
         return size("d/renamed.txt") == -1 && writeThrough("d/renamed.txt", "again") == "again";
       }},
      {"a folder removed",
       [&] {
         return pfs::OVNativeFile::removeFile(text("d/moved/in.txt")) &&
                pfs::OVNativeFile::removeDirectory(text("d/moved"));
       },
       [&] {
         return size("d/moved/in.txt") == -1 && size("d/moved") == -1 &&
                listing() == std::vector<std::string>{"f.txt", "new.txt", "p.bin", "renamed.txt"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lookAtAll();
    ASSERT_TRUE(c.change());
    EXPECT_TRUE(c.shows());
  }
  EXPECT_EQ(calls(), 0);
}

// A program creating a file over a placeholder the kernel has not seen holds the lock of
// the folder while the placeholder hydrates. The runtime removing another entry of that
// folder meanwhile (as the fetch may wait for it to do) returns without waiting for the
// opener, and both end as they should.
TEST_F(OVCfMountTest, ARemovalBesideTheMountDoesNotWaitForAnOpenerHoldingTheFolder) {
  namespace pfs = ov::platform::fs;
  placeholder("held.bin", 5000);
  connect();
  ASSERT_TRUE(ov::fs::OVFile(text("other.txt")).mkfile(ov::fs::OVFile::Normal, "o"));
  struct stat st {};
  ASSERT_EQ(::stat(visible("other.txt").c_str(), &st), 0);
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.mode = Mode::Hold;
  }
  std::atomic<int> opened{-2};
  std::thread opener([&] {
    const int fd = ::open(visible("held.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    opened = fd >= 0 ? 1 : -errno;
    if (fd >= 0) ::close(fd);
  });
  ASSERT_TRUE(waitUntil([&] { return calls() == 1; }));
  EXPECT_TRUE(pfs::OVNativeFile::removeFile(text("other.txt")));
  EXPECT_EQ(opened.load(), -2);  // still held
  {
    std::lock_guard<std::mutex> lock(gFetches.mutex);
    gFetches.released = true;
    gFetches.changed.notify_all();
  }
  opener.join();
  EXPECT_EQ(opened.load(), 1);
  EXPECT_TRUE(readAll(real("held.bin")) == pattern(5000));
  EXPECT_NE(::stat(visible("other.txt").c_str(), &st), 0);
  EXPECT_EQ(calls(), 1);
}

// The end of the mount (the program quitting) does not wait for what other programs
// hold open through it, a file a player keeps open or a folder a listing keeps open, for
// as long as they may hold it: the folder shows the real files at once, what they hold
// goes on being served until they close it, and the mount ends then.
TEST_F(OVCfMountTest, TheEndOfTheMountDoesNotWaitForWhatOtherProgramsHoldOpen) {
  struct Patience {
    Patience() { cf::OVCfMount::setUnmountPatience(std::chrono::hours(1)); }
    ~Patience() { cf::OVCfMount::setUnmountPatience(std::chrono::seconds(1)); }
  } patience;
  struct Case {
    const char* name;
    const char* held;  // a file or a folder of the root
    bool folder;
  };
  const Case cases[] = {{"a file held open", "a.txt", false}, {"a listing held open", "d", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    ASSERT_TRUE(ov::fs::OVFile(text("a.txt")).mkfile(ov::fs::OVFile::Normal, "alpha"));
    ASSERT_EQ(::mkdir(real("d").c_str(), 0755), 0);
    ASSERT_TRUE(ov::fs::OVFile(text("d/in.txt")).mkfile(ov::fs::OVFile::Normal, "in"));
    // Another program opens it through the mount and holds it until the release file
    // exists, then reads it through what it held.
    const std::string release = _temp.native() + "/release";
    const std::string holder =
        "python3 -c 'import os, sys, time\n"
        "flags = os.O_RDONLY | (os.O_DIRECTORY if sys.argv[2] == \"folder\" else 0)\n"
        "fd = os.open(sys.argv[1], flags)\n"
        "print(\"held\", flush=True)\n"
        "while not os.path.exists(sys.argv[3]): time.sleep(0.05)\n"
        "print(os.listdir(fd) if sys.argv[2] == \"folder\" else os.pread(fd, 5, 0).decode())' '" +
        visible(c.held) + "' " + (c.folder ? "folder" : "file") + " '" + release + "'";
    FILE* child = ::popen(holder.c_str(), "r");
    ASSERT_NE(child, nullptr);
    char line[256] = {0};
    ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
    EXPECT_EQ(std::string(line), "held\n");

    std::future<bool> ended = std::async(std::launch::async, [this] {
      return cf::OVCloudFilter::disconnectSyncRoot(std::exchange(_key, 0));
    });
    const bool endedAtOnce = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(endedAtOnce) << "the end of the mount waits for the program holding it";
    EXPECT_FALSE(isMounted(_root));
    EXPECT_TRUE(readAll(_root + "/a.txt") == "alpha");

    ASSERT_TRUE(ov::fs::OVFile(_temp.text("release")).mkfile(ov::fs::OVFile::Normal, ""));
    std::string rest;
    while (std::fgets(line, sizeof line, child) != nullptr) rest += line;
    EXPECT_EQ(::pclose(child), 0);
    EXPECT_EQ(rest, c.folder ? "['in.txt']\n" : "alpha\n") << "what it held was not served";
    EXPECT_TRUE(ended.get());
    ::unlink(release.c_str());
    ::unlink(real("d/in.txt").c_str());
    ::rmdir(real("d").c_str());
    ::unlink(real("a.txt").c_str());
  }
}

// Whether the kernel holds the first page of the file `path` names (through the mount)
// in its cache, without reading it.
bool firstPageCached(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  void* map = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  unsigned char resident = 0;
  const bool cached = map != MAP_FAILED &&
                      ::mincore(map, static_cast<size_t>(page), &resident) == 0 &&
                      (resident & 1) != 0;
  if (map != MAP_FAILED) ::munmap(map, static_cast<size_t>(page));
  ::close(fd);
  return cached;
}

// The kernel keeps what it read of a file across opens while the file stays as it was;
// every change, made beside the mount or through it, with the size and the modified
// time of the content before, reads as the new content at once: through a new open and
// through a descriptor that was open all along (where the change was made to that same
// file).
TEST_F(OVCfMountTest, ContentKeptAcrossOpensNeverOutlivesAChange) {
  namespace pfs = ov::platform::fs;
  const size_t size = 3 * 4096 + 100;
  const std::string before(size, 'a');
  const std::string after(size, 'b');
  const struct timespec stamp[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  // The new content of `name`, written through the handle the runtime writes files with,
  // with the modified time of the content before (set without telling anyone).
  auto writeBeside = [&](const std::string& name) {
    ov::platform::OVFileHandle file;
    return file.openWrite(text(name), false) && file.write(after.data(), after.size()) &&
           file.close() && ::utimensat(AT_FDCWD, real(name).c_str(), stamp, 0) == 0;
  };
  auto writeThrough = [&](const std::string& name, int flags) {
    const int fd = ::open(visible(name).c_str(), O_WRONLY | flags);
    if (fd < 0) return false;
    const bool written = ::pwrite(fd, after.data(), after.size(), 0) == ssize_t(after.size()) &&
                         ::futimens(fd, stamp) == 0;
    return ::close(fd) == 0 && written;
  };
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> change;
    bool sameFile;  // the change writes to the file the open descriptor reads
  };
  const std::vector<Case> cases = {
      {"written again by the runtime", writeBeside, true},
      {"replaced by a download renamed over it",
       [&](const std::string& name) {
         return writeBeside(name + ".part") &&
                pfs::OVNativeFile::rename(text(name + ".part"), text(name));
       },
       false},
      {"written through the mount", [&](const std::string& name) { return writeThrough(name, 0); },
       true},
      {"truncated and written through the mount",
       [&](const std::string& name) { return writeThrough(name, O_TRUNC); }, true},
      {"written through another name of the mount",
       [&](const std::string& name) {
         const std::string other = name + ".link";
         return ::link(visible(name).c_str(), visible(other).c_str()) == 0 &&
                writeThrough(other, 0) && ::unlink(visible(other).c_str()) == 0;
       },
       false},
  };
  connect();
  auto name = [](size_t i) { return "k" + std::to_string(i); };
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(ov::fs::OVFile(text(name(i))).mkfile(ov::fs::OVFile::Normal, before));
    ASSERT_EQ(::utimensat(AT_FDCWD, real(name(i)).c_str(), stamp, 0), 0);
  }
  // Content is kept only once the file's times are older than the steps they are kept in.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); };
  settle();
  auto readHeld = [&](int fd) {
    std::string held(size, '\0');
    return ::pread(fd, &held[0], size, 0) == ssize_t(size) ? held : std::string();
  };
  std::vector<int> held(cases.size(), -1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(readAll(visible(name(i))) == before);
    held[i] = ::open(visible(name(i)).c_str(), O_RDONLY);
    ASSERT_GE(held[i], 0);
    EXPECT_TRUE(firstPageCached(visible(name(i))));
    EXPECT_TRUE(readHeld(held[i]) == before);
    ASSERT_TRUE(cases[i].change(name(i)));
    struct stat st {};
    ASSERT_EQ(::stat(visible(name(i)).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(size));
    EXPECT_EQ(st.st_mtim.tv_sec, stamp[1].tv_sec);
    // The descriptor first: no open in between drops the cache.
    if (cases[i].sameFile) {
      EXPECT_TRUE(readHeld(held[i]) == after);
    }
    EXPECT_TRUE(readAll(visible(name(i))) == after);
  }
  // Once the new content has settled: a descriptor still open on the file a rename
  // replaced reads that file's content into the kernel's emptied cache; no open later
  // keeps it.
  settle();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // This open drops the cache (the file's times were new at the last one); the next
    // may keep it.
    const int fd = ::open(visible(name(i)).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    readHeld(held[i]);
    ::close(fd);
    EXPECT_TRUE(readAll(visible(name(i))) == after);
    EXPECT_TRUE(readAll(visible(name(i))) == after);
    ::close(held[i]);
  }
  EXPECT_EQ(calls(), 0);
}

TEST_F(OVCfMountTest, TheRuntimesOwnPathsUnderARootNamedThroughALinkReachTheRealFiles) {
  // A sync folder configured through a link (a home folder that is a link, say).
  const std::string via = _temp.native() + "/via";
  ASSERT_EQ(::symlink(_temp.native().c_str(), via.c_str()), 0);
  placeholder("l.bin", 5000);
  _key = cf::OVCloudFilter::connectSyncRoot(via + "/root", gTable);
  ASSERT_NE(_key, 0);
  ASSERT_TRUE(isMounted(_root));
  const std::string linked = ov::platform::fs::OVNativePath::fromNative(via + "/root/l.bin");
  std::ifstream stream;
  ASSERT_TRUE(ov::fs::OVFile(linked).openReadStream(stream));
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "");
  EXPECT_EQ(calls(), 0);
  EXPECT_TRUE(partial("l.bin"));
}

TEST_F(OVCfMountTest, DehydrationWaitsUntilNoProgramHasTheFileOpen) {
  placeholder("d.bin", 50000);
  connect();
  int fd = ::open(visible("d.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(cf::OVCloudFilter::dehydratePlaceholder(visible("d.bin")));
  EXPECT_TRUE(hasData(real("d.bin")));
  ::close(fd);
  // The mount lets go of the real file shortly after the program's close.
  EXPECT_TRUE(waitUntil([&] { return cf::OVCloudFilter::dehydratePlaceholder(visible("d.bin")); }));
  EXPECT_FALSE(hasData(real("d.bin")));
  EXPECT_TRUE(partial("d.bin"));
}

// Records what the directory watcher reports.
class Listener : public ov::fs::OVDirectoryWatcherListener {
 public:
  void onError() override { add("error"); }
  void onCreated(const std::string& path, bool) override { add("created " + path); }
  void onRemoved(const std::string& path) override { add("removed " + path); }
  void onModified(const std::string& path) override { add("modified " + path); }
  void onRenamed(const std::string& from, const std::string& to, bool) override {
    add("renamed " + from + " -> " + to);
  }
  void onMoved(const std::string& from, const std::string& to, bool) override {
    add("moved " + from + " -> " + to);
  }
  bool mentions(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& line : _lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.push_back(line);
  }
  std::mutex _mutex;
  std::vector<std::string> _lines;
};

TEST_F(OVCfMountTest, TheWatcherSeesEditsThroughTheMountButNotTheRuntimesOwn) {
  placeholder("doc.bin", 1000);
  connect();
  auto listener = std::make_shared<Listener>();
  ov::fs::OVDirectoryWatcher watcher(ov::fs::OVPath(text("") + "\\"));
  watcher.setListener(listener);
  watcher.start();
  // The runtime's own writes first, then an edit by another program.
  ov::fs::OVFile own(text("own.txt"));
  ASSERT_TRUE(own.mkfile(ov::fs::OVFile::Normal, "engine"));
  {
    std::ofstream edit(visible("doc.bin"), std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(edit.is_open());
    edit << "user edit";
  }
  EXPECT_TRUE(waitUntil([&] { return listener->mentions("doc.bin"); }));
  EXPECT_TRUE(listener->mentions("modified"));
  EXPECT_FALSE(listener->mentions("own.txt"));
  watcher.stop(true);
}

// No thread of this process goes through its own mount while it watches the root: a
// kill landing during such a request would leave that thread, and so the process,
// waiting for good. Other programs' changes are still seen: in a folder that was there,
// in a tree they make, and in a folder they move.
TEST_F(OVCfMountTest, TheWatcherNeverGoesThroughTheMountItself) {
  ASSERT_EQ(::mkdir((_root + "/old").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((_root + "/old/inner").c_str(), 0755), 0);
  connect();
  const uint64_t before = cf::OVCfMount::ownRequests();
  auto listener = std::make_shared<Listener>();
  ov::fs::OVDirectoryWatcher watcher(ov::fs::OVPath(text("") + "\\"));
  watcher.setListener(listener);
  watcher.start();
  const auto quoted = [&](const std::string& name) { return "'" + visible(name) + "'"; };
  ASSERT_EQ(run("echo a > " + quoted("old/inner/a.txt") + " && mkdir -p " + quoted("new/deep") +
                " && echo b > " + quoted("new/deep/b.txt") + " && mv " + quoted("new") + " " +
                quoted("moved") + " && echo c > " + quoted("moved/deep/c.txt")),
            0);
  EXPECT_TRUE(waitUntil([&] {
    return listener->mentions("a.txt") && listener->mentions("b.txt") &&
           listener->mentions("c.txt");
  }));
  watcher.stop(true);
  EXPECT_EQ(cf::OVCfMount::ownRequests(), before);
}

// Registering or connecting the root again while this process serves it (a new sign-in,
// a reconnect) looks for a stale mount without going through its own.
TEST_F(OVCfMountTest, LookingForAStaleMountNeverGoesThroughTheProcesssOwn) {
  connect();
  const uint64_t before = cf::OVCfMount::ownRequests();
  EXPECT_FALSE(cf::OVCfMount::clearStale(_root));
  cf::OVCfSyncRegistration registration{"ParvelFoldwise", "1.0.2", "ParvelFoldwise!ProdIdentity",
                                        "{5b0d5a36-4a7e-4c0e-9a57-0d8b1f7e61c2}"};
  cf::OVCfSyncPolicies policies{2, 3, 0x80000000u, 0, 0};
  EXPECT_TRUE(cf::OVCloudFilter::registerSyncRoot(_root, registration, policies, 3));
  EXPECT_EQ(cf::OVCfMount::ownRequests(), before);
  EXPECT_TRUE(isMounted(_root));
}

// Runs only as the child of AStaleMountOfAKilledProcessIsClearedAtTheNextConnect:
// mounts the root the parent registered, then dies without unmounting.
TEST(OVCfMountChild, MountsAndDies) {
  const char* root = std::getenv(kChildRootVariable);
  if (root == nullptr) GTEST_SKIP() << "only run by the stale-mount test";
  cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::Fuse);
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(root, gTable), 0);
  ASSERT_TRUE(isMounted(root));
  // The kernel keeps the root's attributes for a while: a stat after the death may
  // still answer from them.
  struct stat st {};
  ASSERT_EQ(::stat(root, &st), 0);
  ::kill(::getpid(), SIGKILL);
}

TEST_F(OVCfMountTest, AStaleMountOfAKilledProcessIsClearedAtTheNextConnect) {
  placeholder("s.txt", 12);
  const ov::test::TestChildResult child =
      ov::test::runTestChild("OVCfMountChild.*", kChildRootVariable, _root);
  ASSERT_TRUE(child.started);
  ASSERT_TRUE(child.killedBySignal());
  // (a stat may still be answered from the attributes the kernel cached)
  errno = 0;
  EXPECT_LT(::open(_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0);
  EXPECT_EQ(errno, ENOTCONN);

  connect();
  EXPECT_EQ(readAll(visible("s.txt")), pattern(12));
}

// A restart after a crash registers its folder before it connects: the stale mount of
// the killed process must not make that registration fail.
TEST_F(OVCfMountTest, AStaleMountOfAKilledProcessIsClearedAtTheNextRegistration) {
  placeholder("s.txt", 12);
  const ov::test::TestChildResult child =
      ov::test::runTestChild("OVCfMountChild.*", kChildRootVariable, _root);
  ASSERT_TRUE(child.started);
  ASSERT_TRUE(child.killedBySignal());
  // (A stat of the root may still be answered from the kernel's cache: not asserted.)

  cf::OVCfSyncRegistration registration{"ParvelFoldwise", "1.0.1", "ParvelFoldwise!ProdIdentity",
                                        "{5b0d5a36-4a7e-4c0e-9a57-0d8b1f7e61c2}"};
  cf::OVCfSyncPolicies policies{2, 3, 0x80000000u, 0, 0};
  ASSERT_TRUE(cf::OVCloudFilter::registerSyncRoot(_root, registration, policies, 3));
  EXPECT_FALSE(isMounted(_root));
  connect();
  std::vector<std::string> names;
  DIR* listing = ::opendir(_root.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  EXPECT_EQ(names, std::vector<std::string>{"s.txt"});
  EXPECT_EQ(readAll(visible("s.txt")), pattern(12));
}

// A download replaces the real file by a rename, keeping the size and the server's
// modified time of the version before: other programs' next open reads the new bytes,
// not the pages the kernel cached for the old ones.
TEST_F(OVCfMountTest, AFileReplacedUnderTheMountReadsAsItsNewBytes) {
  connect();
  const std::string before(100000, 'o');
  std::string after(100000, 'n');
  after[0] = 'N';
  {
    std::ofstream out(real("doc.bin"), std::ios::binary);
    out << before;
  }
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, real("doc.bin").c_str(), times, 0), 0);
  ASSERT_TRUE(readAll(visible("doc.bin")) == before);
  {
    std::ofstream out(real(".doc.bin.part"), std::ios::binary);
    out << after;
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, real(".doc.bin.part").c_str(), times, 0), 0);
  ASSERT_EQ(::rename(real(".doc.bin.part").c_str(), real("doc.bin").c_str()), 0);
  EXPECT_TRUE(readAll(visible("doc.bin")) == after);
}

TEST_F(OVCfMountTest, WithoutFuseTheRootWorksAsBeforeWithOneWarning) {
  placeholder("x.bin", 100);
  ov::test::LogCapture log;
  cf::OVCfMount::setDevice(_temp.native() + "/no-such-device");
  _key = cf::OVCloudFilter::connectSyncRoot(_root, gTable);
  cf::OVCfConnectionKey again = cf::OVCloudFilter::connectSyncRoot(_root, gTable);
  cf::OVCfMount::setDevice("");
  ASSERT_NE(_key, 0);
  ASSERT_NE(again, 0);
  _key = again;
  EXPECT_FALSE(isMounted(_root));
  EXPECT_EQ(log.count("are not fetched when other programs open them"), 1u);
  // Other programs find nothing in the placeholder; the layer's own hydration still works.
  EXPECT_EQ(readAll(visible("x.bin")), "");
  EXPECT_EQ(calls(), 0);
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(visible("x.bin"), 0, 100, std::chrono::seconds(20)));
  EXPECT_EQ(readAll(visible("x.bin")), pattern(100));
}

// Another program unmounts the root (fusermount3 -u; lazily, while a file is still open
// through the mount): the layer sees the change of the mount table, mounts the root over
// again and tells the listener, and placeholders hydrate through the new mount. When it
// cannot mount again, the listener hears why, and restoreMount mounts it once it can.
TEST_F(OVCfMountTest, AMountTakenAwayIsMountedAgainAtOnce) {
  struct Heard {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> calls;  // mounted again, root or reason
    size_t count() {
      std::lock_guard<std::mutex> lock(mutex);
      return calls.size();
    }
    std::pair<bool, std::string> at(size_t i) {
      std::lock_guard<std::mutex> lock(mutex);
      return calls.at(i);
    }
  };
  auto heard = std::make_shared<Heard>();
  cf::OVCloudFilter::setMountListener(
      [heard](const std::string& root, bool again, const std::string& reason) {
        std::lock_guard<std::mutex> lock(heard->mutex);
        heard->calls.emplace_back(again, again ? root : reason);
      });
  struct Unset {
    ~Unset() {
      cf::OVCloudFilter::setMountListener({});
      cf::OVCfMount::setDevice("");
    }
  } unset;
  placeholder("a.bin", 1000);
  placeholder("b.bin", 2000);
  connect();

  ASSERT_EQ(run("fusermount3 -u '" + _root + "'"), 0);
  ASSERT_TRUE(waitUntil([&] { return heard->count() == 1; }));
  EXPECT_EQ(heard->at(0), std::make_pair(true, _root));
  EXPECT_TRUE(isMounted(_root));
  EXPECT_EQ(readAll(visible("a.bin")), pattern(1000));

  const int open = ::open(visible("a.bin").c_str(), O_RDONLY);
  ASSERT_GE(open, 0);
  const std::string lazy = ::geteuid() == 0 ? "umount -l '" : "fusermount3 -u -z '";
  ASSERT_EQ(run(lazy + _root + "'"), 0);
  ASSERT_TRUE(waitUntil([&] { return heard->count() == 2; }));
  EXPECT_EQ(heard->at(1), std::make_pair(true, _root));
  EXPECT_TRUE(isMounted(_root));
  EXPECT_EQ(readAll(visible("b.bin")), pattern(2000));
  ::close(open);

  cf::OVCfMount::setDevice(_temp.native() + "/no-such-device");
  ASSERT_EQ(run("fusermount3 -u '" + _root + "'"), 0);
  ASSERT_TRUE(waitUntil([&] { return heard->count() == 3; }));
  EXPECT_FALSE(heard->at(2).first);
  EXPECT_NE(heard->at(2).second.find("no-such-device"), std::string::npos);
  EXPECT_FALSE(isMounted(_root));
  std::string reason;
  EXPECT_FALSE(cf::OVCloudFilter::restoreMount(_root, reason));
  cf::OVCfMount::setDevice("");
  EXPECT_TRUE(cf::OVCloudFilter::restoreMount(_root, reason)) << reason;
  EXPECT_TRUE(isMounted(_root));
  EXPECT_EQ(heard->count(), 3u);
}

// A placeholder written to while the folder was not mounted holds the user's edit: once
// mounted, it opens as written, is no longer partial nor in sync, and nothing is fetched
// over it. One only looked at stays a placeholder that is fetched when opened.
TEST_F(OVCfMountTest, APlaceholderEditedWhileUnmountedIsKeptAsTheUsersEdit) {
  placeholder("edited.bin", 1000);
  placeholder("untouched.bin", 500);
  {
    std::fstream out(visible("edited.bin"), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(10);
    out << "EDIT";
  }
  // The placeholder held nothing on the disk: what it holds now is what was written.
  const std::string expected = std::string(10, '\0') + "EDIT";
  connect();
  EXPECT_TRUE(readAll(visible("edited.bin")) == expected);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(visible("edited.bin"), info));
  EXPECT_FALSE(info.partial);
  EXPECT_FALSE(info.inSync);
  EXPECT_EQ(calls(), 0);
  EXPECT_EQ(readAll(visible("untouched.bin")), pattern(500));
  EXPECT_EQ(calls(), 1);
}

// While no mount serves the folder (the program is not running, or the moment before
// it mounts again), an online-only file gives every program nothing, also one that may
// read any file (these tests run as root): never zeros in place of its content. Through
// the mount it has its size and its content, and freed up again it holds nothing again.
TEST_F(OVCfMountTest, AnOnlineOnlyFileOnTheBareDiskGivesNothing) {
  placeholder("online.bin", 300000);
  struct stat st {};
  ASSERT_EQ(::stat(visible("online.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(readAll(visible("online.bin")), "");
  connect();
  ASSERT_EQ(::stat(visible("online.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 300000);
  EXPECT_EQ(calls(), 0);
  EXPECT_TRUE(readAll(visible("online.bin")) == pattern(300000));
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(
      waitUntil([&] { return cf::OVCloudFilter::dehydratePlaceholder(visible("online.bin")); }));
  ASSERT_EQ(::stat(real("online.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(::stat(visible("online.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 300000);
  ASSERT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(_key));
  _key = 0;
  ASSERT_FALSE(isMounted(_root));
  EXPECT_EQ(readAll(visible("online.bin")), "");
}

// Text a shell command line writes to its standard output.
std::string outputOf(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, count);
  ::pclose(pipe);
  return text;
}

// The mount is the folder itself, not a drive: GIO (which the GTK file managers and the
// file chooser list drives through) shows no mount for it that could be ejected, also
// when it lies in the user's home, where GIO shows the FUSE mounts of the user.
TEST_F(OVCfMountTest, DesktopsListNoDriveForTheMount) {
  if (run("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gio here";
  connect();
  // The temporary folder stands for the home; the unix monitor is the one GIO falls
  // back to, and the one whose rules the desktop's own monitors follow for FUSE mounts.
  const std::string gio = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + _temp.native() +
                          "' GIO_USE_VOLUME_MONITOR=unix gio mount -l -i 2>&1";
  const std::string listed = outputOf(gio);
  EXPECT_EQ(listed.find(_root), std::string::npos) << listed;
  EXPECT_EQ(listed.find("can_eject"), std::string::npos) << listed;
  // GIO reads the mount table: the folder is mounted, only not shown as a drive.
  EXPECT_NE(outputOf("gio info -a unix::is-mountpoint '" + _root + "'").find("TRUE"),
            std::string::npos);
}

}  // namespace
