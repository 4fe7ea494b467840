#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runtime/platform/watcher/OVInotifyWatcher.h"
#include "runtime/tests/support/OVTempDir.h"

using ov::platform::OVInotifyWatcher;
using ov::platform::OVWatchEvent;

namespace {

bool has(const std::vector<OVWatchEvent>& events, OVWatchEvent::Kind kind, const std::string& path,
         const std::string& oldPath = std::string()) {
  for (const auto& e : events) {
    if (e.kind == kind && e.path == path && (oldPath.empty() || e.oldPath == oldPath)) return true;
  }
  return false;
}

class OVInotifyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _outer = _temp.native();
    ASSERT_FALSE(_outer.empty());
    _root = _outer + "/root";
    ASSERT_EQ(::mkdir(_root.c_str(), 0755), 0);
  }

  // Polls until `done` holds for the events gathered so far, or 10 s have passed.
  OVInotifyWatcher::Status collect(OVInotifyWatcher& watcher, std::vector<OVWatchEvent>& events,
                                   const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      OVInotifyWatcher::Status status = watcher.poll(100, events);
      if (status != OVInotifyWatcher::Status::Ok) return status;
    }
    return OVInotifyWatcher::Status::Ok;
  }

  ov::test::TempDir _temp;
  std::string _outer;
  std::string _root;
};

