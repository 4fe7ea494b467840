#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVTestChild.h"
#include "runtime/tests/support/OVWait.h"

namespace cf = ov::platform::cloudfiles;
namespace stdfs = std::filesystem;

namespace {

using ov::test::readAll;

struct stat statOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// True when the file has at least one block of data (holes do not count).
bool hasData(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  off_t at = ::lseek(fd, 0, SEEK_DATA);
  ::close(fd);
  return at >= 0;
}

char patternByte(uint64_t offset) { return static_cast<char>((offset * 7 + 3) % 251); }

std::string patternOf(uint64_t size) {
  std::string text(size, '\0');
  for (uint64_t i = 0; i < size; ++i) text[i] = patternByte(i);
  return text;
}

// What the fetch-data callbacks of these tests see and do.
struct CallbackLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint64_t, uint64_t>> chunks;  // offset, length
  std::vector<bool> accepted;
  std::u16string path;
  uint64_t fileSize = 0;
  bool release = false;  // lets the blocking callback go on
  bool lateTransferAccepted = true;
  bool lateTransferTried = false;
  std::vector<std::pair<uint64_t, uint64_t>> required;  // offset, length asked for
  int calls = 0;
};
CallbackLog gLog;

// Serves the whole file from offset 0 in chunks of 1 MiB, as the sync core does.
void servePattern(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters* parameters) {
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.required.emplace_back(parameters->fetchData.requiredFileOffset,
                               parameters->fetchData.requiredLength);
  }
  const uint64_t chunk = 1 << 20;
  std::vector<char> buffer(chunk);
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.path = info->volumeDosName + info->normalizedPath;
    gLog.fileSize = info->fileSize;
    gLog.calls += 1;
  }
  for (uint64_t offset = 0; offset < info->fileSize; offset += chunk) {
    uint64_t length = std::min(chunk, info->fileSize - offset);
    for (uint64_t i = 0; i < length; ++i) buffer[i] = patternByte(offset + i);
    bool ok = cf::OVCloudFilter::transferData(*info, buffer.data(), offset, length);
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.chunks.emplace_back(offset, length);
    gLog.accepted.push_back(ok);
    gLog.changed.notify_all();
    if (!ok) break;
  }
}

// Waits until the test releases it, then tries to deliver data.
void blockThenServe(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters*) {
  {
    std::unique_lock<std::mutex> lock(gLog.mutex);
    gLog.changed.wait_for(lock, std::chrono::seconds(20), [] { return gLog.release; });
  }
  char byte = 'x';
  bool ok = cf::OVCloudFilter::transferData(*info, &byte, 0, 1);
  std::lock_guard<std::mutex> lock(gLog.mutex);
  gLog.lateTransferAccepted = ok;
  gLog.lateTransferTried = true;
  gLog.changed.notify_all();
}

cf::OVCfCallbackRegistration gPatternTable[] = {
    {cf::OVCfCallbackType::FetchData, &servePattern},
    {cf::OVCfCallbackType::None, nullptr},
};
cf::OVCfCallbackRegistration gBlockingTable[] = {
    {cf::OVCfCallbackType::FetchData, &blockThenServe},
    {cf::OVCfCallbackType::None, nullptr},
};

class OVCloudFilterTest : public ::testing::Test {
 protected:
  // The layer itself, on the real files: no mount in front (see OVCfMountTest).
  void SetUp() override {
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
    _outer = _temp.native();
    ASSERT_FALSE(_outer.empty());
    _root = _outer + "/root";
    ASSERT_EQ(::mkdir(_root.c_str(), 0755), 0);
    _registration = {"ParvelFoldwise", "1.0.1", "ParvelFoldwise!ProdIdentity",
                     "{5b0d5a36-4a7e-4c0e-9a57-0d8b1f7e61c2}"};
    _policies = {2, 3, 0x80000000u, 0, 0};
    ASSERT_TRUE(cf::OVCloudFilter::registerSyncRoot(_root, _registration, _policies, 3));
    _other = _outer + "/other";
    ASSERT_EQ(::mkdir(_other.c_str(), 0755), 0);
    ASSERT_TRUE(cf::OVCloudFilter::registerSyncRoot(_other, _registration, _policies, 3));
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.chunks.clear();
    gLog.accepted.clear();
    gLog.release = false;
    gLog.lateTransferTried = false;
    gLog.required.clear();
    gLog.calls = 0;
  }

  void TearDown() override { cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::Fuse); }

  cf::OVCfPlaceholderCreateInfo fileInfo(const std::string& name, uint64_t size) const {
    cf::OVCfPlaceholderCreateInfo info;
    info.relativeFileName = name;
    info.fileSize = size;
    info.modifiedTimeNs = 1700000000LL * 1000000000LL;
    info.fileIdentity = {1, 2, 3, 4};
    info.flags = cf::OV_CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION;
    return info;
  }

  ov::test::TempDir _temp;
  std::string _outer;
  std::string _root;
  std::string _other;
  cf::OVCfSyncRegistration _registration;
  cf::OVCfSyncPolicies _policies;
};

TEST_F(OVCloudFilterTest, RegistrationIsPersistentUpdatedAndRemoved) {
  cf::OVCfSyncRegistration read;
  cf::OVCfSyncPolicies policies;
  ASSERT_TRUE(cf::OVCloudFilter::readSyncRootRegistration(_root, read, policies));
  EXPECT_EQ(read.providerName, "ParvelFoldwise");
  EXPECT_EQ(read.syncRootIdentity, "ParvelFoldwise!ProdIdentity");
  EXPECT_EQ(policies.inSync, 0x80000000u);

  // Another process sees the registration: it lives on the folder, not in memory.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cf::OVCfSyncRegistration r;
    cf::OVCfSyncPolicies p;
    bool ok = cf::OVCloudFilter::readSyncRootRegistration(_root, r, p) &&
              r.providerVersion == "1.0.1" && p.population == 3;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  _registration.providerVersion = "2.0";
  EXPECT_FALSE(cf::OVCloudFilter::registerSyncRoot(_root, _registration, _policies, 0));
  EXPECT_TRUE(cf::OVCloudFilter::registerSyncRoot(_root, _registration, _policies,
                                                  cf::OV_CF_REGISTER_FLAG_UPDATE));
  ASSERT_TRUE(cf::OVCloudFilter::readSyncRootRegistration(_root, read, policies));
  EXPECT_EQ(read.providerVersion, "2.0");

  EXPECT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  EXPECT_TRUE(cf::OVCloudFilter::unregisterSyncRoot(_root));
  EXPECT_FALSE(cf::OVCloudFilter::readSyncRootRegistration(_root, read, policies));
  EXPECT_FALSE(cf::OVCloudFilter::unregisterSyncRoot(_root));
  EXPECT_EQ(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  // Without a root nothing can be created there any more.
  EXPECT_FALSE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("a.txt", 1)));
}

TEST_F(OVCloudFilterTest, FilePlaceholderIsEmptyOnTheDiskAndPartial) {
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("big.bin", 5000000)));
  std::string path = _root + "/big.bin";
  struct stat st = statOf(path);
  // The real file holds nothing a program could read as content, whoever it is; its
  // size is the record's (the placeholder's records may take an attribute block).
  EXPECT_EQ(st.st_size, 0);
  EXPECT_FALSE(hasData(path));
  EXPECT_LE(st.st_blocks, 8);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.partial);
  EXPECT_FALSE(info.inSync);
  EXPECT_EQ(info.fileSize, 5000000u);
  EXPECT_EQ(info.fileIdentity, (std::vector<uint8_t>{1, 2, 3, 4}));
  // An existing entry is never replaced.
  EXPECT_FALSE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("big.bin", 7)));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_EQ(info.fileSize, 5000000u);

  cf::OVCfPlaceholderCreateInfo dir = fileInfo("folder", 0);
  dir.isDirectory = true;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, dir));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(_root + "/folder", info));
  EXPECT_TRUE(info.inSync);
  EXPECT_FALSE(info.partial);
  // A directory stays in sync while entries come and go inside it.
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root + "/folder", fileInfo("x", 3)));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(_root + "/folder", info));
  EXPECT_TRUE(info.inSync);
}

