#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVDirectoryWatcher.h"
#include "runtime/fs/OVFile.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"

using ov::fs::OVDirectoryWatcher;
using ov::fs::OVDirectoryWatcherListener;
using ov::fs::OVFile;
using ov::fs::OVPath;
using ov::test::TempDir;
using ov::test::waitUntil;

namespace {

// Writes each event as one line ("created <path> file", "renamed <old> -> <new>") and
// lets the test wait for lines with a deadline.
class RecordingListener : public OVDirectoryWatcherListener {
 public:
  virtual ~RecordingListener() = default;
  void onError() override { add("error"); }
  void onCreated(const std::string& path, bool isFile) override {
    add("created " + path + (isFile ? " file" : " folder"));
    if (throwOn == path) throw ov::OVInvalidArgumentException("listener refused " + path, 3);
  }
  void onRemoved(const std::string& path) override { add("removed " + path); }
  void onModified(const std::string& path) override { add("modified " + path); }
  void onRenamed(const std::string& oldPath, const std::string& newPath, bool isFile) override {
    add("renamed " + oldPath + " -> " + newPath + (isFile ? " file" : " folder"));
  }
  void onMoved(const std::string& oldPath, const std::string& newPath, bool) override {
    add("moved " + oldPath + " -> " + newPath);
  }

  bool waitFor(const std::string& line) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(10), [&] { return countLocked(line) > 0; });
  }
  int count(const std::string& line) {
    std::lock_guard<std::mutex> lock(_mutex);
    return countLocked(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.clear();
  }

  std::string throwOn;

 private:
  void add(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _lines.push_back(line);
    }
    _changed.notify_all();
  }
  int countLocked(const std::string& line) const {
    int n = 0;
    for (const auto& l : _lines) n += l == line ? 1 : 0;
    return n;
  }

  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _lines;
};

std::string dump(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

class OVDirectoryWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir.makeDir("root");
    _root = _dir.text("root");
    _listener = std::make_shared<RecordingListener>();
    _watcher.setPath(OVPath(_root + "\\"));
    _watcher.setListener(_listener);
    _watcher.setExceptionHandler([this](ov::OVException& e) {
      std::lock_guard<std::mutex> lock(_handled);
      _handledMessages.push_back(e.message());
    });
    _watcher.start();
    // A first change proves the watch is in place before the test makes its own.
    _dir.writeFile("root/ready.txt", "x");
    ASSERT_TRUE(_listener->waitFor("created " + _root + "\\ready.txt file"));
    _listener->clear();
  }
  void TearDown() override { _watcher.stop(true); }

  std::string at(const std::string& relative) const { return _root + "\\" + relative; }

  TempDir _dir;
  std::string _root;
  std::shared_ptr<RecordingListener> _listener;
  OVDirectoryWatcher _watcher;
  std::mutex _handled;
  std::vector<std::string> _handledMessages;
};

TEST_F(OVDirectoryWatcherTest, ReportsFilesAndFoldersInTheListenersForms) {
  _dir.writeFile("root/a.txt", "abc");
  ASSERT_TRUE(_listener->waitFor("renamed  -> " + at("a.txt") + " file"));
  EXPECT_EQ(_listener->count("created " + at("a.txt") + " file"), 1) << dump(_listener->lines());

  _dir.makeDir("root/d");
  _dir.writeFile("root/d/f.txt", "x");
  ASSERT_TRUE(_listener->waitFor("created " + at("d\\f.txt") + " file"));
  EXPECT_EQ(_listener->count("created " + at("d") + " folder"), 1);

  _listener->clear();
  ASSERT_EQ(std::rename(_dir.nativeOf("root/a.txt").c_str(), _dir.nativeOf("root/b.txt").c_str()),
            0);
  ASSERT_TRUE(_listener->waitFor("renamed " + at("a.txt") + " -> " + at("b.txt") + " file"));
  EXPECT_EQ(_listener->count("created " + at("b.txt") + " file"), 0);

  // After a folder rename, changes inside carry the new path.
  ASSERT_EQ(std::rename(_dir.nativeOf("root/d").c_str(), _dir.nativeOf("root/e").c_str()), 0);
  ASSERT_TRUE(_listener->waitFor("created " + at("e") + " folder"));
  _dir.writeFile("root/e/g.txt", "x");
  ASSERT_TRUE(_listener->waitFor("created " + at("e\\g.txt") + " file"));

  // A rewrite that keeps the size is a change too.
  _listener->clear();
  _dir.writeFile("root/b.txt", "xyz");
  ASSERT_TRUE(_listener->waitFor("modified " + at("b.txt")));

  ASSERT_EQ(::unlink(_dir.nativeOf("root/b.txt").c_str()), 0);
  ASSERT_TRUE(_listener->waitFor("removed " + at("b.txt")));
  EXPECT_EQ(_listener->count("error"), 0);
}

