/*
 * Checks the flat and the recursive directory iterators against real files, links and permissions
 * in temporary directories. Both report their end by comparing equal to a default-constructed
 * iterator, and an unreadable directory looks the same, so failed() is what tells the two apart.
 * Listing order is left to the file system, so the tests compare sets or sorted lists, and check
 * order only where the walk promises it. Entry details are read twice, once through the listing
 * and once by another route, and both readings must agree.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVRecursiveDirectoryIterator.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::fs::OVDirectoryIterator;
using ov::fs::OVPath;
using ov::fs::OVRecursiveDirectoryIterator;
using ov::test::TempDir;

// Collects into a set, so callers need not care in which order the file system lists the entries.
std::set<std::string> names(const OVPath& dir) {
  std::set<std::string> out;
  for (OVDirectoryIterator it(dir), end; it != end; ++it) out.insert(it.name());
  return out;
}

// The walk as texts relative to `root` ("d\z").
std::vector<std::string> walk(const TempDir& root, const std::string& sub, bool* failed) {
  std::vector<std::string> out;
  // Ends in a separator so that cutting it off leaves a relative text: for sub "tree", the path
  // "...\tree\ok\file" becomes "ok\file".
  const std::string prefix = root.text(sub.empty() ? "" : sub + "\\");
  OVRecursiveDirectoryIterator it{OVPath(prefix.c_str())}, end;
  for (; it != end; it.next()) out.push_back(it->path().substr(prefix.size()));
  // Asked after the loop, because a directory that cannot be read may turn up anywhere in the
  // walk.
  if (failed != nullptr) *failed = it.failed();
  return out;
}

// Runs `body` on a thread whose effective capabilities no longer bypass file modes,
// so a root test process meets permission errors like any user. Capabilities are
// per thread on Linux; the rest of the process keeps them.
void runWithoutFileCapabilities(const std::function<void()>& body) {
  // A failed ASSERT returns from this lambda alone: the failure is recorded and `body` does not
  // run, but the calling test goes on.
  std::thread worker([&body] {
    if (::geteuid() == 0) {
      // Pid 0 means the calling thread. Version 3 spreads its 64-bit sets over two 32-bit structs,
      // which is why `data` needs two elements.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
      // Both capabilities have numbers below 32, so their bits lie in data[0]: 1 << 1 and 1 << 2
      // give the mask 6.
      const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
      data[0].effective &= ~dropped;
      ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    }
    body();
  });
  // `body` and what it captures belong to the caller, so the thread has to end before this
  // returns.
  worker.join();
}

TEST(OVDirectoryIteratorTest, EmptyMissingAndFileListNothing) {
  TempDir dir;
  dir.makeDir("empty");
  dir.writeFile("file", "x");
  // A missing path and a plain file are ordinary empty results, not failures. "EMPTY" cannot show
  // whether case matters: it lists nothing either way, since the folder "empty" has no entries.
  for (const char* entry : {"empty", "missing", "file", "EMPTY"}) {
    SCOPED_TRACE(entry);
    OVDirectoryIterator it{OVPath(dir.text(entry).c_str())};
    EXPECT_TRUE(it == OVDirectoryIterator());
    EXPECT_EQ(it.name(), "");
    EXPECT_FALSE(it.failed());
    OVRecursiveDirectoryIterator walkIt{OVPath(dir.text(entry).c_str())};
    EXPECT_TRUE(walkIt == OVRecursiveDirectoryIterator());
    EXPECT_FALSE(walkIt.failed());
  }
}

TEST(OVDirectoryIteratorTest, ListsEveryEntryButDotsAndUnportableNames) {
  TempDir dir;
  dir.makeDir("r/d");
  dir.writeFile("r/x", "1");
  dir.writeFile("r/.hidden", "2");
  // One file name on Linux, but the backslash separates components in OVPath texts, so the name
  // could not be told from a file "slash" in a folder "back".
  dir.writeFile("r/back\\slash", "3");
  // The byte 0xff occurs nowhere in valid UTF-8, while the two bytes of the next name form one
  // valid character.
  dir.writeFile("r/bad\xff", "4");
  dir.writeFile("r/\xC3\xBC", "5");
  const std::set<std::string> expected{"d", "x", ".hidden", "\xC3\xBC"};
  // The log lies beside "r", not in it, so it does not show up in the listing under test.
  ov::internal::OVLogWin::setFile(dir.nativeOf("log"));
  EXPECT_EQ(names(OVPath(dir.text("r").c_str())), expected);
  ov::internal::OVLogWin::setFile(std::string());
  const std::string log = dir.readFile("log");
  EXPECT_NE(log.find("r/back\\slash: the name is not valid UTF-8 or holds a backslash"),
            std::string::npos)
      << log;
  // The log spells the bad byte out as the four characters \xff, so the log line itself stays
  // readable text.
  EXPECT_NE(log.find("r/bad\\xff:"), std::string::npos) << log;
  EXPECT_EQ(names(OVPath(dir.text("r\\").c_str())), expected);

  for (OVDirectoryIterator it{OVPath(dir.text("r").c_str())}, end; it != end; ++it) {
    EXPECT_EQ(it->path(), dir.text("r\\" + it.name()));  // no trailing "\" for d either
    EXPECT_EQ(it->isDirectory(), it.name() == "d");
    EXPECT_FALSE(it.failed());
  }
}

// What the listing reads of an entry from the open directory is what the entry tells
// when asked by its whole path, for every kind of entry a sync folder holds.
TEST(OVDirectoryIteratorTest, EntryInfoIsWhatTheEntryTellsByItsPath) {
  namespace pfs = ov::platform::fs;
  TempDir dir;
  dir.writeFile("r/plain", "content");
  dir.writeFile("r/empty", "");
  dir.makeDir("r/folder");
  dir.writeFile("r/marked", "x");
  // Holds 100 bytes on disk, yet is expected to list size 0: the stored recall attribute set below
  // marks its data as away.
  dir.writeFile("r/away", std::string(100, 'x'));
  dir.writeFile("r/target", "linked");
  ov::fs::OVFile marked(dir.text("r\\marked"));
  ASSERT_TRUE(marked.setAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::Temporary));
  ASSERT_TRUE(pfs::OVNativeFile::setStoredAttributes(dir.text("r\\away"),
                                                     pfs::kAttributeRecallOnDataAccess));
  ASSERT_EQ(::symlink("target", dir.nativeOf("r/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", dir.nativeOf("r/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.nativeOf("r/dangling").c_str()), 0);

  // `readable` tells whether entry info can be had at all; for the dangling link it cannot, and
  // the other fields are then not compared.
  struct Case {
    const char* name;
    bool readable;
    bool isDirectory;
    bool isLink;
    uint64_t size;
    bool hidden;
    bool dataAway;
  };
  // A link reports its target's kind and size with isLink set: "to-file" has the 6 bytes of
  // "linked", and "to-folder" counts as a directory.
  const Case cases[] = {
      {"plain", true, false, false, 7, false, false},
      {"empty", true, false, false, 0, false, false},
      {"folder", true, true, false, 0, false, false},
      {"marked", true, false, false, 1, true, false},
      {"away", true, false, false, 0, false, true},
      {"target", true, false, false, 6, false, false},
      {"to-file", true, false, true, 6, false, false},
      {"to-folder", true, true, true, 0, false, false},
      {"dangling", false, false, false, 0, false, false},
  };
  std::set<std::string> seen;
  OVDirectoryIterator it{OVPath(dir.text("r").c_str())}, end;
  for (; it != end; ++it) {
    SCOPED_TRACE(it.name());
    const Case* expected = nullptr;
    for (const Case& c : cases) {
      if (it.name() == c.name) expected = &c;
    }
    // An entry outside the table ends the test, so the listing may not invent names; the count
    // after the loop catches names it leaves out.
    ASSERT_NE(expected, nullptr);
    seen.insert(it.name());
    ov::fs::OVFile::EntryInfo listed;
    ov::fs::OVFile::EntryInfo byPath;
    ASSERT_EQ(it.entryInfo(listed), expected->readable);
    ASSERT_EQ(it->getEntryInfo(byPath), expected->readable);
    if (!expected->readable) continue;
    EXPECT_EQ(listed.isDirectory, expected->isDirectory);
    EXPECT_EQ(listed.isLink, expected->isLink);
    EXPECT_EQ(listed.size, expected->size);
    EXPECT_EQ(listed.hidden, expected->hidden);
    // Compared with `hidden` because "marked" is given both attributes and the other entries
    // neither.
    EXPECT_EQ(listed.temporary, expected->hidden);
    EXPECT_EQ(listed.dataAway, expected->dataAway);
    EXPECT_EQ(listed.uid.size(), 32u);
    EXPECT_EQ(listed.isDirectory, byPath.isDirectory);
    EXPECT_EQ(listed.isLink, byPath.isLink);
    EXPECT_EQ(listed.size, byPath.size);
    EXPECT_EQ(listed.modified, byPath.modified);
    EXPECT_EQ(listed.uid, byPath.uid);
    EXPECT_EQ(listed.hidden, byPath.hidden);
    EXPECT_EQ(listed.temporary, byPath.temporary);
    EXPECT_EQ(listed.dataAway, byPath.dataAway);
    // A file's listing carries the content stamp the file gives by its path (also the
    // size of one whose data is away); a folder's carries none.
    ov::fs::OVFile::ContentStamp stamp;
    // Folders have no content stamp, and a link to a folder counts as a folder here.
    ASSERT_EQ(it->getContentStamp(stamp), !expected->isDirectory);
    if (expected->isDirectory) {
      EXPECT_EQ(listed.stampChangedNs, 0);
      EXPECT_EQ(listed.stampModifiedNs, 0);
      continue;
    }
    EXPECT_EQ(stamp.identity, listed.uid);
    EXPECT_EQ(stamp.device, listed.stampDevice);
    EXPECT_EQ(stamp.size, listed.stampSize);
    EXPECT_EQ(stamp.modifiedNs, listed.stampModifiedNs);
    EXPECT_EQ(stamp.changedNs, listed.stampChangedNs);
    // Two stamps that were both left unset would also be equal; this rules that out.
    EXPECT_NE(listed.stampChangedNs, 0);
  }
  EXPECT_EQ(seen.size(), sizeof cases / sizeof cases[0]);
  ov::fs::OVFile::EntryInfo none;
  // `it` stands at the end after the loop, where there is no entry to describe.
  EXPECT_FALSE(it.entryInfo(none));
  EXPECT_FALSE(OVDirectoryIterator().entryInfo(none));
}

// A folder's entries read one after another (the listing's way, which learns from the
// entries before whether the next one has attributes of ours) read as each does alone,
// whatever order the kinds come in: none, the separate bits, another program's
// attribute only, a placeholder's record.
TEST(OVDirectoryIteratorTest, EntriesReadInTheirFoldersOrderReadAsEachAlone) {
  namespace pfs = ov::platform::fs;
  namespace cf = ov::platform::cloudfiles;
  TempDir dir;
  // Twelve files of each remainder; 0 and 4 get no attribute. File e<i> is i bytes long, so a size
  // taken from the wrong entry shows.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "e" + std::to_string(i);
    dir.writeFile("r/" + name, std::string(static_cast<size_t>(i), 'x'));
    const std::string native = dir.nativeOf("r/" + name);
    switch (i % 5) {
      case 1:
        ASSERT_TRUE(ov::fs::OVFile(dir.text("r\\" + name)).setAttributes(ov::fs::OVFile::Hidden));
        break;
      case 2:
        // An attribute is present but is not ours, so it must read like none at all.
        ASSERT_EQ(::setxattr(native.c_str(), "user.another.program", "v", 1, 0), 0);
        break;
      case 3: {
        const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        cf::OVCfEntryRecord record;
        record.state = cf::OVCfEntryRecord::kStatePlaceholder | cf::OVCfEntryRecord::kStateInSync;
        // Remainder 3 meets even and odd numbers in turn: e8 gets a record without attributes, e13
        // one with the recall attribute.
        record.attributes = i % 2 == 0 ? 0u : pfs::kAttributeRecallOnDataAccess;
        // EXPECT rather than ASSERT, which would return from the test and leave `fd` open.
        EXPECT_TRUE(cf::OVCfEntryAttribute::writeStamped(fd, record));
        ::close(fd);
        break;
      }
      default:
        break;
    }
  }
  const std::string folder = dir.nativeOf("r");
  DIR* stream = ::opendir(folder.c_str());
  ASSERT_NE(stream, nullptr);
  // One object for the whole folder: it carries what earlier entries showed into the next read, so
  // it must be neither renewed per entry nor shared with the `alone` reads.
  cf::OVCfEntryAttribute::FolderReading reading;
  int read = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    SCOPED_TRACE(name);
    pfs::OVNativeEntryInfo inOrder;
    pfs::OVNativeEntryInfo alone;
    ASSERT_TRUE(pfs::OVNativeFile::entryInfoAt(::dirfd(stream), folder, name, inOrder, &reading));
    ASSERT_TRUE(pfs::OVNativeFile::entryInfoAt(::dirfd(stream), folder, name, alone));
    EXPECT_EQ(inOrder.attributes, alone.attributes);
    EXPECT_EQ(inOrder.size, alone.size);
    EXPECT_EQ(inOrder.placeholderUnchanged, alone.placeholderUnchanged);
    EXPECT_EQ(inOrder.placeholderSettled, alone.placeholderSettled);
    const int index = std::stoi(name.substr(1));
    const int kind = index % 5;
    // Nonzero for hidden files and odd placeholders: e1 and e13 have attributes, while e2 (the
    // foreign one) and e8 (an empty record) have none.
    EXPECT_EQ(alone.attributes != 0, kind == 1 || (kind == 3 && index % 2 == 1));
    EXPECT_EQ(alone.placeholderUnchanged, kind == 3);
    ++read;
  }
  ::closedir(stream);
  // Without this, a folder that listed nothing would pass.
  EXPECT_EQ(read, 60);
}

TEST(OVDirectoryIteratorTest, CopiesShareTheListing) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) dir.writeFile(std::string("r/") + name, "");
  dir.makeDir("other");
  OVDirectoryIterator first{OVPath(dir.text("r").c_str())};
  std::string firstName = first.name();
  OVDirectoryIterator copy(first);
  EXPECT_EQ(copy.name(), firstName);
  // Takes the next entry from the shared listing. If `first` holds a and the copy moves to b, then
  // `first` moves on to c, not b: together they see each entry once.
  ++copy;
  std::string copyName = copy.name();
  EXPECT_EQ(first.name(), firstName);  // keeps what it read
  ++first;
  std::set<std::string> seen{firstName, copyName, first.name()};
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));
  ++first;
  EXPECT_TRUE(first == OVDirectoryIterator());
  ++first;  // stays at the end
  EXPECT_TRUE(first == OVDirectoryIterator());

  // Equality looks at names only.
  dir.writeFile("r2/a", "");
  dir.writeFile("r3/a", "");
  // Two different folders compare equal because both iterators stand at an entry named "a";
  // equality is meant for the test against the end, not for identity.
  EXPECT_TRUE(OVDirectoryIterator{OVPath(dir.text("r2").c_str())} ==
              OVDirectoryIterator{OVPath(dir.text("r3").c_str())});
}

TEST(OVDirectoryIteratorTest, RecursiveWalkIsPreOrderAndStaysOffLinks) {
  TempDir outside;
  outside.writeFile("secret", "s");
  TempDir dir;
  dir.makeDir("d/e");
  dir.writeFile("d/z", "");
  dir.writeFile("d/e/f", "");
  dir.writeFile("x", "");
  dir.makeDir("empty");
  // The link is to be listed as an entry, but "secret" behind it must not appear in the walk.
  ASSERT_EQ(::symlink(outside.native().c_str(), dir.nativeOf("link").c_str()), 0);

  // Starts as true so that the false below must have been written by walk().
  bool failed = true;
  std::vector<std::string> order = walk(dir, "", &failed);
  EXPECT_FALSE(failed);
  std::vector<std::string> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted,
            (std::vector<std::string>{"d", "d\\e", "d\\e\\f", "d\\z", "empty", "link", "x"}));
  // Pre-order: a directory comes before its contents, which follow it without a break.
  for (const std::string& directory : {std::string("d"), std::string("d\\e")}) {
    auto at = std::find(order.begin(), order.end(), directory);
    ASSERT_NE(at, order.end());
    auto inside = [&directory](const std::string& entry) {
      return entry.compare(0, directory.size() + 1, directory + "\\") == 0;
    };
    // For "d" the entries inside are d\e, d\e\f and d\z, so count is 3 and the three entries right
    // after "d" must be these. The separator in the prefix keeps "d" itself out.
    long count = std::count_if(order.begin(), order.end(), inside);
    EXPECT_TRUE(std::all_of(at + 1, at + 1 + count, inside)) << directory;
  }
}

TEST(OVDirectoryIteratorTest, UnreadableDirectoryIsAFailureNotAnEmptyListing) {
  TempDir dir;
  dir.writeFile("tree/ok/file", "");
  dir.writeFile("tree/closed/hidden", "");
  dir.writeFile("tree/sibling", "");
  // Closed only after its file has been written; the mode is given back at the end of the test.
  ASSERT_EQ(::chmod(dir.nativeOf("tree/closed").c_str(), 0), 0);
  runWithoutFileCapabilities([&dir] {
    OVDirectoryIterator it{OVPath(dir.text("tree\\closed").c_str())};
    EXPECT_TRUE(it == OVDirectoryIterator());
    // The iterator equals the end just as for an empty folder, so this flag alone shows that
    // entries may be missing.
    EXPECT_TRUE(it.failed());

    OVRecursiveDirectoryIterator root{OVPath(dir.text("tree\\closed").c_str())};
    EXPECT_TRUE(root.failed());

    bool failed = false;
    std::vector<std::string> order = walk(dir, "tree", &failed);
    EXPECT_TRUE(failed);
    std::sort(order.begin(), order.end());
    // The closed folder is itself listed, since its parent can be read; only its content "hidden"
    // is absent, and the walk still reaches the siblings.
    EXPECT_EQ(order, (std::vector<std::string>{"closed", "ok", "ok\\file", "sibling"}));
  });
  ::chmod(dir.nativeOf("tree/closed").c_str(), 0700);
}

}  // namespace
