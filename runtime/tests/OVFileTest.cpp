/*
 * Exercises file operations on real entries in temporary folders: queries, attributes, identity,
 * creating, removing, renaming, name finding and locking. Most tests make their entries with
 * TempDir, act through OVFile or OVPath using backslash paths, then look at the result again with
 * plain system calls or TempDir, so a wrong answer cannot confirm itself. Failures come in two
 * kinds that callers must tell apart: a false return, and an exception carrying the system's error
 * code. Some tests change process-wide limits or set files immutable, and they undo this before
 * they end. Where a check needs something the file system may not offer, the test is skipped.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVFileLock.h"
#include "runtime/fs/OVPath.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/tests/OVFsTestSupport.h"
#include "runtime/tests/support/OVCalendarTime.h"
#include "runtime/tests/support/OVDeepPath.h"

namespace {

using ov::fs::OVFile;
using ov::fs::OVPath;
using ov::test::TempDir;
namespace pfs = ov::platform::fs;

// All bits set: getSize returns this for a missing entry, which keeps it apart from the 0 of an
// empty file or a folder.
const uint64_t kInvalidSize = ~static_cast<uint64_t>(0);

TEST(OVFileTest, QueriesOnFilesDirectoriesAndMissingEntries) {
  TempDir dir;
  dir.writeFile("f.txt", "12345");
  dir.makeDir("d");
  OVFile file(dir.text("f.txt"));
  OVFile folder(dir.text("d"));
  OVFile missing(dir.text("none"));

  // canRead has to agree with exists for a file, a folder and a missing entry alike.
  for (const OVFile* entry : {&file, &folder, &missing}) {
    EXPECT_EQ(entry->exists(), entry->canRead()) << entry->path();
  }
  EXPECT_TRUE(file.exists());
  EXPECT_TRUE(file.isFile());
  EXPECT_FALSE(file.isDirectory());
  EXPECT_TRUE(folder.isDirectory());
  EXPECT_TRUE(folder.directoryExists());
  EXPECT_FALSE(missing.exists());
  // isFile is true for a missing entry as well, so it cannot stand in for exists.
  EXPECT_TRUE(missing.isFile());
  EXPECT_FALSE(missing.canWrite());
  // An empty attribute mask asks for nothing but the entry itself, so the answer is whether it
  // exists.
  EXPECT_FALSE(missing.existsAttributes(0));
  EXPECT_TRUE(file.existsAttributes(0));
  EXPECT_TRUE(file.canWrite());

  EXPECT_EQ(file.getSize(), 5u);
  EXPECT_EQ(folder.getSize(), 0u);
  EXPECT_EQ(missing.getSize(), kInvalidSize);

  struct tm untouched {};
  // A marker value: when getModifiedDate returns false, as it does for folders too, the caller's
  // struct must be left as it was.
  untouched.tm_year = 99;
  EXPECT_FALSE(folder.getModifiedDate(untouched));
  EXPECT_FALSE(missing.getModifiedDate(untouched));
  EXPECT_EQ(untouched.tm_year, 99);

  EXPECT_GT(file.getUsableFreeSpace(), 0u);
  EXPECT_GT(missing.getUsableFreeSpace(), 0u);  // measured on its directory
  EXPECT_EQ(OVFile(OVPath("C:\\nowhere\\")).getUsableFreeSpace(), 0u);

  try {
    // The braces matter: with parentheses in both places this line would declare a function and
    // construct nothing.
    OVFile empty{OVPath{}};
    FAIL() << "no exception for an empty form";
  } catch (const ov::OVInvalidArgumentException& error) {
    EXPECT_EQ(error.message(), "OVInvalidArgumentException[0]: Empty path for OVFile.");
  }
  EXPECT_EQ(OVFile(OVPath("\\")).path(), "\\");  // absolute, empty, but has a form
}

// The kernel refuses a path longer than PATH_MAX in a single call, so these queries pass only if
// such a path is walked in shorter steps.
TEST(OVFileTest, FileBeyondPathMaxIsQueriedAndRead) {
  TempDir dir;
  const std::string content = "deep content";
  ov::test::DeepPath deep(dir.native(), "far.txt", content);
  ASSERT_GT(deep.file().size(), static_cast<size_t>(PATH_MAX));
  OVFile file{OVPath(deep.file())};
  EXPECT_TRUE(file.exists());
  EXPECT_TRUE(file.isFile());
  EXPECT_FALSE(file.isDirectory());
  EXPECT_EQ(file.getSize(), content.size());
  // The missing neighbour shows that a long path is really looked up and not just answered with
  // true.
  EXPECT_FALSE(OVFile{OVPath(deep.file() + ".missing")}.exists());

  // Read under its lock, as the content hash reads it.
  ov::OVAutoPtr<ov::OVInputFilesStream> stream(new ov::OVInputFilesStream(file, true));
  ASSERT_TRUE(stream->isValid());
  unsigned char buffer[64] = {0};
  // The content is 12 bytes and the buffer 64, so one read is expected to bring all of it. The
  // returned count is needed because the buffer is not treated as terminated text.
  const uint64_t count = stream->read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), count), content);
}

TEST(OVFileTest, OnSameVolumeComparesTheDevices) {
  TempDir dir;
  dir.makeDir("a");
  dir.makeDir("b");
  EXPECT_TRUE(OVFile(dir.text("a")).onSameVolume(OVFile(dir.text("b"))));
  // A missing entry on either side has no device to compare, so the answer is false in both
  // directions.
  EXPECT_FALSE(OVFile(dir.text("a")).onSameVolume(OVFile(dir.text("none"))));
  EXPECT_FALSE(OVFile(dir.text("none")).onSameVolume(OVFile(dir.text("a"))));

  struct stat tmpInfo {};
  struct stat shmInfo {};
  // The negative case needs two devices. If /dev/shm is absent or shares the temporary folder's
  // device, there is nothing to tell apart and the rest is skipped.
  if (::stat(dir.native().c_str(), &tmpInfo) != 0 || ::stat("/dev/shm", &shmInfo) != 0 ||
      tmpInfo.st_dev == shmInfo.st_dev) {
    GTEST_SKIP() << "the temporary folder and /dev/shm are on one device here";
  }
  TempDir other("/dev/shm");
  EXPECT_FALSE(OVFile(dir.text("a")).onSameVolume(OVFile(other.text())));
}

// The top of a mounted file system is where the system keeps folders of its own.
TEST(OVFileTest, FileSystemRootIsTheTopOfAMount) {
  TempDir dir;
  dir.makeDir("sub");
  dir.writeFile("file.txt", "x");
  struct Row {
    const char* name;
    std::string text;
    bool expected;
  };
  // Being on a mounted file system is not enough: \proc is the top of its mount and passes, while
  // \proc\self lies inside the same mount and does not. A trailing backslash changes nothing.
  const Row rows[] = {
      {"the root of everything", "\\", true},
      {"the process file system", "\\proc", true},
      {"the same, as a directory path", "\\proc\\", true},
      {"a folder inside a file system", dir.text("sub"), false},
      {"a folder inside /proc", "\\proc\\self", false},
      {"a file", dir.text("file.txt"), false},
      {"a missing entry", dir.text("none"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OVFile(row.text).isFileSystemRoot(), row.expected);
  }
}

// The fields are taken as UTC on the way in and out. 1709370303 is 2024-03-02 09:05:03 UTC, so a
// detour through local time would shift it on any machine whose zone is not UTC.
TEST(OVFileTest, ModifiedDateRoundTripsAsUtc) {
  TempDir dir;
  dir.writeFile("f", "x");
  OVFile file(dir.text("f"));
  struct tm time = ov::test::calendarTime(2024, 3, 2, 9, 5, 3);
  ASSERT_TRUE(file.setModifiedDate(time));
  struct tm read {};
  ASSERT_TRUE(file.getModifiedDate(read));
  EXPECT_EQ(timegm(&read), 1709370303);
  EXPECT_EQ(OVPath::join(OVPath(dir.text().c_str()), OVPath("f")).getModified(),
            "2024-03-02 09:05:03");
  OVFile folder(dir.text());
  // Folders refuse a date, matching getModifiedDate, which gives none for them.
  EXPECT_FALSE(folder.setModifiedDate(time));
}

TEST(OVFileTest, MkfileIsExclusiveAndKeepsAttributes) {
  TempDir dir;
  OVFile file(dir.text("new.txt"));
  ASSERT_TRUE(file.mkfile(OVFile::Normal, "content"));
  EXPECT_EQ(dir.readFile("new.txt"), "content");
  // An existing file makes mkfile return false and its content stays; mkfile does not overwrite.
  EXPECT_FALSE(file.mkfile(OVFile::Normal, "other"));
  EXPECT_EQ(dir.readFile("new.txt"), "content");
  // Normal means that no other attribute is set, so it holds here and fails for the marked file
  // below.
  EXPECT_TRUE(file.existsAttributes(OVFile::Normal));
  EXPECT_FALSE(file.existsAttributes(OVFile::Hidden));

  OVFile empty(dir.text("empty"));
  ASSERT_TRUE(empty.mkfile(0, ""));
  EXPECT_EQ(empty.getSize(), 0u);

  OVFile marked(dir.text("marked"));
  ASSERT_TRUE(marked.mkfile(OVFile::Hidden | OVFile::System | OVFile::ReadOnly, "x"));
  EXPECT_TRUE(marked.existsAttributes(OVFile::Hidden | OVFile::System | OVFile::ReadOnly));
  EXPECT_FALSE(marked.existsAttributes(OVFile::Normal));
  EXPECT_FALSE(marked.canWrite());
  struct stat info {};
  ASSERT_EQ(::stat(dir.nativeOf("marked").c_str(), &info), 0);
  // ReadOnly shows in the mode as missing write bits for owner, group and others, so other
  // programs respect it as well.
  EXPECT_EQ(info.st_mode & 0222, 0u);
  // getxattr adds no terminator. The zeroed buffer and the limit of 31 leave a zero at the end for
  // the string comparison.
  char value[32] = {};
  ASSERT_GT(::getxattr(dir.nativeOf("marked").c_str(), pfs::kAttributeName, value, 31), 0);
  EXPECT_STREQ(value, "6");

  // setAttributes replaces the whole set: giving Hidden alone drops System and ReadOnly, and the
  // file becomes writable again.
  ASSERT_TRUE(marked.setAttributes(OVFile::Hidden));
  EXPECT_TRUE(marked.existsAttributes(OVFile::Hidden));
  EXPECT_FALSE(marked.existsAttributes(OVFile::System));
  EXPECT_TRUE(marked.canWrite());
  ASSERT_TRUE(marked.setAttributes(OVFile::Normal));
  EXPECT_TRUE(marked.existsAttributes(OVFile::Normal));

  // A missing parent folder is an exception with ENOENT, unlike an existing file, which is a plain
  // false. The message has to name the path as the caller wrote it.
  OVFile nowhere(dir.text("missing\\f.txt"));
  try {
    nowhere.mkfile(0, "x");
    FAIL() << "no exception";
  } catch (const ov::OVPlatformSpecificException& error) {
    EXPECT_EQ(error.getCode(), ENOENT);
    EXPECT_NE(error.message().find(dir.text("missing\\f.txt")), std::string::npos);
  }
}

TEST(OVFileTest, MkfileThatCannotBeFilledLeavesNothing) {
  TempDir dir;
  // A file-size limit makes the write fail part-way; the signal it raises is ignored
  // so the write reports EFBIG instead.
  struct sigaction ignore {};
  // Signal handling and limits belong to the whole process, so the old values are kept and put
  // back before the final checks; otherwise later tests would run under them.
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Lowers the soft limit and leaves the hard one, since an unprivileged process could not raise
  // that again. Of the 5000 bytes below, at most 1000 fit.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  OVFile file(dir.text("big.bin"));
  // A flag instead of FAIL inside the try block: FAIL returns from the test at once and would skip
  // restoring the limit and the signal.
  bool threw = false;
  try {
    file.mkfile(0, std::string(5000, 'x'));
  } catch (const ov::OVPlatformSpecificException& error) {
    threw = true;
    EXPECT_EQ(error.getCode(), EFBIG);
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_TRUE(threw);
  // The partly written file must be gone, or a later mkfile would find the name taken.
  EXPECT_FALSE(dir.exists("big.bin"));
}

// On a folder ReadOnly is a mark, not a mode change. canWrite reports false, yet the owner's write
// bit stays and files can still be made inside.
TEST(OVFileTest, ReadOnlyDirectoryStaysWritable) {
  TempDir dir;
  dir.makeDir("custom");
  OVFile folder(dir.text("custom"));
  ASSERT_TRUE(folder.setAttributes(OVFile::ReadOnly | OVFile::System));
  EXPECT_TRUE(folder.existsAttributes(OVFile::ReadOnly | OVFile::System));
  EXPECT_FALSE(folder.canWrite());
  struct stat info {};
  ASSERT_EQ(::stat(dir.nativeOf("custom").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IWUSR, 0u);
  EXPECT_TRUE(OVFile(dir.text("custom\\inside")).mkfile(0, "x"));
  // The placeholder layer's bits do not disturb it.
  ASSERT_TRUE(pfs::OVNativeFile::setStoredAttributes(folder.path(), pfs::kAttributeOffline));
  // Storing the offline bit must leave ReadOnly alone, as both are kept for the same entry.
  EXPECT_TRUE(folder.existsAttributes(OVFile::ReadOnly));
  ASSERT_TRUE(folder.setAttributes(OVFile::Normal));
  EXPECT_TRUE(folder.canWrite());
  EXPECT_FALSE(folder.existsAttributes(OVFile::ReadOnly));
}

// The file holds 100 bytes on disk, but while the recall bit is set getSize answers 0. Clearing
// the stored bits brings the 100 back, so the size depends on the mark and not on the content.
TEST(OVFileTest, PlaceholderWithoutDataHasSizeZero) {
  TempDir dir;
  dir.writeFile("p", std::string(100, 'x'));
  ASSERT_TRUE(
      pfs::OVNativeFile::setStoredAttributes(dir.text("p"), pfs::kAttributeRecallOnDataAccess));
  OVFile placeholder(dir.text("p"));
  EXPECT_EQ(placeholder.getSize(), 0u);
  // Changing the user-visible attributes keeps the placeholder state.
  ASSERT_TRUE(placeholder.setAttributes(OVFile::Hidden));
  // Exact equality, so neither a lost recall bit nor a stray extra one passes.
  EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text("p")),
            pfs::kAttributeHidden | pfs::kAttributeRecallOnDataAccess);
  ASSERT_TRUE(pfs::OVNativeFile::setStoredAttributes(dir.text("p"), 0));
  EXPECT_EQ(placeholder.getSize(), 100u);
}

TEST(OVFileTest, IdentitySurvivesRenameAndMatchesPathIdentity) {
  TempDir dir;
  dir.writeFile("a", "1");
  dir.writeFile("b", "2");
  std::string before = OVFile(dir.text("a")).getUID();
  // 32 hex digits are 16 bytes: the first 16 digits carry the inode number, the last 16 what tells
  // its uses apart.
  ASSERT_EQ(before.size(), 32u);
  EXPECT_EQ(before.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The upper half tells the inode's lives apart (birth time or generation).
  EXPECT_NE(before.substr(16), std::string(16, '0'));
  struct stat info {};
  ASSERT_EQ(::stat(dir.nativeOf("a").c_str(), &info), 0);
  // Two digits and the terminator. An inode number of 0x1234 must start the identity with "34".
  char expected[3];
  std::snprintf(expected, sizeof expected, "%02x", static_cast<unsigned>(info.st_ino & 0xFF));
  EXPECT_EQ(before.substr(0, 2), expected);  // little-endian: the low byte first

  EXPECT_NE(before, OVFile(dir.text("b")).getUID());
  ASSERT_EQ(::rename(dir.nativeOf("a").c_str(), dir.nativeOf("renamed").c_str()), 0);
  // A rename keeps the inode, so the identity follows the file to its new name, while the old name
  // yields an empty string.
  EXPECT_EQ(OVFile(dir.text("renamed")).getUID(), before);
  EXPECT_EQ(OVPath(dir.text("renamed")).getUID(), before);
  EXPECT_EQ(OVFile(dir.text("a")).getUID(), "");
  EXPECT_EQ(OVFile(dir.text()).getUID().size(), 32u);  // directories have one too

  // Read through a descriptor (write-only, as a file just made is held) it is the same.
  const int fd = ::open(dir.nativeOf("renamed").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Asking by descriptor must give the same text as asking by path, since the two are compared. An
  // invalid descriptor gives an empty string, just like a missing path.
  EXPECT_EQ(pfs::OVNativeFile::identity(fd), before);
  ::close(fd);
  EXPECT_EQ(pfs::OVNativeFile::identity(-1), "");
}

// A file system hands a freed inode number out again at once; the new file must not
// carry the identity of the deleted one, or it would pass for that file moved.
TEST(OVFileTest, IdentityOfAReusedInodeDiffers) {
  TempDir dir;
  int reused = 0;
  // Whether a number is reused is up to the file system, so the test tries 20 times and judges
  // just the rounds where it happened.
  for (int round = 0; round < 20; ++round) {
    dir.writeFile("a", "1");
    struct stat first {};
    ASSERT_EQ(::stat(dir.nativeOf("a").c_str(), &first), 0);
    std::string before = OVFile(dir.text("a")).getUID();
    // The first file has to go before the second is made, or its inode number would not be free.
    ASSERT_EQ(::unlink(dir.nativeOf("a").c_str()), 0);
    dir.writeFile("b", "2");
    struct stat second {};
    ASSERT_EQ(::stat(dir.nativeOf("b").c_str(), &second), 0);
    std::string after = OVFile(dir.text("b")).getUID();
    ASSERT_EQ(::unlink(dir.nativeOf("b").c_str()), 0);
    if (first.st_ino != second.st_ino) continue;
    ++reused;
    EXPECT_NE(before, after) << "round " << round;
    // With equal first halves, the difference found above must come from the upper half.
    EXPECT_EQ(before.substr(0, 16), after.substr(0, 16));  // the same inode number
  }
  if (reused == 0) GTEST_SKIP() << "this file system never reused an inode number";
}

TEST(OVFileTest, EntryInfoReadsKindSizeTimeIdentityAndAttributes) {
  TempDir dir;
  dir.writeFile("f.txt", "12345");
  dir.makeDir("d");
  struct tm time = ov::test::calendarTime(2021, 3, 4, 5, 6, 7);
  OVFile file(dir.text("f.txt"));
  ASSERT_TRUE(file.setModifiedDate(time));
  // Both attributes are set on top of the date, and one getEntryInfo call must return them
  // together with kind, size and identity, in agreement with the single queries.
  ASSERT_TRUE(file.setAttributes(OVFile::Hidden | OVFile::Temporary));

  OVFile::EntryInfo info;
  ASSERT_TRUE(file.getEntryInfo(info));
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.modified, "2021-03-04 05:06:07");
  EXPECT_EQ(info.uid, file.getUID());
  EXPECT_TRUE(info.hidden);
  EXPECT_TRUE(info.temporary);
  EXPECT_TRUE(file.existsAttributes(OVFile::Temporary));

  OVFile::EntryInfo folder;
  ASSERT_TRUE(OVFile(dir.text("d")).getEntryInfo(folder));
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_EQ(folder.size, 0u);
  EXPECT_FALSE(folder.hidden);
  EXPECT_EQ(folder.uid, OVFile(dir.text("d")).getUID());

  OVFile::EntryInfo untouched;
  // As with the dates, a failed call must not touch the caller's struct; 99 is the marker.
  untouched.size = 99;
  EXPECT_FALSE(OVFile(dir.text("missing")).getEntryInfo(untouched));
  EXPECT_EQ(untouched.size, 99u);
}

TEST(OVFileTest, MkdirAndMkdirs) {
  TempDir dir;
  OVFile deep(dir.text("a\\b\\c.txt"));
  // mkdirs makes the folders above the last part of the path: a and b are created, c.txt is not.
  ASSERT_TRUE(deep.mkdirs());
  EXPECT_TRUE(OVFile(dir.text("a\\b")).directoryExists());
  EXPECT_FALSE(dir.exists("a/b/c.txt"));
  EXPECT_TRUE(deep.mkdirsIfNotExists());

  OVFile existing(dir.text("a"));
  // mkdir reports false for a folder that is already there, whereas mkdirsIfNotExists above counts
  // that as success.
  EXPECT_FALSE(existing.mkdir());
  OVFile fresh(dir.text("n"));
  EXPECT_TRUE(fresh.mkdir());

  dir.writeFile("file", "x");
  // A plain file stands where a folder is needed, so both variants return false.
  EXPECT_FALSE(OVFile(dir.text("file\\sub\\x")).mkdirs());
  EXPECT_FALSE(OVFile(dir.text("file\\sub\\x")).mkdirsIfNotExists());
  // An unmapped drive is never created as a folder.
  EXPECT_FALSE(OVFile(OVPath("Q:\\x\\y")).mkdirs());
  // A relative path is refused with an exception, not a false, as it has no fixed place to start
  // from.
  EXPECT_THROW(OVFile(OVPath("rel\\x")).mkdirs(), ov::OVInvalidArgumentException);
}

// mkdirs over folders that are partly or wholly there, also through a link: what it
// answers and which folders exist afterwards.
TEST(OVFileTest, MkdirsOverExistingFolders) {
  // created holds the value mkdirs returns. It is true as well when nothing had to be made, as in
  // the first row.
  struct Case {
    const char* name;
    const char* path;  // below the temporary folder, the file name last
    bool created;
    std::vector<const char*> folders;  // that exist afterwards
  };
  // The link leads to a/b, so link\e\f.txt must produce a/b/e in the real tree.
  const std::vector<Case> cases = {
      {"whole folder there", "a\\b\\c\\f.txt", true, {"a/b/c"}},
      {"last folder missing", "a\\b\\d\\f.txt", true, {"a/b/d"}},
      {"several folders missing", "a\\x\\y\\z\\f.txt", true, {"a/x/y/z"}},
      {"folder there through a link", "link\\c\\f.txt", true, {"a/b/c"}},
      {"folder missing below a link", "link\\e\\f.txt", true, {"a/b/e"}},
      {"a file in the way", "a\\plain\\g\\f.txt", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each row, so that folders made by one row cannot help the next.
    TempDir dir;
    dir.makeDir("a/b/c");
    dir.writeFile("a/plain", "x");
    std::filesystem::create_directory_symlink(dir.nativeOf("a/b"), dir.nativeOf("link"));
    EXPECT_EQ(OVFile(OVPath(dir.text(c.path).c_str())).mkdirs(), c.created);
    for (const char* folder : c.folders)
      EXPECT_TRUE(std::filesystem::is_directory(dir.nativeOf(folder)));
    EXPECT_FALSE(dir.exists("a/plain/g"));
    // The link must still be a link; replacing it with a real folder would cut the path off from
    // a/b.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.nativeOf("link")));
  }
}

// rm has three outcomes: true when removed, false when the entry is missing or the system will not
// let it go, and an exception for a folder that is not empty.
TEST(OVFileTest, RmReportsFailures) {
  TempDir dir;
  dir.writeFile("f", "x");
  dir.makeDir("d/e");
  EXPECT_TRUE(OVFile(dir.text("f")).rm());
  EXPECT_FALSE(dir.exists("f"));
  EXPECT_FALSE(OVFile(dir.text("f")).rm());  // missing: false, not success

  dir.writeFile("stuck", "x");
  // Deleting depends on the folder's permissions and not on the file's own mode, so a read-only
  // file would not do here. The immutable flag does block it.
  OV_SET_IMMUTABLE_OR_SKIP(dir.nativeOf("stuck"));
  EXPECT_FALSE(OVFile(dir.text("stuck")).rm());
  EXPECT_TRUE(dir.exists("stuck"));
  // Cleared before going on, because an immutable file would resist the removal of the folder
  // around it too.
  ov::fstest::setImmutable(dir.nativeOf("stuck"), false);

  try {
    OVFile(dir.text("d")).rm();
    FAIL() << "no exception";
  } catch (const ov::OVPlatformSpecificException& error) {
    EXPECT_EQ(error.getCode(), ENOTEMPTY);
    EXPECT_NE(error.message().find("Cannot remove " + dir.text("d")), std::string::npos);
  }
  // rm also takes a folder, provided it is empty.
  EXPECT_TRUE(OVFile(dir.text("d\\e")).rm());
}

// The tree holds a link to an outside folder and one to an outside file. Following either while
// deleting would destroy data that does not belong to the tree, so links have to be removed as
// entries.
TEST(OVFileTest, RmdirSparesSymlinkTargets) {
  TempDir outside;
  outside.writeFile("keep.txt", "keep");
  outside.makeDir("sub");
  outside.writeFile("sub/inner.txt", "inner");
  TempDir dir;
  dir.makeDir("tree/a/b");
  dir.writeFile("tree/a/b/f", "x");
  dir.writeFile("tree/top", "y");
  ASSERT_EQ(::symlink(outside.native().c_str(), dir.nativeOf("tree/a/link").c_str()), 0);
  ASSERT_EQ(::symlink(outside.nativeOf("keep.txt").c_str(), dir.nativeOf("tree/filelink").c_str()),
            0);
  ASSERT_EQ(::symlink(outside.native().c_str(), dir.nativeOf("rootlink").c_str()), 0);

  EXPECT_TRUE(OVFile(dir.text("tree")).rmdir());
  EXPECT_FALSE(dir.exists("tree"));
  EXPECT_EQ(outside.readFile("keep.txt"), "keep");
  EXPECT_EQ(outside.readFile("sub/inner.txt"), "inner");

  // A tree that is itself a link: the link goes, the target stays.
  EXPECT_TRUE(OVFile(dir.text("rootlink")).rmdir());
  EXPECT_FALSE(dir.exists("rootlink"));
  EXPECT_EQ(outside.readFile("sub/inner.txt"), "inner");

  dir.writeFile("plain", "x");
  // rmdir answers false for a plain file and leaves other kinds of removal to rm.
  EXPECT_FALSE(OVFile(dir.text("plain")).rmdir());
  EXPECT_FALSE(OVFile(dir.text("missing")).rmdir());
}

// One entry that cannot go does not end the work: its siblings, before and after it in whatever
// order they are listed, are still removed, and the exception comes afterwards.
TEST(OVFileTest, RmdirRemovesTheRestThenThrowsAtAnImmutableFile) {
  TempDir dir;
  dir.makeDir("tree/a/locked");
  dir.makeDir("tree/b/c");
  dir.makeDir("tree/z");
  dir.writeFile("tree/one", "1");
  dir.writeFile("tree/a/two", "2");
  dir.writeFile("tree/a/locked/stuck", "s");
  dir.writeFile("tree/a/locked/gone", "g");
  dir.writeFile("tree/b/c/three", "3");
  dir.writeFile("tree/z/four", "4");
  OV_SET_IMMUTABLE_OR_SKIP(dir.nativeOf("tree/a/locked/stuck"));

  try {
    OVFile(dir.text("tree")).rmdir();
    // ADD_FAILURE lets the test run on to where the immutable flag is cleared; FAIL would return
    // and leave it set.
    ADD_FAILURE() << "no exception";
  } catch (const ov::OVPlatformSpecificException& error) {
    // The message names the innermost folder that could not be removed, not the file inside it and
    // not the tree the caller asked for.
    EXPECT_EQ(error.message(), "OVPlatformSpecificException[" + error.getCodeDescription() +
                                   "]: Cannot remove " + dir.text("tree\\a\\locked"));
  }
  ov::fstest::setImmutable(dir.nativeOf("tree/a/locked/stuck"), false);
  EXPECT_TRUE(dir.exists("tree/a/locked/stuck"));
  // "gone" shared a folder with the stuck file, while b and z are whole branches beside it.
  for (const char* gone : {"tree/one", "tree/a/two", "tree/a/locked/gone", "tree/b", "tree/z"}) {
    EXPECT_FALSE(dir.exists(gone)) << gone;
  }
}

TEST(OVFileTest, RenameDirWithSuffixTable) {
  TempDir dir;
  dir.makeDir("Sync");
  dir.makeDir("Docs");
  dir.makeDir("Docs (Old)");
  dir.makeDir("Docs (Old) (1)");
  dir.makeDir("Pics");
  dir.writeFile("Pics (Old)", "a file is not in the way of a directory name");
  dir.writeFile("file", "x");
  struct Case {
    const char* name;
    const char* entry;
    const char* expected;
  };
  // "Docs" and "Docs\" name the same folder and both expect number 2, which works only if the call
  // picks a free name and leaves the folder where it is. The first try carries the suffix alone,
  // then (1), (2) and so on. What is no directory comes back unchanged, and a free name comes back
  // in directory form with a backslash.
  const Case cases[] = {
      {"free name", "Sync", "Sync (Old)\\"},
      {"numbered past taken names", "Docs", "Docs (Old) (2)\\"},
      {"directory form input", "Docs\\", "Docs (Old) (2)\\"},
      {"only a file in the way", "Pics", "Pics (Old)\\"},
      {"not a directory", "file", "file"},
      {"missing", "none", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVPath result = OVFile(dir.text(c.entry)).renameDirWithSuffix(" (Old)");
    EXPECT_EQ(result.toString(), dir.text(c.expected));
  }
}

// The suffix goes between stem and extension, and a number follows if that name is taken. The
// result must fit the usual limit of 255 bytes, which the long names here reach or nearly reach.
TEST(OVFileTest, FindNameWithSuffixTable) {
  TempDir dir;
  dir.writeFile("report.docx", "r");
  dir.writeFile("report (Local Copy).docx", "taken");
  dir.writeFile("notes", "n");
  dir.writeFile("notes (Local Copy)", "taken");
  dir.writeFile("notes (Local Copy) (1)", "taken");
  dir.writeFile("free.txt", "f");
  dir.writeFile(".env", "e");
  dir.writeFile("archive.tar.gz", "a");
  // Names at the file-name limit: the stem gives way to the suffix, whole characters
  // at a time ("\xc3\xa9" is one two-byte character).
  const std::string longStem(251, 'x');
  dir.writeFile(longStem + ".txt", "l");
  std::string wideStem = "x";
  for (int i = 0; i < 125; ++i) wideStem += "\xc3\xa9";
  dir.writeFile(wideStem + ".txt", "w");
  dir.writeFile(std::string(251, 'w') + ".txt", "w");
  // Takes the first shortened name, so a number is needed. " (1)" costs 4 more bytes, and the stem
  // shrinks from 238 to 234.
  dir.writeFile(std::string(238, 'w') + " (Local Copy).txt", "taken");
  // Suffix and extension together would need 13 + 251 bytes, more than 255. The name is then
  // treated as having no extension and cut to 242 bytes before the suffix.
  const std::string longExtension = "a." + std::string(250, 'e');
  dir.writeFile(longExtension, "e");
  struct Case {
    std::string name;
    std::string entry;
    std::string expected;
  };
  // There is room for 238 bytes, but "x" and 118 two-byte characters already make 237. The next
  // character would be split, so one byte stays unused.
  std::string wideCut = "x";
  for (int i = 0; i < 118; ++i) wideCut += "\xc3\xa9";
  const Case cases[] = {
      {"numbered", "report.docx", "report (Local Copy) (1).docx"},
      {"no extension gets no dot", "notes", "notes (Local Copy) (2)"},
      {"first name free", "free.txt", "free (Local Copy).txt"},
      {"missing entry unchanged", "missing.txt", "missing.txt"},
      {"a leading dot is no extension", ".env", ".env (Local Copy)"},
      {"only the last extension", "archive.tar.gz", "archive.tar (Local Copy).gz"},
      {"long name shortened", longStem + ".txt", std::string(238, 'x') + " (Local Copy).txt"},
      {"long numbered name shortened", std::string(251, 'w') + ".txt",
       std::string(234, 'w') + " (Local Copy) (1).txt"},
      {"multi-byte stem cut between characters", wideStem + ".txt", wideCut + " (Local Copy).txt"},
      {"extension too long to keep", longExtension, longExtension.substr(0, 242) + " (Local Copy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVPath result = OVFile(dir.text(c.entry)).findNameWithSuffix(" (Local Copy)");
    EXPECT_EQ(result.toString(), dir.text(c.expected));
  }
}

TEST(OVFileTest, LockStopsTheProjectsOwnWriters) {
  TempDir dir;
  dir.writeFile("locked.txt", "original");
  dir.writeFile("source.txt", "replacement");
  OVFile file(dir.text("locked.txt"));
  // getLock only hands out the object; nothing is locked until lock() is called.
  ov::fs::OVFileLock lock = file.getLock();
  EXPECT_FALSE(lock.isLocked());
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(lock.isLocked());
  EXPECT_TRUE(lock.lock());  // already held

  // O_TRUNC in a plain open would empty the file before any lock could be checked. The content
  // check further down shows that a refused writer has changed nothing.
  int fd = pfs::OVNativeFile::openForWriting(file.path(), O_WRONLY | O_TRUNC, 0644);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EAGAIN);
  std::ofstream out;
  EXPECT_FALSE(file.openWriteStream(out));
  EXPECT_FALSE(OVPath::copy(OVPath(dir.text("source.txt")), OVPath(file.path())));
  EXPECT_FALSE(OVPath::move(OVPath(dir.text("source.txt")), OVPath(file.path())));
  // The lock covers the name as well: the file can be neither moved away nor deleted while it is
  // held.
  EXPECT_FALSE(OVPath::move(OVPath(file.path()), OVPath(dir.text("elsewhere.txt"))));
  EXPECT_FALSE(OVFile(file.path()).rm());
  EXPECT_EQ(dir.readFile("locked.txt"), "original");
  std::ifstream in;
  EXPECT_TRUE(file.openReadStream(in));  // readers are welcome

  // Copies share the lock: unlocking through one releases it for all.
  ov::fs::OVFileLock copy(lock);
  // isLocked answers for the one object: the copy starts with false although the file is locked,
  // and the first object still says true after the copy has released it. Whether the file is free
  // shows in the open below, which now succeeds.
  EXPECT_FALSE(copy.isLocked());
  EXPECT_TRUE(copy.unlock());
  EXPECT_TRUE(lock.isLocked());
  fd = pfs::OVNativeFile::openForWriting(file.path(), O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // While a writer holds the file, nobody takes the lock.
  ov::fs::OVFileLock blocked(file);
  // Exclusion works both ways: an open writing descriptor keeps the lock from being taken until it
  // is closed.
  EXPECT_FALSE(blocked.lock());
  ::close(fd);
  EXPECT_TRUE(blocked.lock());
  EXPECT_TRUE(blocked.unlock());
  EXPECT_TRUE(OVPath::copy(OVPath(dir.text("source.txt")), OVPath(file.path())));
  EXPECT_EQ(dir.readFile("locked.txt"), "replacement");

  ov::fs::OVFileLock none;
  // Without a file there is nothing to lock, but unlock still reports success, so it can be called
  // without asking first.
  EXPECT_FALSE(none.lock());
  EXPECT_TRUE(none.unlock());
  EXPECT_FALSE(OVFile(dir.text("missing")).getLock().lock());
}

// A named pipe in the sync folder has no other end: locking it, copying it or opening
// it for writing must be refused at once instead of waiting forever for a peer; a
// directory is no file to lock either.
TEST(OVFileTest, LockWriterAndCopyRefuseWhatIsNoPlainFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.nativeOf("pipe").c_str(), 0600), 0);
  ASSERT_TRUE(OVFile(dir.text("folder\\")).mkdir());
  enum Operation { Lock, Write, Copy };
  struct Case {
    const char* name;
    const char* entry;
    Operation operation;
  };
  const Case cases[] = {
      {"lock a named pipe", "pipe", Lock},
      {"write a named pipe", "pipe", Write},
      {"copy a named pipe", "pipe", Copy},
      {"lock a directory", "folder", Lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = dir.text(c.entry);
    // Runs in a thread of its own so that a call stuck on the pipe becomes a failure after 20
    // seconds instead of hanging the whole test run.
    auto attempt = std::async(std::launch::async, [&] {
      switch (c.operation) {
        case Lock:
          return OVFile(text).getLock().lock();
        case Write: {
          const int fd = pfs::OVNativeFile::openForWriting(text, O_WRONLY | O_CREAT, 0644);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        }
        case Copy:
          return OVPath::copy(OVPath(text), OVPath(dir.text("copy")));
      }
      // Reached by no listed operation; true would make the check below fail if a new one were
      // added without a case.
      return true;
    });
    if (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting for the other end of the pipe";
      // Give it its peer so that the attempt ends.
      const int peer =
          ::open(dir.nativeOf(c.entry).c_str(),
                 (c.operation == Write ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC);
      // The peer has to stay open until the attempt is through. Leaving the loop body without it
      // would not help, since the future's destructor waits for the thread too.
      attempt.wait();
      if (peer >= 0) ::close(peer);
      continue;
    }
    EXPECT_FALSE(attempt.get());
  }
  // A refused copy must not leave an empty target behind.
  EXPECT_FALSE(dir.exists("copy"));
}

// A name cut at a zero byte would be another entry: "a" for "a<NUL>b". Such a text
// names nothing, and nothing is done to the entry its first part names.
TEST(OVFileTest, ZeroByteInANameNamesNothing) {
  TempDir dir;
  dir.writeFile("a", "kept");
  dir.writeFile("source.txt", "s");
  // The zero byte is added through the length constructor because a literal would lose it. Handed
  // on as a C string, this path would read as "a", which exists, so each call below would hit the
  // wrong file.
  OVFile cut(dir.text("a") + std::string(1, '\0') + "b");
  EXPECT_FALSE(cut.exists());
  EXPECT_FALSE(cut.rm());
  EXPECT_FALSE(cut.getLock().lock());
  EXPECT_FALSE(OVPath::copy(OVPath(dir.text("source.txt")), OVPath(cut.path())));
  EXPECT_FALSE(OVPath::move(OVPath(dir.text("source.txt")), OVPath(cut.path())));
  EXPECT_EQ(dir.readFile("a"), "kept");
  // The refused move must also leave its source in place.
  EXPECT_TRUE(dir.exists("source.txt"));
}

TEST(OVFileTest, MvdirRenamesAndKeepsTheOldPath) {
  TempDir dir;
  dir.makeDir("old/inner");
  OVFile folder(dir.text("old"));
  ASSERT_TRUE(folder.mvdir(dir.text("new")));
  // mvdir does not update the object, which goes on naming the old place. The second call
  // therefore finds no folder there and returns false; to go on with the moved folder, make a new
  // OVFile.
  EXPECT_EQ(folder.path(), dir.text("old"));
  EXPECT_TRUE(dir.exists("new/inner"));
  EXPECT_FALSE(folder.mvdir(dir.text("again")));
}

}  // namespace