TEST_F(OVCloudFilterTest, UnsafeNamesAndBasesAreRefused) {
  ASSERT_EQ(::mkdir((_root + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(_outer.c_str(), (_root + "/escape").c_str()), 0);
  struct Case {
    const char* label;
    std::string base;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"dot dot", _root, ".."},
      {"dot", _root, "."},
      {"empty", _root, ""},
      {"slash", _root, "a/b"},
      {"backslash", _root, "a\\b"},
      {"nul", _root, std::string("a\0b", 3)},
      {"base climbs out", _root + "/sub/../..", "out.txt"},
      {"base through symlink", _root + "/escape", "out.txt"},
      {"base outside", _outer, "out.txt"},
      {"base in another root", _other, "out.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(cf::OVCloudFilter::createPlaceholder(_root, c.base, fileInfo(c.name, 10)));
  }
  std::vector<std::string> outside;
  for (const auto& entry : stdfs::directory_iterator(_outer)) {
    outside.push_back(entry.path().filename().string());
  }
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"other", "root"}));
  EXPECT_TRUE(stdfs::is_empty(_other));
  EXPECT_FALSE(stdfs::exists(_root + "/a"));
}

TEST_F(OVCloudFilterTest, PlaceholdersAreMadeInEveryFolderBelowTheRootHoweverItIsNamed) {
  ASSERT_EQ(::mkdir((_root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((_root + "/a/b").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a/b", (_root + "/near").c_str()), 0);
  ASSERT_EQ(::symlink((_root + "/a").c_str(), (_root + "/far").c_str()), 0);
  ASSERT_EQ(::mkdir((_outer + "/plain").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((_outer + "/plain/in").c_str(), 0755), 0);
  struct Case {
    const char* label;
    std::string root;
    std::string base;
    std::string made;  // where the placeholder is, empty when refused
  };
  const std::vector<Case> cases = {
      {"root itself", _root, _root, _root + "/f1"},
      {"nested", _root, _root + "/a/b", _root + "/a/b/f2"},
      {"base with a slash", _root, _root + "/a/", _root + "/a/f3"},
      {"root with a slash", _root + "/", _root + "/a", _root + "/a/f4"},
      {"root with a dot", _root + "/.", _root + "/a", _root + "/a/f5"},
      {"link inside to inside", _root, _root + "/near", _root + "/a/b/f6"},
      {"absolute link to inside", _root, _root + "/far", _root + "/a/f7"},
      {"climbs out and back", _root, _root + "/a/../a", _root + "/a/f8"},
      {"missing folder", _root, _root + "/gone", ""},
      {"not a registered root", _outer + "/plain", _outer + "/plain/in", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "f" + std::to_string(++n);
    EXPECT_EQ(cf::OVCloudFilter::createPlaceholder(c.root, c.base, fileInfo(name, 10)),
              !c.made.empty());
    if (!c.made.empty()) {
      EXPECT_TRUE(stdfs::is_regular_file(c.made));
    }
  }
  EXPECT_TRUE(stdfs::is_empty(_outer + "/plain/in"));
}

TEST_F(OVCloudFilterTest, HydrationWritesChunksAndKeepsModifiedTime) {
  const uint64_t size = 3 * (1 << 20);
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("doc.bin", size)));
  std::string path = _root + "/doc.bin";
  // Without a connection nobody can serve the data.
  EXPECT_FALSE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(5)));

  cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(key, 0);
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(path, 1 << 20, 10, std::chrono::seconds(20)));

  std::string content = readAll(path);
  ASSERT_EQ(content.size(), size);
  bool same = true;
  for (uint64_t i = 0; i < size && same; ++i) same = content[i] == patternByte(i);
  EXPECT_TRUE(same);
  EXPECT_EQ(statOf(path).st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(statOf(path).st_mtim.tv_nsec, 0);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.partial);
  EXPECT_TRUE(info.inSync);
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    ASSERT_EQ(gLog.chunks.size(), 3u);
    EXPECT_EQ(gLog.chunks[2].first, uint64_t{2} << 20);
    EXPECT_EQ(gLog.chunks[2].second, uint64_t{1} << 20);
    EXPECT_EQ(gLog.path.size(), path.size());
    EXPECT_EQ(gLog.path[0], u'\\');
    EXPECT_EQ(gLog.fileSize, size);
  }
  // A file that is already present needs no transfer.
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(path, 0, 1, std::chrono::seconds(5)));
  EXPECT_EQ(gLog.chunks.size(), 3u);
  EXPECT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(key));
  EXPECT_FALSE(cf::OVCloudFilter::disconnectSyncRoot(key));
}

// The program shows a file as syncing while it is fetched: the layer reports the file
// changed once when the fetch begins, with the record saying so, and once when it ends.
TEST_F(OVCloudFilterTest, AHydrationIsReportedWhenItBeginsAndWhenItEnds) {
  const uint64_t size = 3 * (1 << 20);
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("seen.bin", size)));
  const std::string path = _root + "/seen.bin";
  const int rootFd = ::open(_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  std::mutex mutex;
  std::vector<int> states;  // the record's state flags at each report of the file
  ov::platform::fs::OVNativePath::cover(_root, rootFd);
  ov::platform::fs::OVNativePath::observeChanges([&](const std::string& seen) {
    if (seen != path) return;
    char record[64] = {};
    const ssize_t n = ::lgetxattr(path.c_str(), "user.parvel.cf", record, sizeof(record));
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(n >= 2 ? static_cast<unsigned char>(record[1]) : -1);
  });
  const cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(key, 0);
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
  ov::platform::fs::OVNativePath::observeChanges(nullptr);
  ov::platform::fs::OVNativePath::uncover(_root);
  ::close(rootFd);
  EXPECT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(key));

  const int fetching = 8, partial = 4, inSync = 2;
  std::lock_guard<std::mutex> lock(mutex);
  const auto whileFetching = std::count_if(states.begin(), states.end(), [&](int state) {
    return state >= 0 && (state & fetching) && (state & partial);
  });
  // Three chunks arrive: the begin is told once, not with each chunk.
  EXPECT_EQ(whileFetching, 1) << ::testing::PrintToString(states);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back() & (fetching | partial | inSync), inSync)
      << ::testing::PrintToString(states);
}

TEST_F(OVCloudFilterTest, TransfersOutsideAKnownRangeFail) {
  cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(key, 0);
  cf::OVCfCallbackInfo unknown;
  unknown.connectionKey = key;
  unknown.transferKey = 987654;
  char byte = 0;
  EXPECT_FALSE(cf::OVCloudFilter::transferData(unknown, &byte, 0, 1));
  EXPECT_EQ(errno, ENOENT);
  // Without data it is a deletion acknowledgement, which needs only the connection.
  EXPECT_TRUE(cf::OVCloudFilter::transferData(unknown, nullptr, 0, 0));
  unknown.connectionKey = key + 1000;
  EXPECT_FALSE(cf::OVCloudFilter::transferData(unknown, nullptr, 0, 0));
  EXPECT_EQ(errno, ENOTCONN);

  // A callback that delivers past the end gets a refusal and the file stays partial.
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("small.bin", 100)));
  static std::atomic<int> outcome{-1};
  struct Past {
    static void serve(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters*) {
      std::vector<char> data(200, 'z');
      bool tooFar = cf::OVCloudFilter::transferData(*info, data.data(), 50, 51);
      const bool rangeRefused = errno == EINVAL;
      bool tooLong = cf::OVCloudFilter::transferData(*info, data.data(), 0, 101);
      bool wrap = cf::OVCloudFilter::transferData(*info, data.data(), UINT64_MAX - 1, 4);
      outcome = (tooFar || tooLong || wrap || !rangeRefused) ? 1 : 0;
    }
  };
  static cf::OVCfCallbackRegistration table[] = {
      {cf::OVCfCallbackType::FetchData, &Past::serve},
      {cf::OVCfCallbackType::None, nullptr},
  };
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, table), 0);
  // Reconnecting replaced the first connection.
  cf::OVCfCallbackInfo old;
  old.connectionKey = key;
  EXPECT_FALSE(cf::OVCloudFilter::transferData(old, nullptr, 0, 0));
  EXPECT_FALSE(cf::OVCloudFilter::hydrate(_root + "/small.bin", 0, 100, std::chrono::seconds(10)));
  EXPECT_EQ(outcome.load(), 0);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(_root + "/small.bin", info));
  EXPECT_TRUE(info.partial);
}

