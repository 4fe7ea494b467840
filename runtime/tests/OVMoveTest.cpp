/*
 * Checks moving, copying, renaming and wildcard matching by running them on real temporary folders
 * and then looking at the disk. The tested functions get paths written with backslashes, built by
 * one helper, while the checks use forward slashes. A refused operation must also leave its source
 * in place, so tests look at more than the return value. Cases that cross file systems ask a
 * helper for a second one and are skipped when the machine has none.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVMove.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::fs::OVPath;
using ov::test::TempDir;

// A trailing backslash in the relative path matters to the tests: "b\\" is a folder to move into,
// "b\\g.txt" the new path itself. An empty text stands for the temporary folder.
OVPath at(const TempDir& dir, const std::string& relative) {
  return OVPath(dir.text(relative).c_str());
}

// A temporary folder on another file system than `disk`, or null (with the folders
// tried in `why`) when this machine offers no second writable one.
std::unique_ptr<TempDir> onAnotherFileSystem(const TempDir& disk, std::string& why) {
  // Two folders lie on the same file system when their st_dev is equal; all comparisons below are
  // made against this one.
  struct stat home {};
  if (::stat(disk.native().c_str(), &home) != 0) {
    why = "cannot read " + disk.native();
    return nullptr;
  }
  std::vector<std::string> candidates = {"/dev/shm", "/tmp", "/var/tmp",
                                         "/run/user/" + std::to_string(::getuid())};
  if (const char* h = std::getenv("HOME")) candidates.push_back(h);
  // A working directory that does not fit makes getcwd return null, and it is then just not tried.
  char cwd[4096];
  if (::getcwd(cwd, sizeof(cwd)) != nullptr) candidates.push_back(cwd);
  // Filled before the search, so it holds text on success too; callers must test the pointer, not
  // this string.
  why = "no writable folder on a second file system besides " + disk.native() + "; tried";
  for (const std::string& candidate : candidates) {
    why += " " + candidate;
    struct stat info {};
    // The order matters: info is filled only if stat succeeds, and the tests after it read info.
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_dev == home.st_dev || ::access(candidate.c_str(), W_OK) != 0) {
      continue;
    }
    // Making the folder can still fail after the access check; an exception then only moves the
    // search on to the next candidate.
    try {
      auto dir = std::make_unique<TempDir>(candidate);
      // The folder just made is checked itself, since its own device is what counts. If it is on
      // the first file system after all, it is released and the search goes on.
      struct stat made {};
      if (::stat(dir->native().c_str(), &made) == 0 && made.st_dev != home.st_dev) return dir;
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

TEST(OVMoveTest, MoveTable) {
  struct Case {
    const char* name;
    const char* src;
    const char* dst;
    bool result;
    const char* appears;   // entry that exists afterwards ("" for none)
    const char* vanishes;  // entry that is gone afterwards ("" for none)
  };
  // For a file, a destination ending in a backslash keeps the name: "a\\f.txt" to "b\\" gives
  // b/f.txt. For a directory the destination is the exact new path: "a\\d\\" to "b\\e\\" gives
  // b/e/inner, not b/e/d/inner.
  const Case cases[] = {
      {"file into directory path", "a\\f.txt", "b\\", true, "b/f.txt", "a/f.txt"},
      {"file renamed", "a\\f.txt", "b\\g.txt", true, "b/g.txt", "a/f.txt"},
      {"directory to exact path", "a\\d\\", "b\\e\\", true, "b/e/inner", "a/d"},
      {"directory onto file path", "a\\d\\", "b\\g.txt", false, "a/d/inner", ""},
      {"replaces an existing file", "a\\f.txt", "b\\old.txt", true, "b/old.txt", "a/f.txt"},
      {"never replaces a directory", "a\\f.txt", "b\\full", false, "a/f.txt", ""},
      {"missing source", "a\\none", "b\\x", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree, because a successful move uses up its source.
    TempDir dir;
    dir.writeFile("a/f.txt", "moved");
    dir.writeFile("a/d/inner", "i");
    dir.writeFile("b/old.txt", "old");
    dir.writeFile("b/full/x", "x");
    EXPECT_EQ(OVPath::move(at(dir, c.src), at(dir, c.dst)), c.result);
    if (*c.appears) {
      EXPECT_TRUE(dir.exists(c.appears));
    }
    if (*c.vanishes) {
      EXPECT_FALSE(dir.exists(c.vanishes));
    }
    // The destination existed before the move, so only its content shows that it was replaced.
    if (std::string(c.name) == "replaces an existing file") {
      EXPECT_EQ(dir.readFile("b/old.txt"), "moved");
    }
    // The free function normalises its arguments and agrees with OVPath::move.
    TempDir again;
    // The same tree is built again because the first move has already changed the other one.
    again.writeFile("a/f.txt", "moved");
    again.writeFile("a/d/inner", "i");
    again.writeFile("b/old.txt", "old");
    again.writeFile("b/full/x", "x");
    EXPECT_EQ(ov::fs::move(at(again, c.src), at(again, c.dst)), c.result);
  }
}

TEST(OVMoveTest, CrossFileSystemMoveCopiesFilesAndRefusesDirectories) {
  TempDir disk;
  std::string why;
  std::unique_ptr<TempDir> other = onAnotherFileSystem(disk, why);
  if (!other) GTEST_SKIP() << why;
  TempDir& memory = *other;
  disk.writeFile("f.bin", std::string(3 << 20, 'q'));
  // A fixed time in the past, so that a copy stamped with the current time would be noticed.
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, disk.nativeOf("f.bin").c_str(), times, 0), 0);
  ASSERT_TRUE(ov::fs::OVFile(disk.text("f.bin")).setAttributes(ov::fs::OVFile::Hidden));
  memory.writeFile("f.bin", "to be replaced");

  // A plain rename cannot cross file systems, so the content has to be copied and the source
  // removed. Time and hidden attribute must come along, and the file already there is replaced.
  ASSERT_TRUE(OVPath::move(at(disk, "f.bin"), at(memory, "")));
  EXPECT_FALSE(disk.exists("f.bin"));
  EXPECT_EQ(memory.readFile("f.bin"), std::string(3 << 20, 'q'));
  struct stat info {};
  ASSERT_EQ(::stat(memory.nativeOf("f.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
  EXPECT_TRUE(ov::fs::OVFile(memory.text("f.bin")).existsAttributes(ov::fs::OVFile::Hidden));

  disk.writeFile("d/inner", "i");
  // The refusal must come before anything is changed: the source keeps its content and no folder
  // appears at the destination.
  EXPECT_FALSE(OVPath::move(at(disk, "d\\"), at(memory, "d\\")));
  EXPECT_EQ(disk.readFile("d/inner"), "i");
  EXPECT_FALSE(memory.exists("d"));

  EXPECT_TRUE(OVPath::copy(at(memory, "f.bin"), at(disk, "copy.bin")));
  EXPECT_EQ(disk.readFile("copy.bin"), std::string(3 << 20, 'q'));
  ASSERT_EQ(::stat(disk.nativeOf("copy.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
  EXPECT_FALSE(OVPath::copy(at(memory, "missing"), at(disk, "none")));
  EXPECT_FALSE(OVPath::copy(at(disk, "copy.bin"), at(disk, "copy.bin")));
  ASSERT_EQ(::symlink(disk.nativeOf("copy.bin").c_str(), disk.nativeOf("alias").c_str()), 0);
  // The two paths differ as text but lead to one file. Opening the destination for writing would
  // empty the source, so the size is checked afterwards: 3 << 20 is 3145728 bytes.
  EXPECT_FALSE(OVPath::copy(at(disk, "alias"), at(disk, "copy.bin")));
  EXPECT_EQ(disk.readFile("copy.bin").size(), static_cast<size_t>(3 << 20));
  EXPECT_FALSE(disk.exists("none"));
}

// A symbolic link at the destination is replaced, never written through: the file it
// points to (possibly outside the synchronised tree) keeps its content.
TEST(OVMoveTest, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
  TempDir disk;
  std::string why;
  // May be null; then only the cases across file systems are left out and the others still run.
  std::unique_ptr<TempDir> other = onAnotherFileSystem(disk, why);
  struct Case {
    const char* name;
    bool copy;
    bool acrossFileSystems;
  };
  const Case cases[] = {
      {"move on one file system", false, false},
      {"copy on one file system", true, false},
      {"move across file systems", false, true},
      {"copy across file systems", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.acrossFileSystems && !other) {
      std::cout << "skipped: " << why << "\n";
      continue;
    }
    TempDir source;
    TempDir outside;
    TempDir target;
    // The second file system's folder is shared by its cases, so new.txt is written anew for each
    // one.
    TempDir& from = c.acrossFileSystems ? *other : source;
    from.writeFile("new.txt", "new content");
    outside.writeFile("victim.txt", "keep me");
    ASSERT_EQ(::symlink(outside.nativeOf("victim.txt").c_str(), target.nativeOf("dst.txt").c_str()),
              0);
    bool done = c.copy ? OVPath::copy(at(from, "new.txt"), at(target, "dst.txt"))
                       : OVPath::move(at(from, "new.txt"), at(target, "dst.txt"));
    ASSERT_TRUE(done);
    EXPECT_EQ(outside.readFile("victim.txt"), "keep me");
    struct stat info {};
    // lstat looks at the entry itself. stat would follow a link left in place and report the
    // regular file behind it.
    ASSERT_EQ(::lstat(target.nativeOf("dst.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(target.readFile("dst.txt"), "new content");
    // The source must remain after a copy and be gone after a move, which is just the value of
    // c.copy.
    EXPECT_EQ(from.exists("new.txt"), c.copy);
    // Nothing but the destination is left in its folder.
    int entries = 0;
    // Counting the entries catches a temporary file left beside the destination.
    for (const auto& entry : std::filesystem::directory_iterator(target.native())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1);
  }
}

TEST(OVMoveTest, RenameGivesAFileANewName) {
  TempDir dir;
  dir.writeFile("a/f.txt", "x");
  dir.writeFile("a/d/inner", "i");
  EXPECT_TRUE(ov::fs::rename(at(dir, "a\\f.txt"), "g.txt"));
  EXPECT_TRUE(dir.exists("a/g.txt"));
  EXPECT_FALSE(dir.exists("a/f.txt"));
  // A directory is refused, even with a plain new name.
  EXPECT_FALSE(ov::fs::rename(at(dir, "a\\d\\"), "e"));
  EXPECT_TRUE(dir.exists("a/d/inner"));
  // Only a name: nothing that leads the file out of its folder.
  for (const char* name : {"..\\up.txt", "../up.txt", "d\\in.txt", "d/in.txt", "..", ".", ""}) {
    EXPECT_FALSE(ov::fs::rename(at(dir, "a\\g.txt"), name)) << name;
    EXPECT_TRUE(dir.exists("a/g.txt")) << name;
  }
  // These are the places the refused names would have led to. The folder a/d exists, so
  // "d\\in.txt" is not refused merely for want of a folder.
  EXPECT_FALSE(dir.exists("up.txt"));
  EXPECT_FALSE(dir.exists("a/d/in.txt"));
}

TEST(OVMoveTest, WildcardMoveAndMatching) {
  TempDir dir;
  // The name ".txt" needs the star to match nothing, and "a.txt.bak" must stay because a pattern
  // has to match to the end of the name.
  for (const char* name : {"a.txt", "b.txt", ".txt", "a.txt.bak", "notes"}) {
    dir.writeFile(std::string("src/") + name, name);
  }
  // A directory whose name matches is moved along with the files.
  dir.makeDir("src/dir.txt");
  dir.makeDir("dst");
  EXPECT_TRUE(ov::fs::move(at(dir, "src\\*.txt"), at(dir, "dst\\")));
  for (const char* moved : {"a.txt", "b.txt", ".txt", "dir.txt"}) {
    EXPECT_TRUE(dir.exists(std::string("dst/") + moved)) << moved;
  }
  EXPECT_TRUE(dir.exists("src/a.txt.bak"));
  EXPECT_TRUE(dir.exists("src/notes"));
  EXPECT_TRUE(ov::fs::move(at(dir, "src\\*.none"), at(dir, "dst\\")));  // nothing matched

  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // In "a*b*c" against "aXbYbc" the first star takes "X" and the second "Yb". A question mark
  // needs exactly one character, and case counts, so "A*" does not match "a".
  const Case cases[] = {
      {"*.txt", "a.txt", true},  {"*.txt", ".txt", true}, {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},      {"a?c", "ac", false},    {"*", "", true},
      {"a*b*c", "aXbYbc", true}, {"A*", "a", false},      {"?", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::fs::matchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
  EXPECT_TRUE(ov::fs::isWildcard("a*"));
  EXPECT_TRUE(ov::fs::isWildcard("a?"));
  EXPECT_FALSE(ov::fs::isWildcard("a.txt"));
}

}  // namespace