TEST_F(OVInotifyWatcherTest, FollowsTheTreeThroughCreatesAndRenames) {
  ASSERT_EQ(::mkdir((_root + "/old").c_str(), 0755), 0);
  OVInotifyWatcher watcher(_root + "/");
  ASSERT_TRUE(watcher.open());
  std::vector<OVWatchEvent> events;

  ASSERT_EQ(::mkdir((_root + "/d").c_str(), 0755), 0);
  { std::ofstream(_root + "/d/f.txt") << "x"; }
  collect(watcher, events, [&] { return has(events, OVWatchEvent::Created, _root + "/d/f.txt"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/d"));
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/d/f.txt"));

  events.clear();
  ASSERT_EQ(::rename((_root + "/old").c_str(), (_root + "/new").c_str()), 0);
  { std::ofstream(_root + "/new/inside.txt") << "x"; }
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Created, _root + "/new/inside.txt"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Renamed, _root + "/new", _root + "/old"));
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/new/inside.txt"));

  // A folder moved in from outside arrives with its content; one moved out is removed.
  events.clear();
  ASSERT_EQ(::mkdir((_outer + "/in").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((_outer + "/in/deep").c_str(), 0755), 0);
  { std::ofstream(_outer + "/in/deep/g.txt") << "x"; }
  ASSERT_EQ(::rename((_outer + "/in").c_str(), (_root + "/in").c_str()), 0);
  ASSERT_EQ(::rename((_root + "/d").c_str(), (_outer + "/gone").c_str()), 0);
  collect(watcher, events, [&] {
    return has(events, OVWatchEvent::Created, _root + "/in/deep/g.txt") &&
           has(events, OVWatchEvent::Removed, _root + "/d");
  });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/in"));
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/in/deep/g.txt"));
  EXPECT_TRUE(has(events, OVWatchEvent::Removed, _root + "/d"));
  // The moved-in folder is watched too.
  events.clear();
  { std::ofstream(_root + "/in/deep/h.txt") << "x"; }
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Created, _root + "/in/deep/h.txt"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/in/deep/h.txt"));
  // The moved-out one is not.
  { std::ofstream(_outer + "/gone/late.txt") << "x"; }
  events.clear();
  watcher.poll(200, events);
  for (const auto& e : events) EXPECT_EQ(e.path.find("late.txt"), std::string::npos) << e.path;
}

// A file still being written is no change yet: it comes when its writer closes it, under
// the name it has then; a write to a known file comes at its close too.
TEST_F(OVInotifyWatcherTest, AFileComesWhenItsWriterClosesIt) {
  { std::ofstream(_root + "/known.txt") << "x"; }
  OVInotifyWatcher watcher(_root + "/");
  ASSERT_TRUE(watcher.open());
  std::vector<OVWatchEvent> events;

  struct Case {
    const char* name;
    std::string writtenAs;  // the name while open
    std::string closedAs;   // the name at the close
    OVWatchEvent::Kind kind;
  };
  const Case cases[] = {
      {"a new file", "new.txt", "new.txt", OVWatchEvent::Created},
      {"a new file renamed while open", "part.tmp", "done.txt", OVWatchEvent::Created},
      {"a known file written", "known.txt", "known.txt", OVWatchEvent::Modified},
  };
  int sentinel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    {
      std::ofstream out(_root + "/" + c.writtenAs, std::ios::app);
      out << "half" << std::flush;
      if (c.writtenAs != c.closedAs) {
        ASSERT_EQ(::rename((_root + "/" + c.writtenAs).c_str(), (_root + "/" + c.closedAs).c_str()),
                  0);
      }
      // a change made after the write, seen while the file is still open
      const std::string probe = _root + "/probe" + std::to_string(++sentinel);
      ASSERT_EQ(::mkdir(probe.c_str(), 0755), 0);
      collect(watcher, events, [&] { return has(events, OVWatchEvent::Created, probe); });
      ASSERT_TRUE(has(events, OVWatchEvent::Created, probe));
      for (const auto& e : events) {
        EXPECT_EQ(e.path.find(c.writtenAs), std::string::npos) << e.path;
        EXPECT_EQ(e.path.find(c.closedAs), std::string::npos) << e.path;
      }
      out << " and whole";
    }
    collect(watcher, events, [&] { return has(events, c.kind, _root + "/" + c.closedAs); });
    EXPECT_TRUE(has(events, c.kind, _root + "/" + c.closedAs));
  }
}

// A folder made and renamed before the watcher reads either event: its watch cannot be
// added under the first name, so the rename must add it under the second, with content.
TEST_F(OVInotifyWatcherTest, AFolderMadeAndRenamedAtOnceIsWatchedUnderItsNewName) {
  ASSERT_EQ(::mkdir((_root + "/parent").c_str(), 0755), 0);
  OVInotifyWatcher watcher(_root);
  ASSERT_TRUE(watcher.open());
  struct Case {
    const char* name;
    std::string made;
    std::string final;
  };
  const std::vector<Case> cases = {
      {"at the root", _root + "/tmp1", _root + "/final1"},
      {"in a subfolder", _root + "/parent/tmp2", _root + "/parent/final2"},
      {"into another folder", _root + "/tmp3", _root + "/parent/final3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OVWatchEvent> events;
    ASSERT_EQ(::mkdir(c.made.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((c.made + "/sub").c_str(), 0755), 0);
    { std::ofstream(c.made + "/sub/early.txt") << "x"; }
    ASSERT_EQ(::rename(c.made.c_str(), c.final.c_str()), 0);
    collect(watcher, events, [&] { return has(events, OVWatchEvent::Renamed, c.final, c.made); });
    ASSERT_TRUE(has(events, OVWatchEvent::Renamed, c.final, c.made));
    // What it held before any watch was in place is reported under the new name.
    collect(watcher, events,
            [&] { return has(events, OVWatchEvent::Created, c.final + "/sub/early.txt"); });
    EXPECT_TRUE(has(events, OVWatchEvent::Created, c.final + "/sub/early.txt"));

    events.clear();
    { std::ofstream(c.final + "/later.txt") << "x"; }
    { std::ofstream(c.final + "/sub/later.txt") << "x"; }
    collect(watcher, events, [&] {
      return has(events, OVWatchEvent::Created, c.final + "/later.txt") &&
             has(events, OVWatchEvent::Created, c.final + "/sub/later.txt");
    });
    EXPECT_TRUE(has(events, OVWatchEvent::Created, c.final + "/later.txt"));
    EXPECT_TRUE(has(events, OVWatchEvent::Created, c.final + "/sub/later.txt"));
  }
}

TEST_F(OVInotifyWatcherTest, OverflowReportsEveryFolder) {
  ASSERT_EQ(::mkdir((_root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((_root + "/a/b").c_str(), 0755), 0);
  OVInotifyWatcher watcher(_root);
  ASSERT_TRUE(watcher.open());
  // More changes than the kernel queues (16384 by default) before anyone reads them.
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit > 100000) GTEST_SKIP() << "queue too long to overflow here";
  ASSERT_EQ(::mkdir((_root + "/late").c_str(), 0755), 0);
  std::string file = _root + "/a/b/f";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  for (int i = 0; i <= limit; ++i) {
    // Each create+delete pair is two events that cannot be merged.
    std::string name = _root + "/a/t" + std::to_string(i);
    int t = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(t, 0);
    ::close(t);
    ::unlink(name.c_str());
  }
  ::close(fd);
  std::vector<OVWatchEvent> events;
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::DirectoryChanged, _root + "/late"); });
  // The root too: a file made right in it while events were lost is found only so.
  EXPECT_TRUE(has(events, OVWatchEvent::DirectoryChanged, _root));
  EXPECT_TRUE(has(events, OVWatchEvent::DirectoryChanged, _root + "/a"));
  EXPECT_TRUE(has(events, OVWatchEvent::DirectoryChanged, _root + "/a/b"));
  EXPECT_TRUE(has(events, OVWatchEvent::DirectoryChanged, _root + "/late"));
  // The folder found by the rescan is watched from then on.
  events.clear();
  { std::ofstream(_root + "/late/x") << "x"; }
  collect(watcher, events, [&] { return has(events, OVWatchEvent::Created, _root + "/late/x"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/late/x"));
}

// Folders made while the limit of watches is reached are reported, reported again as
// changed now and then while they have no watch, and watched (their content reported)
// once watches are freed; a rename meanwhile does not lose them.
TEST_F(OVInotifyWatcherTest, FoldersOverTheWatchLimitAreWatchedOnceAWatchIsFreed) {
  ASSERT_EQ(::mkdir((_root + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((_root + "/a2").c_str(), 0755), 0);
  OVInotifyWatcher watcher(_root);
  watcher.setWatchLimit(3);
  watcher.setRescanInterval(std::chrono::milliseconds(0));
  ASSERT_TRUE(watcher.open());
  EXPECT_FALSE(watcher.takeLimitReached());
  std::vector<OVWatchEvent> events;

  ASSERT_EQ(::mkdir((_root + "/b").c_str(), 0755), 0);
  collect(watcher, events, [&] { return has(events, OVWatchEvent::Created, _root + "/b"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/b"));
  EXPECT_TRUE(watcher.takeLimitReached());
  // Made while nothing watches them.
  ASSERT_EQ(::mkdir((_root + "/b/c").c_str(), 0755), 0);
  { std::ofstream(_root + "/b/c/x.txt") << "x"; }
  ASSERT_EQ(::rename((_root + "/b").c_str(), (_root + "/b2").c_str()), 0);
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Renamed, _root + "/b2", _root + "/b"); });
  ASSERT_TRUE(has(events, OVWatchEvent::Renamed, _root + "/b2", _root + "/b"));
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::DirectoryChanged, _root + "/b2"); });
  EXPECT_TRUE(has(events, OVWatchEvent::DirectoryChanged, _root + "/b2"));

  events.clear();
  ASSERT_EQ(::rmdir((_root + "/a").c_str()), 0);
  ASSERT_EQ(::rmdir((_root + "/a2").c_str()), 0);
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Created, _root + "/b2/c/x.txt"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/b2/c"));
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/b2/c/x.txt"));

  events.clear();
  { std::ofstream(_root + "/b2/c/late.txt") << "x"; }
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Created, _root + "/b2/c/late.txt"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _root + "/b2/c/late.txt"));
}

// A tree deeper than the longest path the system takes: what lies past that length
// cannot be watched, which is said (not passed over), and the rest is watched as usual.
TEST_F(OVInotifyWatcherTest, ATreeDeeperThanThePathLimitIsSaidToBeUnwatched) {
  const std::string name(200, 'd');
  std::vector<int> levels = {::open(_root.c_str(), O_RDONLY | O_DIRECTORY)};
  ASSERT_GE(levels.back(), 0);
  while (levels.size() * (name.size() + 1) < PATH_MAX + 2 * (name.size() + 1)) {
    ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(levels.back(), 0);
  }
  struct Cleanup {
    std::vector<int>& levels;
    const std::string& name;
    ~Cleanup() {
      for (size_t i = levels.size() - 1; i > 0; --i) {
        ::close(levels[i]);
        ::unlinkat(levels[i - 1], name.c_str(), AT_REMOVEDIR);
      }
      ::close(levels[0]);
    }
  } cleanup{levels, name};

  OVInotifyWatcher watcher(_root);
  ASSERT_TRUE(watcher.open());
  EXPECT_TRUE(watcher.takeLimitReached());
  std::vector<OVWatchEvent> events;
  const std::string shallow = _root + "/" + name + "/" + name + "/f.txt";
  { std::ofstream(shallow) << "x"; }
  collect(watcher, events, [&] { return has(events, OVWatchEvent::Created, shallow); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, shallow));
  ASSERT_EQ(::unlink(shallow.c_str()), 0);
}

TEST_F(OVInotifyWatcherTest, ARootLinkIsFollowedButLinksInsideAreNot) {
  ASSERT_EQ(::symlink(_root.c_str(), (_outer + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((_outer + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((_outer + "/elsewhere").c_str(), (_root + "/inner").c_str()), 0);
  OVInotifyWatcher watcher(_outer + "/link");
  ASSERT_TRUE(watcher.open());
  std::vector<OVWatchEvent> events;
  { std::ofstream(_outer + "/elsewhere/outside.txt") << "x"; }
  { std::ofstream(_root + "/a.txt") << "x"; }
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Created, _outer + "/link/a.txt"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _outer + "/link/a.txt"));
  for (const auto& e : events) EXPECT_EQ(e.path.find("outside"), std::string::npos) << e.path;

  // A watched folder moved away and replaced by a link: the link is an entry, what
  // happens behind it is not reported, nor what happens in the folder moved away.
  ASSERT_EQ(::mkdir((_root + "/sub").c_str(), 0755), 0);
  events.clear();
  { std::ofstream(_root + "/sub/seen.txt") << "x"; }
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Created, _outer + "/link/sub/seen.txt"); });
  ASSERT_TRUE(has(events, OVWatchEvent::Created, _outer + "/link/sub/seen.txt"));
  ASSERT_EQ(::rename((_root + "/sub").c_str(), (_outer + "/moved").c_str()), 0);
  ASSERT_EQ(::symlink((_outer + "/elsewhere").c_str(), (_root + "/sub").c_str()), 0);
  events.clear();
  collect(watcher, events, [&] {
    return has(events, OVWatchEvent::Removed, _outer + "/link/sub") &&
           has(events, OVWatchEvent::Created, _outer + "/link/sub");
  });
  EXPECT_TRUE(has(events, OVWatchEvent::Removed, _outer + "/link/sub"));
  ASSERT_TRUE(has(events, OVWatchEvent::Created, _outer + "/link/sub"));
  for (const auto& e : events) {
    if (e.path == _outer + "/link/sub" && e.kind == OVWatchEvent::Created) {
      EXPECT_FALSE(e.isDirectory);
    }
  }
  events.clear();
  { std::ofstream(_outer + "/elsewhere/behind.txt") << "x"; }
  { std::ofstream(_outer + "/moved/away.txt") << "x"; }
  { std::ofstream(_root + "/marker.txt") << "x"; }
  collect(watcher, events,
          [&] { return has(events, OVWatchEvent::Created, _outer + "/link/marker.txt"); });
  EXPECT_TRUE(has(events, OVWatchEvent::Created, _outer + "/link/marker.txt"));
  for (const auto& e : events) {
    EXPECT_EQ(e.path.find("behind"), std::string::npos) << e.path;
    EXPECT_EQ(e.path.find("away"), std::string::npos) << e.path;
  }
}

TEST_F(OVInotifyWatcherTest, RootRemovalEndsTheWatchAndWakeReturnsAtOnce) {
  OVInotifyWatcher watcher(_root);
  ASSERT_TRUE(watcher.open());
  std::vector<OVWatchEvent> events;
  watcher.wake();
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(watcher.poll(5000, events), OVInotifyWatcher::Status::Ok);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

  ASSERT_EQ(::rmdir(_root.c_str()), 0);
  EXPECT_EQ(collect(watcher, events, [] { return false; }), OVInotifyWatcher::Status::RootGone);
  EXPECT_FALSE(OVInotifyWatcher(_outer + "/missing").open());
}

}  // namespace