// The ranges the next callback delivers, in order.
std::vector<std::pair<uint64_t, uint64_t>> gDeliveries;

void deliverRanges(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters*) {
  const std::string content = patternOf(info->fileSize);
  for (const auto& [offset, length] : gDeliveries) {
    cf::OVCloudFilter::transferData(*info, content.data() + offset, offset, length);
  }
}

TEST_F(OVCloudFilterTest, OnlyRangesCoveringTheWholeFileCompleteIt) {
  static cf::OVCfCallbackRegistration table[] = {
      {cf::OVCfCallbackType::FetchData, &deliverRanges},
      {cf::OVCfCallbackType::None, nullptr},
  };
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, table), 0);
  struct Case {
    const char* label;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"back to front", {{500, 500}, {0, 500}}, true},
      {"overlapping", {{0, 600}, {400, 300}, {650, 350}}, true},
      {"twice over", {{0, 1000}, {0, 1000}}, true},
      {"a gap in the middle", {{0, 400}, {300, 300}, {700, 300}}, false},
      {"short of the end", {{0, 999}}, false},
      {"empty pieces only", {{0, 0}, {1000, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "ranges-" + std::to_string(&c - cases.data());
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo(name, 1000)));
    gDeliveries = c.ranges;
    const std::string path = _root + "/" + name;
    EXPECT_EQ(cf::OVCloudFilter::hydrate(path, 0, 1000, std::chrono::seconds(20)), c.complete);
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_EQ(info.partial, !c.complete);
    EXPECT_EQ(info.inSync, c.complete);
    EXPECT_EQ(hasData(path), c.complete);
    if (c.complete) {
      EXPECT_TRUE(readAll(path) == patternOf(1000));
    }
  }
}

TEST_F(OVCloudFilterTest, TimedOutHydrationRefusesLateData) {
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("slow.bin", 10)));
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gBlockingTable), 0);
  EXPECT_FALSE(
      cf::OVCloudFilter::hydrate(_root + "/slow.bin", 0, 10, std::chrono::milliseconds(200)));
  std::unique_lock<std::mutex> lock(gLog.mutex);
  gLog.release = true;
  gLog.changed.notify_all();
  ASSERT_TRUE(
      gLog.changed.wait_for(lock, std::chrono::seconds(20), [] { return gLog.lateTransferTried; }));
  EXPECT_FALSE(gLog.lateTransferAccepted);
}

TEST_F(OVCloudFilterTest, DehydrationNeedsExclusiveAccessAndNoLocalEdits) {
  const uint64_t size = 200000;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("f.bin", size)));
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  std::string path = _root + "/f.bin";
  ASSERT_TRUE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
  ASSERT_TRUE(hasData(path));

  {
    int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(cf::OVCloudFilter::dehydratePlaceholder(path));
    ::close(other);
  }
  EXPECT_TRUE(hasData(path));

  ASSERT_TRUE(cf::OVCloudFilter::dehydratePlaceholder(path));
  struct stat st = statOf(path);
  EXPECT_FALSE(hasData(path));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_EQ(info.fileSize, size);
  EXPECT_TRUE(info.partial);
  EXPECT_TRUE(info.inSync);
  EXPECT_EQ(info.pinState, cf::OVCfPinState::Unpinned);
  // Freed up once more, it keeps its size, and its content comes back whole.
  ASSERT_TRUE(cf::OVCloudFilter::dehydratePlaceholder(path));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_EQ(info.fileSize, size);

  // Hydrated again, then edited locally (same size): the edit must not be thrown away.
  ASSERT_TRUE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
  EXPECT_EQ(statOf(path).st_size, static_cast<off_t>(size));
  {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "local", 5, 10), 5);
    ::close(fd);
  }
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.inSync);
  EXPECT_FALSE(cf::OVCloudFilter::dehydratePlaceholder(path));
  EXPECT_EQ(readAll(path).substr(10, 5), "local");
}

// The layer keeps one extended attribute on a placeholder, its record with the
// attribute bits in it, through every change of its state: two would need a block of
// their own on the disk for every placeholder.
TEST_F(OVCloudFilterTest, APlaceholderCarriesOneAttributeOfTheLayerThroughout) {
  namespace pfs = ov::platform::fs;
  const auto ownAttributes = [](const std::string& path) {
    char list[1024];
    const ssize_t size = ::llistxattr(path.c_str(), list, sizeof list);
    std::vector<std::string> names;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(list + at)) + 1) {
      if (std::strncmp(list + at, "user.parvel.", 12) == 0) names.emplace_back(list + at);
    }
    return names;
  };
  const std::vector<std::string> one = {"user.parvel.cf"};
  const auto bitsOf = [](const std::string& path) {
    return pfs::OVNativeFile::attributes(pfs::OVNativePath::fromNative(path));
  };
  const uint32_t absent = pfs::kAttributeRecallOnDataAccess | pfs::kAttributeOffline;
  const uint64_t size = 100000;
  const std::string path = _root + "/f.bin";
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("f.bin", size)));
  EXPECT_EQ(ownAttributes(path), one);
  EXPECT_EQ(bitsOf(path), absent);

  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  ASSERT_TRUE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
  EXPECT_EQ(ownAttributes(path), one);
  EXPECT_EQ(bitsOf(path), pfs::kAttributeNormal);
  ASSERT_TRUE(cf::OVCloudFilter::setPinState(path, cf::OVCfPinState::Pinned));
  EXPECT_EQ(ownAttributes(path), one);

  ASSERT_TRUE(cf::OVCloudFilter::dehydratePlaceholder(path));
  EXPECT_EQ(ownAttributes(path), one);
  EXPECT_EQ(bitsOf(path), absent);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.partial);
  EXPECT_TRUE(info.inSync);

  // A file made a placeholder takes the bits it had along into its record.
  const std::string hidden = _root + "/hidden.txt";
  { std::ofstream(hidden) << "mine"; }
  ASSERT_TRUE(pfs::OVNativeFile::setAttributes(pfs::OVNativePath::fromNative(hidden),
                                               pfs::kAttributeHidden));
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(hidden, {7}, true));
  EXPECT_EQ(ownAttributes(hidden), one);
  EXPECT_EQ(bitsOf(hidden), pfs::kAttributeHidden);
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(hidden, info));
  EXPECT_TRUE(info.inSync);
}

TEST_F(OVCloudFilterTest, ConversionKeepsContentAndRefusesLinks) {
  std::string file = _root + "/plain.txt";
  { std::ofstream(file) << "hello"; }
  std::vector<uint8_t> id(16, 0xAB);
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(file, id, true));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(file, info));
  EXPECT_TRUE(info.inSync);
  EXPECT_FALSE(info.partial);
  EXPECT_EQ(info.fileIdentity, id);
  EXPECT_EQ(readAll(file), "hello");

  ASSERT_EQ(::symlink(file.c_str(), (_root + "/link").c_str()), 0);
  EXPECT_FALSE(cf::OVCloudFilter::convertToPlaceholder(_root + "/link", id, true));
  EXPECT_FALSE(cf::OVCloudFilter::getPlaceholderInfo(_root + "/link", info));

  std::string outside = _outer + "/outside.txt";
  { std::ofstream(outside) << "x"; }
  EXPECT_FALSE(cf::OVCloudFilter::convertToPlaceholder(outside, id, true));
  EXPECT_FALSE(cf::OVCloudFilter::getPlaceholderInfo(outside, info));

  EXPECT_TRUE(cf::OVCloudFilter::setPinState(file, cf::OVCfPinState::Pinned));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(file, info));
  EXPECT_EQ(info.pinState, cf::OVCfPinState::Pinned);
  EXPECT_FALSE(cf::OVCloudFilter::setPinState(outside, cf::OVCfPinState::Pinned));
}

