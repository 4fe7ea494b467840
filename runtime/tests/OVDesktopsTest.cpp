/*
 * Checks the desktop services without touching a real desktop: a recording launcher stands in for
 * program starts, so tests can compare exact argument vectors and script the exit statuses that
 * lead to a fallback. The launcher, the os-release path and the crash manager are static state of
 * OVDesktops and outlive a single test. The fixture installs its launcher before each test and
 * resets launcher and path afterwards; the crash manager is cleared by the one test that sets it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "runtime/platform/desktops/OVDesktops.h"
#include "runtime/tests/support/OVTempDir.h"

using ov::fs::OVFile;
using ov::fs::OVPath;
using ov::platform::desktops::OVDesktops;
using ov::platform::desktops::OVICrashManager;
using ov::test::TempDir;

namespace {

// Records every program the desktop integration starts and answers with set statuses.
struct LauncherLog {
  // One argument vector per start, in the order of the starts; element 0 is the program.
  std::vector<std::vector<std::string>> calls;
  // Used up from the front; once empty, further starts are answered with 0. With {1, 4} the first
  // program gets 1, the second 4, and a third would get 0.
  std::vector<int> answers;
};

class OVDesktopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OVDesktops::setLauncher([this](const std::vector<std::string>& arguments) {
      _log.calls.push_back(arguments);
      if (_log.answers.empty()) return 0;
      int answer = _log.answers.front();
      _log.answers.erase(_log.answers.begin());
      return answer;
    });
  }
  void TearDown() override {
    // The launcher lambda holds `this`, so it has to be taken out before the fixture is destroyed.
    OVDesktops::setLauncher(nullptr);
    OVDesktops::setOsReleaseFile(std::string());
  }

  TempDir _dir;
  LauncherLog _log;
};

TEST_F(OVDesktopsTest, OpenItemInFolderAsksTheFileManagerThenFallsBack) {
  _dir.makeDir("Sync/a");
  _dir.writeFile("Sync/a/b, c.txt", "x");
  // The comma must be percent-encoded because dbus-send splits an `array:string:` value at commas:
  // left bare, this one item would arrive as two.
  const std::string uri = "file://" + _dir.native() + "/Sync/a/b%2C%20c.txt";

  ASSERT_TRUE(OVDesktops::openItemInFolder(OVPath(_dir.text("Sync/a/b, c.txt"))));
  ASSERT_EQ(_log.calls.size(), 1u);
  EXPECT_EQ(_log.calls[0],
            (std::vector<std::string>{"dbus-send", "--session", "--print-reply",
                                      "--reply-timeout=5000", "--dest=org.freedesktop.FileManager1",
                                      "--type=method_call", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1.ShowItems",
                                      "array:string:" + uri, "string:"}));

  // No file manager on the bus: the folder is opened instead.
  _log.calls.clear();
  // 1 answers dbus-send and 0 answers xdg-open, so the call as a whole still succeeds.
  _log.answers = {1, 0};
  ASSERT_TRUE(OVDesktops::openItemInFolder(OVPath(_dir.text("Sync/a/b, c.txt"))));
  ASSERT_EQ(_log.calls.size(), 2u);
  EXPECT_EQ(_log.calls[1], (std::vector<std::string>{"xdg-open", _dir.native() + "/Sync/a"}));

  // A folder in directory form opens its parent with the folder selected.
  _log.calls.clear();
  _log.answers = {1, 0};
  ASSERT_TRUE(OVDesktops::openItemInFolder(OVPath(_dir.text("Sync/a/"))));
  ASSERT_EQ(_log.calls.size(), 2u);
  // Element 8 is the list of URIs. The trailing separator of "Sync/a/" is gone from it, so the URI
  // names the folder as an item of Sync.
  EXPECT_EQ(_log.calls[0][8], "array:string:file://" + _dir.native() + "/Sync/a");
  EXPECT_EQ(_log.calls[1], (std::vector<std::string>{"xdg-open", _dir.native() + "/Sync"}));

  _log.calls.clear();
  _log.answers = {1, 4};
  EXPECT_FALSE(OVDesktops::openItemInFolder(OVPath(_dir.text("Sync/a/b, c.txt"))));
  EXPECT_EQ(_log.calls.size(), 2u);

  // A missing item starts nothing.
  _log.calls.clear();
  // The answers above are used up, so a start would now be answered with 0; false shows that the
  // item was looked for before launching.
  EXPECT_FALSE(OVDesktops::openItemInFolder(OVPath(_dir.text("Sync/missing.txt"))));
  EXPECT_TRUE(_log.calls.empty());
}

TEST_F(OVDesktopsTest, DefaultLauncherRunsAnArgumentVector) {
  // Takes out the recording launcher from SetUp; null brings back the one that starts real
  // programs.
  OVDesktops::setLauncher(nullptr);
  _dir.makeDir("Sync");
  // With PATH pointing nowhere neither program can start: both ways fail, nothing
  // is run through a shell.
  std::string savedPath = OVDesktops::env("PATH");
  ::setenv("PATH", _dir.native().c_str(), 1);
  bool opened = OVDesktops::openItemInFolder(OVPath(_dir.text("Sync/")));
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_FALSE(opened);
}

TEST_F(OVDesktopsTest, FolderIconFileIsWrittenOnce) {
  _dir.makeDir("Sync");
  OVPath folder(_dir.text("Sync/"));
  std::vector<std::vector<std::string>> launched;
  OVDesktops::setLauncher([&](const std::vector<std::string>& arguments) {
    launched.push_back(arguments);
    return 0;
  });
  ASSERT_TRUE(OVDesktops::setFolderIcon(folder));
  const std::string expected = "[Desktop Entry]\nIcon=parvelfs\n";
  EXPECT_EQ(_dir.readFile("Sync/.directory"), expected);
  EXPECT_FALSE(OVFile(_dir.text("Sync/desktop.ini")).exists()) << "no desktop.ini on Linux";
  // The GVfs metadata, asked of gio with an argument vector.
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0],
            (std::vector<std::string>{"gio", "set", "-t", "string", _dir.nativeOf("Sync"),
                                      "metadata::custom-icon-name", "parvelfs"}));

  // An existing file is left as it is.
  _dir.writeFile("Sync/.directory", "mine");
  // Leaving an existing file alone counts as success, so the content check below is what proves
  // nothing was overwritten.
  EXPECT_TRUE(OVDesktops::setFolderIcon(folder));
  EXPECT_EQ(_dir.readFile("Sync/.directory"), "mine");
  // Without the trailing separator the path is not in directory form and is refused, although the
  // folder exists.
  EXPECT_THROW(OVDesktops::setFolderIcon(OVPath(_dir.text("Sync"))), ov::OVException);
  // The lambda refers to the local `launched`, which is gone by the time TearDown runs.
  OVDesktops::setLauncher(nullptr);
}

TEST_F(OVDesktopsTest, ProductNameComesFromOsRelease) {
  struct Case {
    const char* label;
    std::string content;
    std::string expected;
  };
  // PRETTY_NAME wins even when NAME comes first in the file; NAME serves only when there is no
  // PRETTY_NAME. Quotes are stripped and \" inside them becomes a plain quote.
  const std::vector<Case> cases = {
      {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes", "PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
      {"escapes", "PRETTY_NAME=\"A \\\"B\\\" C\"\n", "A \"B\" C"},
      {"bare", "PRETTY_NAME=Plain\n", "Plain"},
      {"name only", "NAME=\"Alpine\"\n", "Alpine"},
      {"nothing", "ID=x\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    _dir.writeFile("os-release", c.content);
    OVDesktops::setOsReleaseFile(_dir.nativeOf("os-release"));
    // A value that must be overwritten: with neither key present, or no file at all, the name
    // comes back empty rather than untouched.
    std::string name = "stale";
    EXPECT_EQ(OVDesktops::getWindowManagerType(name), 1);
    EXPECT_EQ(name, c.expected);
  }
  OVDesktops::setOsReleaseFile(_dir.nativeOf("missing"));
  std::string name = "stale";
  EXPECT_EQ(OVDesktops::getWindowManagerType(name), 1);
  EXPECT_EQ(name, "");
}

TEST_F(OVDesktopsTest, SmallServices) {
  EXPECT_FALSE(OVDesktops::showContextMenuForPathsAt({}, nullptr, 0, 0));
  EXPECT_FALSE(OVDesktops::showContextMenuForPathsAt({OVPath(_dir.text())}, nullptr, 10, 10));
  EXPECT_EQ(OVDesktops::fileManagerName(), "Explorer");
  EXPECT_TRUE(OVDesktops::isInstalled());
  ::setenv("PARVEL_DESKTOPS_TEST", "value", 1);
  EXPECT_EQ(OVDesktops::env("PARVEL_DESKTOPS_TEST"), "value");
  EXPECT_EQ(OVDesktops::env("PARVEL_DESKTOPS_TEST_UNSET"), "");

  struct Counting : OVICrashManager {
    // Counts through a pointer because the shared pointer owns the manager; the test keeps just
    // the counter.
    explicit Counting(int* calls) : calls(calls) {}
    void createMinidumpAndSend() override { ++*calls; }
    int* calls;
  };
  OVDesktops::createMinidumpAndSend();  // none set: nothing happens
  int calls = 0;
  OVDesktops::setCrashManager(ov::OVSharedPtr<OVICrashManager>(new Counting(&calls)));
  OVDesktops::createMinidumpAndSend();
  EXPECT_EQ(calls, 1);
  // TearDown does not clear the manager, so it is removed here, while the `calls` it points to
  // still exists.
  OVDesktops::setCrashManager(ov::OVSharedPtr<OVICrashManager>());
  OVDesktops::createMinidumpAndSend();
  EXPECT_EQ(calls, 1);
}

}  // namespace