// A name the sync cannot hold (a backslash, bytes that are not UTF-8) has no path to
// report, but the name it had is gone and the name it gets back is new.
TEST_F(OVDirectoryWatcherTest, RenamesToAndFromUnsyncableNames) {
  struct Case {
    const char* name;
    std::string bad;
    bool folder;
  };
  const std::vector<Case> cases = {
      {"backslash file", "a\\b.txt", false},
      {"invalid UTF-8 file", "\xff\xfe.txt", false},
      {"backslash folder", "x\\y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _listener->clear();
    std::string good = std::string("good-") + (c.folder ? "dir" : "file.txt");
    if (c.folder) {
      _dir.makeDir("root/" + good);
      ASSERT_TRUE(_listener->waitFor("created " + at(good) + " folder"));
    } else {
      _dir.writeFile("root/" + good, "x");
      ASSERT_TRUE(_listener->waitFor("renamed  -> " + at(good) + " file"));
    }
    std::string goodNative = _dir.nativeOf("root/" + good);
    std::string badNative = _dir.nativeOf("root") + "/" + c.bad;
    ASSERT_EQ(std::rename(goodNative.c_str(), badNative.c_str()), 0);
    ASSERT_TRUE(_listener->waitFor("removed " + at(good))) << dump(_listener->lines());

    _listener->clear();
    ASSERT_EQ(std::rename(badNative.c_str(), goodNative.c_str()), 0);
    ASSERT_TRUE(_listener->waitFor("created " + at(good) + (c.folder ? " folder" : " file")))
        << dump(_listener->lines());
    std::filesystem::remove_all(goodNative);
    ASSERT_TRUE(_listener->waitFor("removed " + at(good)));
  }
}

// A name that is not UTF-8 reads the same in every log line that shows it, the change
// the watcher skips and the entry a listing skips: its characters as they are, each
// byte that is none as "\xNN"; no raw byte of it reaches the log.
TEST_F(OVDirectoryWatcherTest, ANameThatIsNotTextReadsTheSameInEveryLine) {
  ov::test::LogCapture log;
  const std::string name = "caf\xc3\xa9-\xff.txt";
  const std::string shown = "caf\xc3\xa9-\\xff.txt";
  _dir.writeFile("root/" + name, "x");
  _dir.writeFile("root/after.txt", "x");
  ASSERT_TRUE(_listener->waitFor("created " + at("after.txt") + " file"));
  size_t listed = 0;
  for (ov::fs::OVDirectoryIterator it{OVPath(_root)}, end; it != end; ++it) ++listed;
  EXPECT_EQ(listed, 2u);  // ready.txt and after.txt
  const std::string text = log.contents();
  EXPECT_GE(log.count("Change of " + _dir.nativeOf("root") + "/" + shown + " skipped"), 1u) << text;
  EXPECT_EQ(log.count("Skipping " + _dir.nativeOf("root") + "/" + shown + ":"), 1u) << text;
  EXPECT_EQ(text.find('\xff'), std::string::npos) << text;
}

TEST_F(OVDirectoryWatcherTest, HiddenEntriesRaiseNothing) {
  // Made hidden outside the tree, then moved in and written inside it. (An entry that
  // is gone by the time its change is handled is reported: it can no longer be asked.)
  ASSERT_TRUE(OVFile(_dir.text("marker")).mkfile(OVFile::Hidden, "x"));
  ASSERT_EQ(std::rename(_dir.nativeOf("marker").c_str(), _dir.nativeOf("root/marker").c_str()), 0);
  _dir.writeFile("root/marker", "y");
  _dir.makeDir("markerdir");
  ASSERT_TRUE(OVFile(_dir.text("markerdir")).setAttributes(OVFile::Hidden));
  ASSERT_EQ(
      std::rename(_dir.nativeOf("markerdir").c_str(), _dir.nativeOf("root/markerdir").c_str()), 0);
  _dir.writeFile("root/visible.txt", "x");
  ASSERT_TRUE(_listener->waitFor("created " + at("visible.txt") + " file"));
  for (const auto& line : _listener->lines()) {
    EXPECT_EQ(line.find("marker"), std::string::npos) << line;
  }
}

TEST_F(OVDirectoryWatcherTest, ListenerExceptionsGoToTheHandler) {
  _listener->throwOn = at("bad.txt");
  _dir.writeFile("root/bad.txt", "x");
  // The second event of the same change still arrives.
  ASSERT_TRUE(_listener->waitFor("renamed  -> " + at("bad.txt") + " file"));
  std::lock_guard<std::mutex> lock(_handled);
  ASSERT_EQ(_handledMessages.size(), 1u);
  EXPECT_NE(_handledMessages[0].find("listener refused"), std::string::npos);
}

TEST_F(OVDirectoryWatcherTest, RootRemovalEndsWithOneErrorAndRestartWorks) {
  EXPECT_THROW(_watcher.setListener(_listener), ov::OVInvalidArgumentException);
  std::filesystem::remove_all(_dir.nativeOf("root"));
  ASSERT_TRUE(_listener->waitFor("error"));
  ASSERT_TRUE(waitUntil([&] { return !_watcher.isRunning(); }));
  EXPECT_EQ(_listener->count("error"), 1);

  _dir.makeDir("root");
  _watcher.start();
  _dir.writeFile("root/again.txt", "x");
  ASSERT_TRUE(_listener->waitFor("created " + at("again.txt") + " file"));
  EXPECT_EQ(_listener->count("error"), 1);

  auto before = std::chrono::steady_clock::now();
  _watcher.stop(false);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  ASSERT_TRUE(waitUntil([&] { return !_watcher.isRunning(); }));
  _watcher.join();
  EXPECT_NO_THROW(_watcher.setListener(_listener));
}

// A sync folder watched through its drive letter reports paths on that drive, as the
// listener knows them, never the folder the letter leads to.
TEST(OVDirectoryWatcherPathTest, DriveLetterRootReportsPathsOnTheDrive) {
  TempDir drives;
  ov::platform::fs::OVNativePath::setDriveFolder(drives.native() + "/drives");
  TempDir sync;
  sync.makeDir("old");
  OVPath::createMountPoint("q:", sync.text(), false);
  auto listener = std::make_shared<RecordingListener>();
  {
    OVDirectoryWatcher watcher;
    watcher.setPath(OVPath(std::string("Q:\\")));
    watcher.setListener(listener);
    watcher.start();
    sync.writeFile("a.txt", "x");
    std::filesystem::rename(sync.nativeOf("old"), sync.nativeOf("new"));
    std::filesystem::remove(sync.nativeOf("a.txt"));
    for (const std::string line :
         {"created Q:\\a.txt file", "created Q:\\new folder", "removed Q:\\a.txt"}) {
      EXPECT_TRUE(listener->waitFor(line)) << line << "\n" << dump(listener->lines());
    }
    watcher.stop(true);
  }
  OVPath::deleteMountPoint("q:", sync.text());
  ov::platform::fs::OVNativePath::setDriveFolder(std::string());
}

TEST(OVDirectoryWatcherPathTest, RefusesWhatIsNotADirectory) {
  TempDir dir;
  dir.writeFile("file.txt", "x");
  OVDirectoryWatcher watcher;
  EXPECT_FALSE(watcher.isRunning());
  watcher.start();  // nothing to start without a path
  EXPECT_FALSE(watcher.joinable());
  for (const std::string& text : {dir.text("missing") + "\\", dir.text("file.txt")}) {
    try {
      watcher.setPath(OVPath(text));
      ADD_FAILURE() << "accepted " << text;
    } catch (const ov::OVInvalidArgumentException& e) {
      OVPath directory(text);
      directory.makeDirectory();
      EXPECT_EQ(e.message(), "OVInvalidArgumentException[0]: Path " + directory.toString() +
                                 " must exist and be a directory");
    }
  }
  EXPECT_FALSE(watcher.isRunning());
}

}  // namespace