// Waits until a change made now can no longer be taken for the layer's own last write,
// whose stamp reaches a little past the moment it was written.
void waitPastStampWindow() { ov::test::waitPastCoarseClock(); }

TEST_F(OVCloudFilterTest, AFileWithAnotherNameElsewhereIsNotFreedUp) {
  // The other name may lie outside the sync root, where nothing could bring the
  // content back.
  const std::string file = _root + "/linked.txt";
  const std::string other = _outer + "/copy.txt";
  { std::ofstream(file) << "only copy"; }
  ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
  waitPastStampWindow();
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(file, {7, 7}, true));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(file, info));
  ASSERT_TRUE(info.inSync);
  EXPECT_FALSE(cf::OVCloudFilter::dehydratePlaceholder(file));
  EXPECT_EQ(readAll(other), "only copy");
  EXPECT_EQ(readAll(file), "only copy");
  // With its other name gone it is freed up as any other file.
  ASSERT_EQ(::unlink(other.c_str()), 0);
  waitPastStampWindow();
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(file, {7, 7}, true));
  EXPECT_TRUE(cf::OVCloudFilter::dehydratePlaceholder(file));
  EXPECT_FALSE(hasData(file));
}

TEST_F(OVCloudFilterTest, HydrationLeavesLocallyChangedPlaceholdersAlone) {
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  struct Case {
    const char* label;
    std::function<void(int fd)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"written into", [](int fd) { ASSERT_EQ(::pwrite(fd, "local", 5, 0), 5); },
       std::string("local")},
      {"cut to nothing", [](int fd) { ASSERT_EQ(::ftruncate(fd, 0), 0); }, std::string()},
      {"written into, its time set back",
       [](int fd) {
         struct stat before {};
         ASSERT_EQ(::fstat(fd, &before), 0);
         ASSERT_EQ(::pwrite(fd, "local", 5, 0), 5);
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
       },
       std::string("local")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("changed-") + std::to_string(&c - cases.data());
    const std::string path = _root + "/" + name;
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo(name, 4096)));
    waitPastStampWindow();
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    c.change(fd);
    ::close(fd);
    EXPECT_FALSE(cf::OVCloudFilter::hydrate(path, 0, 4096, std::chrono::seconds(20)));
    EXPECT_EQ(readAll(path), c.expected);
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_FALSE(info.inSync);
    EXPECT_TRUE(info.partial);
  }
  std::lock_guard<std::mutex> lock(gLog.mutex);
  EXPECT_EQ(gLog.calls, 0);
}

TEST_F(OVCloudFilterTest, APlaceholderRenamedOrGivenOtherAttributesIsStillFetched) {
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  struct Case {
    const char* label;
    // Changes the placeholder at `path`; returns where it is afterwards.
    std::function<std::string(const std::string& path)> change;
  };
  const std::vector<Case> cases = {
      {"renamed",
       [](const std::string& p) {
         EXPECT_EQ(::rename(p.c_str(), (p + ".renamed").c_str()), 0);
         return p + ".renamed";
       }},
      {"mode changed",
       [](const std::string& p) {
         EXPECT_EQ(::chmod(p.c_str(), 0600), 0);
         return p;
       }},
      {"attribute added",
       [](const std::string& p) {
         EXPECT_EQ(::setxattr(p.c_str(), "user.tag", "blue", 4, 0), 0);
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "kept-" + std::to_string(&c - cases.data());
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo(name, 4096)));
    waitPastStampWindow();
    const std::string path = c.change(_root + "/" + name);
    EXPECT_TRUE(cf::OVCloudFilter::hydrate(path, 0, 4096, std::chrono::seconds(20)));
    EXPECT_TRUE(readAll(path) == patternOf(4096));
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_FALSE(info.partial);
    EXPECT_TRUE(info.inSync);
  }
}

TEST_F(OVCloudFilterTest, AnEditThatRestoresSizeAndTimeIsStillAnEdit) {
  const uint64_t size = 100000;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("f.bin", size)));
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  std::string path = _root + "/f.bin";
  ASSERT_TRUE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  ASSERT_TRUE(info.inSync);

  // What cp -p, rsync -t or touch -r leave: new bytes, the old size and modified time.
  waitPastStampWindow();
  struct stat before = statOf(path);
  {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "edit", 4, 0), 4);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  struct stat after = statOf(path);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.inSync);
  EXPECT_FALSE(cf::OVCloudFilter::dehydratePlaceholder(path));
  EXPECT_EQ(readAll(path).substr(0, 4), "edit");
  EXPECT_TRUE(hasData(path));
}

// Serves half the file on its first call and stops; serves all of it afterwards.
void serveHalfOnce(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters*) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    first = gLog.calls++ == 0;
  }
  std::vector<char> data(info->fileSize, 'h');
  uint64_t end = first ? info->fileSize / 2 : info->fileSize;
  cf::OVCloudFilter::transferData(*info, data.data(), 0, end);
}

// Counts its calls and waits to be released before it serves the pattern.
void serveWhenReleased(const cf::OVCfCallbackInfo* info,
                       const cf::OVCfCallbackParameters* parameters) {
  {
    std::unique_lock<std::mutex> lock(gLog.mutex);
    gLog.calls += 1;
    gLog.changed.notify_all();
    gLog.changed.wait_for(lock, std::chrono::seconds(20), [] { return gLog.release; });
    gLog.calls -= 1;  // servePattern counts it again
  }
  servePattern(info, parameters);
}

TEST_F(OVCloudFilterTest, RetriedAndOverlappingHydrationsKeepTheServerTime) {
  static cf::OVCfCallbackRegistration halfTable[] = {
      {cf::OVCfCallbackType::FetchData, &serveHalfOnce},
      {cf::OVCfCallbackType::None, nullptr},
  };
  const uint64_t size = 8192;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("retry.bin", size)));
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, halfTable), 0);
  std::string path = _root + "/retry.bin";
  EXPECT_FALSE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
  // The failed attempt leaves the placeholder as it was.
  EXPECT_FALSE(hasData(path));
  EXPECT_EQ(statOf(path).st_mtim.tv_sec, 1700000000);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.partial);
  ASSERT_TRUE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
  EXPECT_EQ(readAll(path), std::string(size, 'h'));
  EXPECT_EQ(statOf(path).st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(statOf(path).st_mtim.tv_nsec, 0);
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.inSync);

  // Eight openers at once share one transfer.
  static cf::OVCfCallbackRegistration heldTable[] = {
      {cf::OVCfCallbackType::FetchData, &serveWhenReleased},
      {cf::OVCfCallbackType::None, nullptr},
  };
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.calls = 0;
  }
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, heldTable), 0);
  const uint64_t big = 3 << 20;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("shared.bin", big)));
  std::string shared = _root + "/shared.bin";
  std::vector<std::thread> openers;
  std::atomic<int> hydrated{0};
  for (int i = 0; i < 8; ++i) {
    openers.emplace_back([&] {
      if (cf::OVCloudFilter::hydrate(shared, 0, big, std::chrono::seconds(20))) ++hydrated;
    });
  }
  {
    std::unique_lock<std::mutex> lock(gLog.mutex);
    ASSERT_TRUE(
        gLog.changed.wait_for(lock, std::chrono::seconds(20), [] { return gLog.calls == 1; }));
    gLog.release = true;
    gLog.changed.notify_all();
  }
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(hydrated.load(), 8);
  EXPECT_EQ(statOf(shared).st_mtim.tv_sec, 1700000000);
  std::lock_guard<std::mutex> lock(gLog.mutex);
  EXPECT_EQ(gLog.calls, 1);
  EXPECT_EQ(gLog.chunks.size(), 3u);
}

