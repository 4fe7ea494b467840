/*
 * These tests pin how OVNativePath turns backslash path texts into native ones and back, which
 * names count as portable, and how a covered folder is reached through a descriptor path. An empty
 * string is the answer for a text that cannot be converted. The drive folder and the covered
 * folders are static state shared by the whole process, so a test that sets them also has to clear
 * them before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/fs/OVShownPath.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::platform::fs::OVNativePath;

TEST(OVNativePathTest, RuntimeTextsToNativePaths) {
  ov::test::TempDir dir;
  const std::string drives = dir.native() + "/drives";
  ASSERT_EQ(::mkdir(drives.c_str(), 0700), 0);
  OVNativePath::setDriveFolder(drives + "/");
  struct Case {
    const char* name;
    std::string text;
    std::string native;
  };
  const Case cases[] = {
      {"absolute", "\\home\\u\\f.txt", "/home/u/f.txt"},
      {"slashes kept", "/home/u/", "/home/u/"},
      {"relative", "a\\b", "a/b"},
      {"drive upper-cased", "p:\\x\\y", drives + "/P:/x/y"},
      {"drive root", "Q:\\", drives + "/Q:/"},
      {"unc has no native form", "\\\\server\\share\\x", ""},
      {"empty", "", ""},
      {"zero byte", std::string("\\home\\u\\a\0b", 11), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OVNativePath::toNative(c.text), c.native);
  }
  // The folder is opened to everyone after it was set, so the refusal below shows that its mode is
  // looked at during the conversion and not just in setDriveFolder.
  ASSERT_EQ(::chmod(drives.c_str(), 0777), 0);
  EXPECT_EQ(OVNativePath::toNative("P:\\x"), "");  // others could plant links there
  OVNativePath::setDriveFolder(std::string());

  EXPECT_EQ(OVNativePath::fromNative("/a/b/"), "\\a\\b\\");
  // A backslash inside a native name would read as a separator in the runtime text, so such a path
  // has no runtime form.
  EXPECT_EQ(OVNativePath::fromNative("/a\\b"), "");
  EXPECT_EQ(OVNativePath::fromNative("/a/\xff"), "");
}

TEST(OVNativePathTest, PortableNames) {
  struct Case {
    const char* name;
    std::string text;
    bool portable;
  };
  // The refused byte sequences are the classic UTF-8 traps: C0 AF is a two-byte spelling of the
  // slash, ED A0 80 encodes U+D800, F4 90 80 80 encodes U+110000, and E2 82 lacks its third byte.
  const Case cases[] = {
      {"ascii", "report.docx", true},
      {"two-byte", "\xC3\xBC", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"backslash", "a\\b", false},
      {"empty", "", false},
      {"stray byte", "a\xff", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated", "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OVNativePath::isPortableName(c.text), c.portable);
  }
}

TEST(OVNativePathTest, CoveredFoldersLeadToTheirDescriptor) {
  // Covered with a trailing slash and uncovered below without one: both spellings have to name the
  // same folder.
  OVNativePath::cover("/srv/sync/root/", 7);
  // `shown`: the backing form shown is the path the user knows again.
  struct Case {
    const char* native;
    const char* backing;
    const char* shown;
  };
  // The rootless row guards against a bare prefix comparison: /srv/sync/rootless starts with the
  // covered text but is a different folder, so the match has to end at a component border.
  const Case cases[] = {
      {"/srv/sync/root", "/proc/self/fd/7/.", "/srv/sync/root"},
      {"/srv/sync/root/", "/proc/self/fd/7/.", "/srv/sync/root"},
      {"/srv/sync/root/a/b.txt", "/proc/self/fd/7/a/b.txt", "/srv/sync/root/a/b.txt"},
      {"/srv/sync/rootless/a", "/srv/sync/rootless/a", "/srv/sync/rootless/a"},
      {"/srv/sync", "/srv/sync", "/srv/sync"},
      {"relative/root", "relative/root", "relative/root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    EXPECT_EQ(OVNativePath::backing(c.native), c.backing);
    EXPECT_EQ(ov::platform::fs::shownPath(OVNativePath::backing(c.native)), c.shown);
  }
  EXPECT_EQ(ov::platform::fs::shownPath("/proc/self/fd/8/a"), "/proc/self/fd/8/a") << "not covered";
  // toNative gives the descriptor path to work with, while toVisible keeps the path as the user
  // knows it.
  EXPECT_EQ(OVNativePath::toNative("\\srv\\sync\\root\\x"), "/proc/self/fd/7/x");
  EXPECT_EQ(OVNativePath::toVisible("\\srv\\sync\\root\\x"), "/srv/sync/root/x");
  OVNativePath::uncover("/srv/sync/root");
  EXPECT_EQ(OVNativePath::backing("/srv/sync/root/a"), "/srv/sync/root/a");
  EXPECT_EQ(OVNativePath::toNative("\\srv\\sync\\root\\x"), "/srv/sync/root/x");
}

}  // namespace