TEST_F(OVCloudFilterTest, DisconnectingFailsTheRunningTransfersAtOnce) {
  static cf::OVCfCallbackRegistration heldTable[] = {
      {cf::OVCfCallbackType::FetchData, &serveWhenReleased},
      {cf::OVCfCallbackType::None, nullptr},
  };
  const uint64_t size = 4096;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("held.bin", size)));
  const cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(_root, heldTable);
  ASSERT_NE(key, 0);
  const std::string path = _root + "/held.bin";
  std::future<bool> opener = std::async(std::launch::async, [&] {
    return cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(60));
  });
  {
    std::unique_lock<std::mutex> lock(gLog.mutex);
    ASSERT_TRUE(
        gLog.changed.wait_for(lock, std::chrono::seconds(20), [] { return gLog.calls == 1; }));
  }
  ASSERT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(key));
  // The callback is still held: only the disconnect can have answered the opener.
  const bool answered = opener.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.release = true;
    gLog.changed.notify_all();
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(opener.get());
  {
    std::unique_lock<std::mutex> lock(gLog.mutex);
    ASSERT_TRUE(gLog.changed.wait_for(lock, std::chrono::seconds(20),
                                      [] { return !gLog.accepted.empty(); }));
    EXPECT_FALSE(gLog.accepted.front());
  }
  EXPECT_FALSE(hasData(path));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.partial);
}

TEST_F(OVCloudFilterTest, NamesTheCallbackCannotTellApartAreNotFetched) {
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  ASSERT_EQ(::mkdir((_root + "/x").c_str(), 0755), 0);
  // A placeholder renamed by a program to a name the callback would read as another
  // path ("x\\y.bin" as the file y.bin in x), or cannot read at all.
  const std::vector<std::string> names = {"x\\y.bin", "x/a\\b.bin", "bad\xff.bin",
                                          std::string("x/\xc0\xaf.bin")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = _root + "/" + name;
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("renamed.bin", 64)));
    ASSERT_EQ(::rename((_root + "/renamed.bin").c_str(), path.c_str()), 0);
    EXPECT_FALSE(cf::OVCloudFilter::hydrate(path, 0, 64, std::chrono::seconds(20)));
    EXPECT_FALSE(hasData(path));
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_TRUE(info.partial);
  }
  std::lock_guard<std::mutex> lock(gLog.mutex);
  EXPECT_EQ(gLog.calls, 0);
}

TEST_F(OVCloudFilterTest, TheCallbackIsGivenThePathUnderTheRootAsTheRootWasNamed) {
  // The sync core cuts the root's own text off the path it is given.
  ASSERT_EQ(::symlink(_outer.c_str(), (_outer + "/via").c_str()), 0);
  const std::vector<std::string> roots = {_outer + "/via/root", _outer + "/via/root/", _root + "/"};
  for (const std::string& named : roots) {
    SCOPED_TRACE(named);
    const std::string name = "named-" + std::to_string(&named - roots.data()) + ".bin";
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo(name, 10)));
    ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(named, gPatternTable), 0);
    ASSERT_TRUE(cf::OVCloudFilter::hydrate(_root + "/" + name, 0, 10, std::chrono::seconds(20)));
    std::string base = named;
    if (base.back() == '/') base.pop_back();
    std::u16string expected;
    for (char c : base + "/" + name) expected.push_back(c == '/' ? u'\\' : char16_t(c));
    std::lock_guard<std::mutex> lock(gLog.mutex);
    EXPECT_TRUE(gLog.path == expected);
  }
}

// Serves the whole pattern; on its first call it then waits to be released before it
// returns, as the sync core does while it records the file's hash.
void serveThenHoldOnce(const cf::OVCfCallbackInfo* info,
                       const cf::OVCfCallbackParameters* parameters) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    first = gLog.calls == 0;
  }
  servePattern(info, parameters);
  if (!first) return;
  std::unique_lock<std::mutex> lock(gLog.mutex);
  gLog.changed.notify_all();
  gLog.changed.wait_for(lock, std::chrono::seconds(20), [] { return gLog.release; });
}

TEST_F(OVCloudFilterTest, AnOpenerAfterAFreeUpFetchesAgainWhileTheLastCallbackWindsUp) {
  static cf::OVCfCallbackRegistration table[] = {
      {cf::OVCfCallbackType::FetchData, &serveThenHoldOnce},
      {cf::OVCfCallbackType::None, nullptr},
  };
  const uint64_t size = 4096;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("again.bin", size)));
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, table), 0);
  const std::string path = _root + "/again.bin";
  std::future<bool> first = std::async(std::launch::async, [&] {
    return cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20));
  });
  {
    std::unique_lock<std::mutex> lock(gLog.mutex);
    ASSERT_TRUE(gLog.changed.wait_for(lock, std::chrono::seconds(20),
                                      [] { return gLog.accepted.size() == 1; }));
  }
  // The content is complete, its callback not yet back: the file is freed up again.
  ASSERT_TRUE(cf::OVCloudFilter::dehydratePlaceholder(path));
  std::future<bool> second = std::async(std::launch::async, [&] {
    return cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20));
  });
  // Either it fetches on its own, or it waits with the first opener.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (second.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
         cf::OVCloudFilter::waitingOpeners(path) != 2 &&
         std::chrono::steady_clock::now() < deadline) {
  }
  {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.release = true;
    gLog.changed.notify_all();
  }
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(readAll(path) == patternOf(size));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.partial);
}

TEST_F(OVCloudFilterTest, AWaitWithoutAPracticalLimitWaitsForTheTransfer) {
  static cf::OVCfCallbackRegistration heldTable[] = {
      {cf::OVCfCallbackType::FetchData, &serveWhenReleased},
      {cf::OVCfCallbackType::None, nullptr},
  };
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, heldTable), 0);
  const std::vector<std::chrono::milliseconds> waits = {
      std::chrono::milliseconds::max(), std::chrono::milliseconds(INT64_MAX / 1000)};
  for (const auto& wait : waits) {
    SCOPED_TRACE(wait.count());
    const std::string path = _root + "/long-" + std::to_string(&wait - waits.data());
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root,
                                                     fileInfo(path.substr(_root.size() + 1), 100)));
    {
      std::lock_guard<std::mutex> lock(gLog.mutex);
      gLog.release = false;
      gLog.calls = 0;
    }
    std::future<bool> opener = std::async(
        std::launch::async, [&] { return cf::OVCloudFilter::hydrate(path, 0, 100, wait); });
    // The opener is still waiting once the callback holds the transfer.
    EXPECT_TRUE(ov::test::waitUntil([&] { return cf::OVCloudFilter::waitingOpeners(path) == 1; },
                                    std::chrono::seconds(20)));
    {
      std::lock_guard<std::mutex> lock(gLog.mutex);
      gLog.release = true;
      gLog.changed.notify_all();
    }
    EXPECT_TRUE(opener.get());
    EXPECT_TRUE(readAll(path) == patternOf(100));
  }
}

TEST_F(OVCloudFilterTest, TheCallbackIsAskedForTheRangeWithinTheFile) {
  const uint64_t size = 5000;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("r.bin", size)));
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("s.bin", size)));
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable), 0);
  ASSERT_TRUE(
      cf::OVCloudFilter::hydrate(_root + "/r.bin", 0, UINT64_MAX, std::chrono::seconds(20)));
  ASSERT_TRUE(
      cf::OVCloudFilter::hydrate(_root + "/s.bin", 1000, UINT64_MAX, std::chrono::seconds(20)));
  std::lock_guard<std::mutex> lock(gLog.mutex);
  EXPECT_EQ(gLog.required, (std::vector<std::pair<uint64_t, uint64_t>>{{0, size}, {1000, 4000}}));
}

constexpr const char* kLeaseChildRoot = "PARVEL_LEASE_CHILD_ROOT";

// Runs only as the child of OpenersDuringDehydrationDoNotEndTheProcess: frees up a file
// again and again while another thread keeps opening it.
TEST(OVCloudFilterChild, DehydratesWhileAnotherThreadOpens) {
  const char* root = std::getenv(kLeaseChildRoot);
  if (root == nullptr) GTEST_SKIP() << "only run by the dehydration test";
  cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(root, gPatternTable), 0);
  // refused at once while the opener holds the file: the run is about the signal a
  // broken lease sends, not about waiting for the opener
  cf::OVCloudFilter::setFreeUpPatience(std::chrono::milliseconds(0));
  const std::string path = std::string(root) + "/busy.bin";
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    while (!stop) {
      int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    cf::OVCloudFilter::hydrate(path, 0, 4096, std::chrono::seconds(20));
    cf::OVCloudFilter::dehydratePlaceholder(path);
  }
  stop = true;
  opener.join();
}

// The child's own report must stay out of this process's output: a child test that
// skips would print the marker by which ctest counts the parent as skipped, whatever the
// parent's result. The report goes to a file and is checked here instead.
void expectChildRanOneTestOnly(const std::string& reportPath) {
  std::string report = ov::test::readAll(reportPath);
  const bool skipped = report.find("[  SKIPPED ]") != std::string::npos;
  for (size_t at = report.find("[  SKIPPED ]"); at != std::string::npos;
       at = report.find("[  SKIPPED ]", at)) {
    report.replace(at, 12, "[ (skipped) ]");
  }
  EXPECT_FALSE(skipped) << "the child ran a test that skips:\n" << report;
  EXPECT_NE(report.find("[  PASSED  ] 1 test."), std::string::npos) << report;
}

TEST_F(OVCloudFilterTest, OpenersDuringDehydrationDoNotEndTheProcess) {
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("busy.bin", 4096)));
  const std::string report = _outer + "/child-report.txt";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(kLeaseChildRoot, _root.c_str(), 1);
    const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
    ::execl("/proc/self/exe", "runtime_tests",
            "--gtest_filter=OVCloudFilterChild.DehydratesWhileAnotherThreadOpens",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  expectChildRanOneTestOnly(report);
}

constexpr const char* kStuckChildRoot = "PARVEL_STUCK_CHILD_ROOT";

// Runs only as the child of AProcessEndsWhileACallbackNeverReturns: its one callback
// never returns, and the process ends after the opener has given up.
TEST(OVCloudFilterChild, EndsWhileACallbackHangs) {
  const char* root = std::getenv(kStuckChildRoot);
  if (root == nullptr) GTEST_SKIP() << "only run by the hanging-callback test";
  struct Stuck {
    static void serve(const cf::OVCfCallbackInfo*, const cf::OVCfCallbackParameters*) {
      for (;;) ::pause();
    }
  };
  static cf::OVCfCallbackRegistration table[] = {
      {cf::OVCfCallbackType::FetchData, &Stuck::serve},
      {cf::OVCfCallbackType::None, nullptr},
  };
  cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(root, table), 0);
  EXPECT_FALSE(cf::OVCloudFilter::hydrate(std::string(root) + "/stuck.bin", 0, 10,
                                          std::chrono::milliseconds(100)));
}

TEST_F(OVCloudFilterTest, AProcessEndsWhileACallbackNeverReturns) {
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("stuck.bin", 10)));
  const ov::test::TestChildResult child = ov::test::runTestChild(
      "OVCloudFilterChild.EndsWhile*", kStuckChildRoot, _root, std::chrono::seconds(30));
  ASSERT_TRUE(child.started);
  EXPECT_TRUE(child.ended) << "the process did not end";
  EXPECT_TRUE(child.exitedWith(0));
  // The transfer that timed out left the placeholder as it was.
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(_root + "/stuck.bin", info));
  EXPECT_TRUE(info.partial);
}

// What a test does to the file between two chunks of a transfer.
std::function<void()> gBetweenChunks;
std::atomic<bool> gStopAfterChange{false};

// Serves the pattern in three chunks of 1000 bytes and calls gBetweenChunks after the
// first one; with gStopAfterChange it returns there, short of the end.
void serveWithChangeBetween(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters*) {
  const uint64_t chunk = 1000;
  std::vector<char> buffer(chunk);
  for (uint64_t offset = 0; offset < info->fileSize; offset += chunk) {
    const uint64_t length = std::min(chunk, info->fileSize - offset);
    for (uint64_t i = 0; i < length; ++i) buffer[i] = patternByte(offset + i);
    const bool ok = cf::OVCloudFilter::transferData(*info, buffer.data(), offset, length);
    {
      std::lock_guard<std::mutex> lock(gLog.mutex);
      gLog.chunks.emplace_back(offset, length);
      gLog.accepted.push_back(ok);
    }
    if (!ok) return;
    if (offset == 0) {
      gBetweenChunks();
      if (gStopAfterChange) return;
    }
  }
}

// The fetched bytes never reach the placeholder itself, so what a change leaves there
// is the user's alone.
TEST_F(OVCloudFilterTest, ChangesMadeWhileAFileHydratesAreKeptAndNeverMarkedInSync) {
  static cf::OVCfCallbackRegistration table[] = {
      {cf::OVCfCallbackType::FetchData, &serveWithChangeBetween},
      {cf::OVCfCallbackType::None, nullptr},
  };
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, table), 0);
  const uint64_t size = 3000;
  const std::string local = "local";
  struct Case {
    const char* label;
    std::function<void(const std::string& path)> change;
    bool stopAfterChange;
    // What the file holds afterwards, given the server's bytes.
    std::function<std::string()> expected;
  };
  const std::vector<Case> cases = {
      {"cut to nothing and touched",
       [](const std::string& p) {
         ASSERT_EQ(::truncate(p.c_str(), 0), 0);
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0);
       },
       false, [] { return std::string(); }},
      {"cut and grown back to its size",
       [](const std::string& p) {
         ASSERT_EQ(::truncate(p.c_str(), 0), 0);
         ASSERT_EQ(::truncate(p.c_str(), 3000), 0);
       },
       false, [] { return std::string(3000, '\0'); }},
      {"written over what had arrived",
       [&](const std::string& p) {
         int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, local.data(), local.size(), 0), 5);
         ::close(fd);
       },
       false, [&] { return local; }},
      {"written into, then the transfer stops short",
       [&](const std::string& p) {
         int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, local.data(), local.size(), 2000), 5);
         ::close(fd);
       },
       true, [&] { return std::string(2000, '\0') + local; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("moving-") + std::to_string(&c - cases.data());
    const std::string path = _root + "/" + name;
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo(name, size)));
    gStopAfterChange = c.stopAfterChange;
    gBetweenChunks = [&] {
      // Past the coarse clock's tick of the last chunk, as any later program would be.
      waitPastStampWindow();
      c.change(path);
    };
    EXPECT_FALSE(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)));
    const std::string content = readAll(path);
    EXPECT_TRUE(content == c.expected()) << "holds " << content.size() << " other bytes";
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_FALSE(info.inSync);
  }

  // A rename or an unlink is no change of the content: the transfer goes on.
  const std::string moved = _root + "/moved.bin";
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo("moving.bin", size)));
  gStopAfterChange = false;
  gBetweenChunks = [&] { ASSERT_EQ(::rename((_root + "/moving.bin").c_str(), moved.c_str()), 0); };
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(_root + "/moving.bin", 0, size, std::chrono::seconds(20)));
  EXPECT_TRUE(readAll(moved) == patternOf(size));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(moved, info));
  EXPECT_TRUE(info.inSync);
  gBetweenChunks = nullptr;
}

}  // namespace

namespace {

// The state byte of the record of `path` (OVCfEntryRecord.h), -1 without one; and a
// record state set as a process cut off in the middle of a fetch leaves it.
int recordState(const std::string& path) {
  char record[512];
  const ssize_t n = ::lgetxattr(path.c_str(), "user.parvel.cf", record, sizeof record);
  return n >= 2 ? static_cast<unsigned char>(record[1]) : -1;
}
void setRecordState(const std::string& path, int state) {
  char record[512];
  const ssize_t n = ::lgetxattr(path.c_str(), "user.parvel.cf", record, sizeof record);
  ASSERT_GE(n, 2);
  record[1] = static_cast<char>(state);
  ASSERT_EQ(::lsetxattr(path.c_str(), "user.parvel.cf", record, static_cast<size_t>(n), 0), 0);
}
constexpr int kInSync = 2, kPartial = 4, kFetching = 8;

int modeOf(const std::string& path) { return static_cast<int>(statOf(path).st_mode & 07777); }

// Until every byte is there, the file at the placeholder's name stays the empty
// placeholder, whoever reads it; then the fetched file takes its place with its mode,
// attributes and identity. A fetch that stops short leaves it as it was, unmarked.
TEST_F(OVCloudFilterTest, TheNameHoldsNoPartOfAFetchAndTheWholeFileTakesItsPlace) {
  static cf::OVCfCallbackRegistration table[] = {
      {cf::OVCfCallbackType::FetchData, &serveWithChangeBetween},
      {cf::OVCfCallbackType::None, nullptr},
  };
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(_root, table), 0);
  const uint64_t size = 3000;
  const std::string path = _root + "/whole.bin";
  cf::OVCfPlaceholderCreateInfo made = fileInfo("whole.bin", size);
  made.flags |= cf::OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, made));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(::lsetxattr(path.c_str(), "user.note", "kept", 4, 0), 0);
  std::string during;
  int stateDuring = -1;
  for (const bool stopShort : {true, false}) {
    SCOPED_TRACE(stopShort ? "stopped short" : "complete");
    gStopAfterChange = stopShort;
    gBetweenChunks = [&] {
      during = readAll(path);
      stateDuring = recordState(path);
    };
    EXPECT_EQ(cf::OVCloudFilter::hydrate(path, 0, size, std::chrono::seconds(20)), !stopShort);
    EXPECT_EQ(during, "") << "the name held " << during.size() << " bytes during the fetch";
    EXPECT_EQ(stateDuring & (kFetching | kPartial), kFetching | kPartial);
  }
  gBetweenChunks = nullptr;
  EXPECT_TRUE(readAll(path) == patternOf(size));
  EXPECT_EQ(modeOf(path), 0640);
  char note[8] = {};
  EXPECT_EQ(::lgetxattr(path.c_str(), "user.note", note, sizeof note), 4);
  EXPECT_EQ(std::string(note), "kept");
  EXPECT_EQ(statOf(path).st_mtim.tv_sec, 1700000000);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.inSync);
  EXPECT_FALSE(info.partial);
  EXPECT_EQ(info.fileIdentity, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Between a fetch cut off with its process and the next connection, the file is marked
// as being fetched; connecting clears the mark, and a part that a fetch wrote into the
// file itself goes: the file is online-only and unchanged, as before the fetch.
TEST_F(OVCloudFilterTest, AConnectionClearsTheMarksOfFetchesCutOffWithTheirProcess) {
  cf::OVCfPlaceholderCreateInfo made = fileInfo("cut.bin", 5000);
  made.flags |= cf::OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, made));
  made.relativeFileName = "in-place.bin";
  ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, made));
  const std::string cut = _root + "/cut.bin";
  const std::string inPlace = _root + "/in-place.bin";
  setRecordState(cut, 1 | kInSync | kPartial | kFetching);
  setRecordState(inPlace, 1 | kInSync | kPartial | kFetching);
  // A fetch of an older version gave the file its size and wrote a part into it.
  {
    const int fd = ::open(inPlace.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5000), 0);
    ASSERT_EQ(::pwrite(fd, "part", 4, 0), 4);
    ::close(fd);
  }
  const cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(key, 0);
  for (const std::string& path : {cut, inPlace}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(recordState(path) & (kFetching | kPartial), kPartial);
    EXPECT_EQ(statOf(path).st_size, 0);
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_TRUE(info.partial);
    EXPECT_EQ(info.fileSize, 5000u);
  }
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(cut, info));
  EXPECT_TRUE(info.inSync);
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(inPlace, 0, 5000, std::chrono::seconds(20)));
  EXPECT_TRUE(readAll(inPlace) == patternOf(5000));
  EXPECT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(key));
}

// While no connection serves the root its online-only files are unreadable (mode 0),
// their modes kept in their records; the next connection gives each its mode back and
// its in-sync stamp, and a mode the user set meanwhile stays. Files whose content is on
// the disk keep their modes throughout.
TEST_F(OVCloudFilterTest, OnlineOnlyFilesAreHeldUnreadableWhileNoConnectionServesTheRoot) {
  const cf::OVCfConnectionKey first = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(first, 0);
  ASSERT_EQ(::mkdir((_root + "/sub").c_str(), 0755), 0);
  const std::vector<std::string> names = {"a.txt", "sub/b.txt", "here.txt", "chosen.txt"};
  for (const std::string& name : names) {
    const std::string base = name.find('/') == std::string::npos ? _root : _root + "/sub";
    cf::OVCfPlaceholderCreateInfo made = fileInfo(name.substr(name.rfind('/') + 1), 2000);
    made.flags |= cf::OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, base, made)) << name;
  }
  ASSERT_EQ(::chmod((_root + "/a.txt").c_str(), 0640), 0);
  ASSERT_TRUE(cf::OVCloudFilter::hydrate(_root + "/here.txt", 0, 2000, std::chrono::seconds(20)));
  std::map<std::string, int> modes;
  for (const std::string& name : names) modes[name] = modeOf(_root + "/" + name);
  ASSERT_EQ(modes["a.txt"], 0640);
  // The user's chmod above is a change of its own: whether it fell inside the stamp's
  // window of the creation depends on the machine's speed, so a.txt is compared with
  // what it was before the hold rather than with a fixed answer.
  std::map<std::string, bool> inSyncBefore;
  for (const std::string& name : names) {
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(_root + "/" + name, info)) << name;
    inSyncBefore[name] = info.inSync;
    if (name != "a.txt") {
      EXPECT_TRUE(info.inSync) << name;
    }
  }

  ASSERT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(first));
  EXPECT_EQ(modeOf(_root + "/a.txt"), 0);
  EXPECT_EQ(modeOf(_root + "/sub/b.txt"), 0);
  EXPECT_EQ(modeOf(_root + "/chosen.txt"), 0);
  EXPECT_EQ(modeOf(_root + "/here.txt"), modes["here.txt"]);
  EXPECT_TRUE(readAll(_root + "/here.txt") == patternOf(2000));
  // The user's own choice while nothing serves the folder.
  ASSERT_EQ(::chmod((_root + "/chosen.txt").c_str(), 0604), 0);

  const cf::OVCfConnectionKey second = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(second, 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = _root + "/" + name;
    EXPECT_EQ(modeOf(path), name == "chosen.txt" ? 0604 : modes[name]);
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_EQ(info.partial, name != "here.txt");
    EXPECT_EQ(info.fileSize, 2000u);
    // The hold and its end are the layer's own: the file is as in sync as before.
    if (name != "chosen.txt") {
      EXPECT_EQ(info.inSync, inSyncBefore[name]);
    }
  }
  // A second connection of a served root holds nothing back.
  const cf::OVCfConnectionKey third = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(third, 0);
  EXPECT_FALSE(cf::OVCloudFilter::disconnectSyncRoot(second));
  EXPECT_EQ(modeOf(_root + "/sub/b.txt"), modes["sub/b.txt"]);
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(_root + "/sub/b.txt", 0, 2000, std::chrono::seconds(20)));
  EXPECT_TRUE(readAll(_root + "/sub/b.txt") == patternOf(2000));
  EXPECT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(third));
}

constexpr const char* kOwnerChildRoot = "PARVEL_OWNER_CHILD_ROOT";
constexpr uid_t kNobody = 65534;

// Runs only as the child of AnOwnerWhoIsNotRootHoldsBackAndGivesBack: the program of a
// user who is not root, whom the modes bind as well, and who owns the folder.
TEST(OVCloudFilterChild, HoldsBackAndGivesBackAsTheOwner) {
  const char* root = std::getenv(kOwnerChildRoot);
  if (root == nullptr) GTEST_SKIP() << "only run by the owner's hold test";
  ASSERT_EQ(::setgroups(0, nullptr), 0);
  ASSERT_EQ(::setresgid(kNobody, kNobody, kNobody), 0);
  ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
  cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
  const std::string path = std::string(root) + "/mine.txt";
  // Held by the last run: unreadable to its owner too, the record as well.
  ASSERT_EQ(modeOf(path), 0);
  EXPECT_LT(::open(path.c_str(), O_RDONLY), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(root, gPatternTable);
    ASSERT_NE(key, 0);
    EXPECT_EQ(modeOf(path), 0640);
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_TRUE(info.partial);
    EXPECT_TRUE(info.inSync);
    EXPECT_EQ(info.fileSize, 2000u);
    ASSERT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(key));
    EXPECT_EQ(modeOf(path), 0);
    errno = 0;
    EXPECT_LT(::open(path.c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, EACCES);
  }
  ASSERT_NE(cf::OVCloudFilter::connectSyncRoot(root, gPatternTable), 0);
  EXPECT_TRUE(cf::OVCloudFilter::hydrate(path, 0, 2000, std::chrono::seconds(20)));
  EXPECT_TRUE(readAll(path) == patternOf(2000));
  EXPECT_EQ(modeOf(path), 0640);
}

// The hold and its end work for a program the modes bind (these tests run as root): the
// layer lends its owner the read bit for the moment of reading the record.
TEST_F(OVCloudFilterTest, AnOwnerWhoIsNotRootHoldsBackAndGivesBack) {
  for (stdfs::path folder = _outer; folder != folder.parent_path(); folder = folder.parent_path()) {
    if (folder == "/tmp" || folder.string().size() < 5) break;
    ::chmod(folder.c_str(), 0755);
  }
  ASSERT_EQ(::chown(_root.c_str(), kNobody, kNobody), 0);
  // Made as its owner, with its mode: a chown or chmod afterwards would move its change
  // time past the stamp, and the file would no longer read as in sync.
  cf::OVCfPlaceholderCreateInfo made = fileInfo("mine.txt", 2000);
  made.flags |= cf::OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  const mode_t mask = ::umask(027);
  ::setfsgid(kNobody);
  ::setfsuid(kNobody);
  const bool created = cf::OVCloudFilter::createPlaceholder(_root, _root, made);
  ::setfsuid(0);
  ::setfsgid(0);
  ::umask(mask);
  ASSERT_TRUE(created);
  const std::string path = _root + "/mine.txt";
  ASSERT_EQ(modeOf(path), 0640);
  struct stat owned {};
  ASSERT_EQ(::stat(path.c_str(), &owned), 0);
  ASSERT_EQ(owned.st_uid, kNobody);
  const cf::OVCfConnectionKey key = cf::OVCloudFilter::connectSyncRoot(_root, gPatternTable);
  ASSERT_NE(key, 0);
  ASSERT_TRUE(cf::OVCloudFilter::disconnectSyncRoot(key));
  ASSERT_EQ(modeOf(path), 0);
  const ov::test::TestChildResult child =
      ov::test::runTestChild("OVCloudFilterChild.HoldsBackAndGivesBack*", kOwnerChildRoot, _root,
                             std::chrono::seconds(60));
  ASSERT_TRUE(child.started);
  EXPECT_TRUE(child.exitedWith(0));
}

}  // namespace

namespace {

int64_t nsOf(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

// Marks `path` in sync for the file as `st` saw it.
bool markAsSeen(const std::string& path, const struct stat& st) {
  return cf::OVCloudFilter::markInSync(path, static_cast<uint64_t>(st.st_size), nsOf(st.st_mtim),
                                       nsOf(st.st_ctim));
}

}  // namespace

// A file made here becomes a placeholder that is not in sync until the server holds its
// bytes: nothing frees it up before, and the mark is given only for the bytes that went
// up (a file changed since, or open for writing, keeps its local change). Once marked it
// is freed up like a fetched one; every refusal says why.
TEST_F(OVCloudFilterTest, AFileMadeHereIsFreedUpOnlyOnceMarkedInSyncForItsOwnBytes) {
  const std::string path = _root + "/made.txt";
  { std::ofstream(path) << "made here"; }
  waitPastStampWindow();
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(path, {9, 9}, false));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.inSync);
  EXPECT_EQ(cf::OVCloudFilter::freeUpPlaceholder(path), cf::OVCfFreeUp::NotInSync);

  // The bytes that went up, then an edit before the mark: the edit is kept.
  struct stat uploaded = statOf(path);
  waitPastStampWindow();
  { std::ofstream(path, std::ios::app) << " and edited"; }
  EXPECT_FALSE(markAsSeen(path, uploaded));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.inSync);

  // Open for writing: no mark, whatever the stamp.
  uploaded = statOf(path);
  {
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(markAsSeen(path, uploaded));
    EXPECT_EQ(cf::OVCloudFilter::freeUpPlaceholder(path), cf::OVCfFreeUp::InUse);
    ::close(writer);
  }
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.inSync);

  // The bytes the server holds: in sync, and freed up with its size kept.
  ASSERT_TRUE(markAsSeen(path, uploaded));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.inSync);
  EXPECT_EQ(cf::OVCloudFilter::freeUpPlaceholder(path), cf::OVCfFreeUp::Done);
  EXPECT_EQ(statOf(path).st_size, 0);
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.partial);
  EXPECT_EQ(info.fileSize, std::string("made here and edited").size());
  // Without content there is nothing to mark.
  EXPECT_FALSE(markAsSeen(path, statOf(path)));

  // Converted again for another upload, an earlier mark no longer holds.
  const std::string again = _root + "/again.txt";
  { std::ofstream(again) << "first"; }
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(again, {1}, true));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(again, info));
  ASSERT_TRUE(info.inSync);
  { std::ofstream(again) << "second"; }
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(again, {1}, false));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(again, info));
  EXPECT_FALSE(info.inSync);
  EXPECT_EQ(cf::OVCloudFilter::freeUpPlaceholder(again), cf::OVCfFreeUp::NotInSync);
  EXPECT_EQ(readAll(again), "second");

  // A plain file outside any sync root is no placeholder to free up.
  const std::string outside = _outer + "/outside.txt";
  { std::ofstream(outside) << "x"; }
  EXPECT_EQ(cf::OVCloudFilter::freeUpPlaceholder(outside), cf::OVCfFreeUp::Failed);
}

// The sync setting a file's times (after a transfer, say) is no edit of its content: an
// in-sync placeholder stays in sync. A changed file stays changed.
TEST_F(OVCloudFilterTest, TimesSetByTheSyncKeepAFileInSync) {
  namespace pfs = ov::platform::fs;
  const std::string path = _root + "/timed.txt";
  { std::ofstream(path) << "content"; }
  waitPastStampWindow();
  ASSERT_TRUE(cf::OVCloudFilter::convertToPlaceholder(path, {3}, true));
  ASSERT_TRUE(pfs::OVNativeFile::setTimes(path, 1600000000));
  EXPECT_EQ(statOf(path).st_mtim.tv_sec, 1600000000);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_TRUE(info.inSync);

  waitPastStampWindow();
  { std::ofstream(path) << "edited"; }
  ASSERT_TRUE(pfs::OVNativeFile::setTimes(path, 1600000001));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
  EXPECT_FALSE(info.inSync);
  EXPECT_EQ(cf::OVCloudFilter::freeUpPlaceholder(path), cf::OVCfFreeUp::NotInSync);
}

// Placeholders written to in place while nothing served the folder (the program was
// stopped) are taken for the user's edits when a pass looks at them, before anything
// opens them: no longer partial nor in sync, their bytes as written. Untouched ones,
// and ones only renamed, stay online-only.
TEST_F(OVCloudFilterTest, EditsMadeWhileUnmountedAreKeptWhenLookedAt) {
  struct Case {
    const char* label;
    std::function<void(const std::string& path)> change;
    bool edit;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"printf >", [](const std::string& p) { std::ofstream(p, std::ios::trunc) << "new"; }, true,
       "new"},
      {"printf >>", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, true,
       "more"},
      {"untouched", [](const std::string&) {}, false, ""},
      {"renamed",
       [](const std::string& p) { ASSERT_EQ(::rename(p.c_str(), (p + ".moved").c_str()), 0); },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("stopped-") + std::to_string(&c - cases.data());
    std::string path = _root + "/" + name;
    ASSERT_TRUE(cf::OVCloudFilter::createPlaceholder(_root, _root, fileInfo(name, 4096)));
    waitPastStampWindow();
    c.change(path);
    if (std::string(c.label) == "renamed") path += ".moved";
    EXPECT_EQ(cf::OVCloudFilter::keepLocalEdit(path), c.edit);
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(path, info));
    EXPECT_EQ(info.partial, !c.edit);
    EXPECT_FALSE(info.inSync);
    EXPECT_EQ(readAll(path), c.content);
    EXPECT_FALSE(cf::OVCloudFilter::keepLocalEdit(path)) << "taken once";
  }
}
