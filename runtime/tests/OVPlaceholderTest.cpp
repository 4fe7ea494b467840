/*
 * These tests drive OVPlaceholder against real files: placeholders are created or converted,
 * filled by a fetch callback, emptied again, and checked through both the file system and the
 * layer's own records. Fetching goes from hydrate to the registered callback, which hands the
 * content back with fetchFileData. OVPlaceholder is one instance for the whole process, so the
 * fixture registers a fresh root before each of its tests and disconnects and unregisters it
 * afterwards. The callback logs are shared with the callbacks and guarded by mutexes. One test
 * also starts a child process to show that a registration outlives the process that made it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVTestChild.h"
#include "runtime/utils/OVUnicodeConverter.h"

using ov::fs::OVFile;
using ov::fs::OVPlaceholder;
using ov::test::TempDir;
namespace cf = ov::platform::cloudfiles;

namespace {

// The parent names this variable and passes the root in it when it starts the child; without it
// the child test skips itself.
constexpr const char* kChildRootVariable = "PARVEL_PLACEHOLDER_CHILD_ROOT";

// The pattern repeats every 253 bytes, which does not divide 1 MiB, so a chunk delivered at the
// wrong offset shows up. Offset 0 gives 5, while offset 1048576 gives 106.
char patternByte(uint64_t offset) { return static_cast<char>((offset * 13 + 5) % 253); }

// SEEK_DATA finds the first stored byte range and fails when the file is empty or one single hole,
// so a large size alone does not count as data. A file that cannot be opened also gives false.
bool hasData(const std::string& native) {
  int fd = ::open(native.c_str(), O_RDONLY);
  if (fd < 0) return false;
  off_t at = ::lseek(fd, 0, SEEK_DATA);
  ::close(fd);
  return at >= 0;
}

// What the fetch callback saw, in order of arrival. Entries stay for the life of the process, and
// the hydration test compares whole vectors, so it counts on being the first to fetch through
// gTable.
struct FetchLog {
  std::mutex mutex;
  std::vector<std::string> relativePaths;
  std::vector<uint64_t> chunkLengths;
  std::vector<uint64_t> requiredLengths;
};
FetchLog gFetch;

// Answers the way the sync core does: the path relative to the sync-root text, then
// the whole content from offset 0 in chunks of 1 MiB.
void onFetchData(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters* parameters) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  {
    std::lock_guard<std::mutex> lock(gFetch.mutex);
    gFetch.requiredLengths.push_back(parameters->fetchData.requiredLength);
  }
  std::string full = ov::OVUnicodeConverter::toUTF8(info->volumeDosName + info->normalizedPath);
  // The stored root ends in a backslash, so cutting its length leaves docs\file.bin without a
  // leading separator.
  std::string relative = full.substr(placeholder.syncRoot().size());
  const uint64_t chunk = 1048576;
  std::vector<char> buffer(chunk);
  uint64_t offset = 0;
  while (offset < info->fileSize) {
    uint64_t length = std::min(chunk, info->fileSize - offset);
    for (uint64_t i = 0; i < length; ++i) buffer[i] = patternByte(offset + i);
    // A refusal ends the transfer at once; the path is logged all the same, but the refused chunk
    // is not. The log's mutex is taken only after the call, so it is not held while the layer
    // works.
    if (!placeholder.fetchFileData(info, buffer.data(), offset, length)) break;
    std::lock_guard<std::mutex> lock(gFetch.mutex);
    gFetch.chunkLengths.push_back(length);
    offset += length;
  }
  std::lock_guard<std::mutex> lock(gFetch.mutex);
  gFetch.relativePaths.push_back(relative);
}

// As in the Cloud Files API, an entry of type None closes the table.
cf::OVCfCallbackRegistration gTable[] = {
    {cf::OVCfCallbackType::FetchData, &onFetchData},
    {cf::OVCfCallbackType::None, nullptr},
    {cf::OVCfCallbackType::None, nullptr},
};

// A callback that, while `hold` is set, announces itself and waits to be released before
// it delivers a 10-byte file.
struct HeldFetch {
  // Covers all the fields below. The test waits for entered, the callback waits for released, and
  // both signal through the same condition variable, so each wait checks its own flag.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = true;
  bool entered = false;
  bool released = false;
  // -1 means no answer yet, 0 that the layer refused the data, 1 that it took them.
  int accepted = -1;
};
HeldFetch gHeld;

void onHeldFetchData(const cf::OVCfCallbackInfo* info, const cf::OVCfCallbackParameters*) {
  {
    std::unique_lock<std::mutex> lock(gHeld.mutex);
    if (gHeld.hold) {
      gHeld.entered = true;
      gHeld.changed.notify_all();
      // Waiting gives up the mutex, so the test can set released meanwhile. The time limit keeps a
      // failed test from blocking the callback for good.
      gHeld.changed.wait_for(lock, std::chrono::seconds(20), [] { return gHeld.released; });
    }
  }
  // Called without the mutex held; the answer is stored under it afterwards, and the notification
  // wakes a test that waits for accepted.
  bool ok = OVPlaceholder::instance().fetchFileData(info, "0123456789", 0, 10);
  std::lock_guard<std::mutex> lock(gHeld.mutex);
  gHeld.accepted = ok ? 1 : 0;
  gHeld.changed.notify_all();
}

cf::OVCfCallbackRegistration gHeldTable[] = {
    {cf::OVCfCallbackType::FetchData, &onHeldFetchData},
    {cf::OVCfCallbackType::None, nullptr},
};

class OVPlaceholderTest : public ::testing::Test {
 protected:
  // The layer itself, on the real files: no mount in front (see OVCfMountTest).
  void SetUp() override {
    // Set before the registration, so that the root is never registered with the mount in front.
    // TearDown switches back after the root is gone.
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::NoFuse);
    _dir.makeDir("root");
    // The root text has to end in a backslash: the tests append names to it directly, and
    // onFetchData cuts its length from the full path.
    _root = _dir.text("root") + "\\";
    // Access is a setting of the shared instance, and one of the tests turns it off.
    OVPlaceholder::instance().setAccess(true);
    ASSERT_TRUE(OVPlaceholder::instance().rootRegistration(_root, "alice", gTable));
    // gHeld is global as well, so every test starts with the callback holding and no answer
    // recorded.
    std::lock_guard<std::mutex> lock(gHeld.mutex);
    gHeld.hold = true;
    gHeld.entered = false;
    gHeld.released = false;
    gHeld.accepted = -1;
  }
  void TearDown() override {
    // The connection is closed before the root's registration is removed.
    OVPlaceholder::instance().disconnect();
    OVPlaceholder::instance().rootUnregistration(_root);
    cf::OVCloudFilter::setFrontMode(cf::OVCloudFilter::FrontMode::Fuse);
  }

  std::string native(const std::string& relative) const {
    return _dir.nativeOf("root/" + relative);
  }

  TempDir _dir;
  std::string _root;
};

TEST_F(OVPlaceholderTest, FilePlaceholderHoldsNoDataAndReadsAsEmpty) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  EXPECT_EQ(placeholder.syncRoot(), _root);
  EXPECT_EQ(placeholder.userName(), "alice");
  // The arguments are the root, the name, the parent below the root and the size the file has on
  // the server.
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "big.bin", "", 5000000));
  struct stat st {};
  ASSERT_EQ(::stat(native("big.bin").c_str(), &st), 0);
  // The file on disk is empty; the 5000000 bytes are known only to the placeholder record read
  // below.
  EXPECT_EQ(st.st_size, 0);
  EXPECT_FALSE(hasData(native("big.bin")));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(native("big.bin"), info));
  EXPECT_EQ(info.fileSize, 5000000u);
  // A new file placeholder is partial and not in sync until its content arrives, while the
  // directory placeholders below are in sync from the start.
  EXPECT_FALSE(info.inSync);
  EXPECT_TRUE(info.partial);
  EXPECT_EQ(info.fileIdentity.size(), 16u);
  EXPECT_EQ(OVFile(_root + "big.bin").getSize(), 0u);

  // Directory placeholders in a sub-folder given as parent text; each gets its own
  // random identity.
  ASSERT_TRUE(placeholder.createPlaceholderDirectory(_root, "docs", ""));
  ASSERT_TRUE(placeholder.createPlaceholderDirectory(_root, "sub", "docs\\"));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(native("docs/sub"), info));
  EXPECT_TRUE(info.inSync);
  cf::OVCfPlaceholderInfo other;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(native("docs"), other));
  EXPECT_NE(info.fileIdentity, other.fileIdentity);
  // An existing name is refused (the caller then downloads instead).
  EXPECT_FALSE(placeholder.createPlaceholderDirectory(_root, "docs", ""));
  // The short form creates in the stored sync root.
  ASSERT_TRUE(placeholder.createPlaceholderFile("docs\\", "short.txt", 12));
  EXPECT_TRUE(_dir.exists("root/docs/short.txt"));
}

// A listing tells a placeholder that nothing changed since the layer stamped it (it
// holds no edit to look for) from one whose content, size or modified time changed
// since: a change is never taken for none.
TEST_F(OVPlaceholderTest, AListingTellsUnchangedPlaceholdersFromChangedOnes) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  struct Case {
    // The name is also the file name, which lets the listing loop find the row for an entry.
    const char* name;
    std::function<void(const std::string&)> change;
    bool unchanged;
  };
  // Every kind of change stands alone: written bytes, a new size without any bytes, and a new time
  // with size and content untouched. UTIME_OMIT leaves the access time as it is.
  const Case cases[] = {
      {"untouched", nullptr, true},
      {"written to",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "edit", 4), 4);
         ::close(fd);
       },
       false},
      {"grown", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 5000), 0); },
       false},
      {"modified time moved",
       [](const std::string& path) {
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(placeholder.createPlaceholderFile(_root, c.name, "", 1000));
    // The untouched row has no function, and calling an empty std::function would throw.
    if (c.change) c.change(native(c.name));
  }
  _dir.writeFile("root/plain", "not a placeholder");
  size_t listed = 0;
  for (ov::fs::OVDirectoryIterator it{ov::fs::OVPath(_root.c_str())}, end; it != end; ++it) {
    SCOPED_TRACE(it.name());
    OVFile::EntryInfo info;
    ASSERT_TRUE(it.entryInfo(info));
    ++listed;
    // A plain file must not be reported as an unchanged placeholder, because there is no stamp to
    // compare it with.
    if (it.name() == "plain") {
      EXPECT_FALSE(info.dataAway);
      EXPECT_FALSE(info.placeholderUnchanged);
      continue;
    }
    for (const Case& c : cases) {
      if (it.name() != c.name) continue;
      // The content still counts as away after each of these changes, even after four bytes were
      // written, so dataAway alone does not tell that there is an edit.
      EXPECT_TRUE(info.dataAway);
      EXPECT_EQ(info.placeholderUnchanged, c.unchanged);
    }
  }
  // The four rows and the plain file; without this count an empty listing would pass.
  EXPECT_EQ(listed, sizeof cases / sizeof cases[0] + 1);
}

// A listing says a file has nothing to mark in sync exactly where a look-up by its path
// would find no placeholder, one in sync or one whose data is away: the comparison then
// spares that look-up.
TEST_F(OVPlaceholderTest, AListingTellsWhichFilesHaveNothingToMarkInSync) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool settled;
  };
  auto write = [](const std::string& path) {
    // Appending keeps the first bytes, so the edit grows the file from 5 to 9 bytes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "edit", 4), 4);
    ::close(fd);
  };
  const std::vector<Case> cases = {
      {"plain", [](const std::string&) {}, true},
      {"online only",
       [this](const std::string&) {
         ASSERT_TRUE(OVPlaceholder::instance().createPlaceholderFile(_root, "online only", "", 9));
       },
       true},
      {"converted, in sync",
       [&placeholder](const std::string& path) {
         ASSERT_TRUE(placeholder.convertToPlaceholderFile(path, true));
       },
       true},
      {"converted, not in sync",
       [&placeholder](const std::string& path) {
         ASSERT_TRUE(placeholder.convertToPlaceholderFile(path, false));
       },
       false},
      {"in sync, then written",
       [&placeholder, &write](const std::string& path) {
         ASSERT_TRUE(placeholder.convertToPlaceholderFile(path, true));
         write(path);
       },
       false},
  };
  for (const Case& c : cases) {
    // The online-only row makes its own file, and creating a placeholder under an existing name is
    // refused.
    if (std::string(c.name) != "online only")
      _dir.writeFile(std::string("root/") + c.name, "bytes");
    c.make(native(c.name));
  }
  size_t listed = 0;
  for (ov::fs::OVDirectoryIterator it{ov::fs::OVPath(_root.c_str())}, end; it != end; ++it) {
    SCOPED_TRACE(it.name());
    OVFile::EntryInfo info;
    ASSERT_TRUE(it.entryInfo(info));
    cf::OVCfPlaceholderInfo looked;
    // The record is read only when the look-up succeeded; a file that is no placeholder is settled
    // without it.
    const bool byPath = !cf::OVCloudFilter::getPlaceholderInfo(native(it.name()), looked) ||
                        looked.inSync || looked.partial;
    // Checked twice: against the look-up by path, which the flag has to match, and against the
    // table, so that both cannot be wrong in the same way unnoticed.
    EXPECT_EQ(info.placeholderSettled, byPath);
    for (const Case& c : cases) {
      if (it.name() == c.name) {
        EXPECT_EQ(info.placeholderSettled, c.settled);
      }
    }
    ++listed;
  }
  EXPECT_EQ(listed, cases.size());
}

TEST_F(OVPlaceholderTest, HydrationThroughTheCallbackKeepsModifiedTime) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  // Exactly three chunks of 1 MiB, which is what the logged lengths are compared with.
  const uint64_t size = 3 * 1048576;
  ASSERT_TRUE(placeholder.createPlaceholderDirectory(_root, "docs", ""));
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "file.bin", "docs\\", size));
  std::string text = _root + "docs\\file.bin";
  struct tm before {};
  // Taken before the fetch, since writing the content would otherwise move the time, and a moved
  // time reads as a local edit.
  ASSERT_TRUE(OVFile(text).getModifiedDate(before));

  ASSERT_TRUE(placeholder.hydrate(text));
  std::string content = _dir.readFile("root/docs/file.bin");
  ASSERT_EQ(content.size(), size);
  bool same = true;
  // Stops at the first difference and reports once, instead of up to three million times.
  for (uint64_t i = 0; i < size && same; ++i) same = content[i] == patternByte(i);
  EXPECT_TRUE(same);
  struct tm after {};
  ASSERT_TRUE(OVFile(text).getModifiedDate(after));
  // Both broken-down times are turned into seconds the same way, so the comparison does not depend
  // on the time zone.
  EXPECT_EQ(timegm(&after), timegm(&before));
  EXPECT_EQ(OVFile(text).getSize(), size);
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(native("docs/file.bin"), info));
  EXPECT_FALSE(info.partial);
  EXPECT_TRUE(info.inSync);
  std::lock_guard<std::mutex> lock(gFetch.mutex);
  EXPECT_EQ(gFetch.chunkLengths, (std::vector<uint64_t>{1048576, 1048576, 1048576}));
  EXPECT_EQ(gFetch.relativePaths, std::vector<std::string>{"docs\\file.bin"});
  // The opener needs the whole file: the rest of it from offset 0.
  EXPECT_EQ(gFetch.requiredLengths, std::vector<uint64_t>{size});
}

TEST_F(OVPlaceholderTest, DehydrationRefusesOpenOrEditedFiles) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "f.bin", "", 100000));
  std::string text = _root + "f.bin";
  ASSERT_TRUE(placeholder.hydrate(text));
  ASSERT_TRUE(hasData(native("f.bin")));

  // Any other open descriptor is enough, even a read-only one: the content must not vanish under a
  // reader. Once it is closed, the same call succeeds.
  int other = ::open(native("f.bin").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_FALSE(placeholder.updatePlaceholderFile(text));
  ::close(other);
  EXPECT_TRUE(hasData(native("f.bin")));

  ASSERT_TRUE(placeholder.updatePlaceholderFile(text));
  EXPECT_FALSE(hasData(native("f.bin")));
  EXPECT_EQ(OVFile(text).getSize(), 0u);

  ASSERT_TRUE(placeholder.hydrate(text));
  // The new text exists only on this disk, so emptying the file would lose it. The refusal has to
  // leave it byte for byte.
  _dir.writeFile("root/f.bin", "edited locally, not uploaded yet");
  EXPECT_FALSE(placeholder.updatePlaceholderFile(text));
  EXPECT_EQ(_dir.readFile("root/f.bin"), "edited locally, not uploaded yet");
}

// What the windows offer for an item follows where its content is: on this device after
// a fetch, on the server again after it was made online-only; a plain file is neither.
TEST_F(OVPlaceholderTest, ContentOfFollowsFetchAndDehydration) {
  using Content = OVPlaceholder::Content;
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "c.bin", "", 4096));
  const std::string text = _root + "c.bin";
  EXPECT_EQ(OVPlaceholder::contentOf(text), Content::OnlineOnly);
  ASSERT_TRUE(placeholder.hydrate(text));
  EXPECT_EQ(OVPlaceholder::contentOf(text), Content::Available);
  ASSERT_TRUE(placeholder.updatePlaceholderFile(text));
  EXPECT_EQ(OVPlaceholder::contentOf(text), Content::OnlineOnly);
  _dir.writeFile("root/plain.txt", "a local file");
  EXPECT_EQ(OVPlaceholder::contentOf(_root + "plain.txt"), Content::NotPlaceholder);
  // A missing file gives the same answer as a plain one, so callers cannot use contentOf to test
  // for existence.
  EXPECT_EQ(OVPlaceholder::contentOf(_root + "missing.txt"), Content::NotPlaceholder);
}

TEST_F(OVPlaceholderTest, NamesAndParentsThatLeaveTheRootAreRefused) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  _dir.makeDir("root/sub");
  struct Case {
    const char* label;
    std::string name;
    std::string parent;
  };
  // The first six rows try the name, the last three the parent. The nul row gives its length
  // because the literal alone would end before the zero and become the valid name a.
  const std::vector<Case> cases = {
      {"dot dot", "..", ""},
      {"slash", "a/b", ""},
      {"backslash", "a\\b", ""},
      {"dot", ".", ""},
      {"empty", "", ""},
      {"nul", std::string("a\0", 2), ""},
      {"parent up", "x", "..\\"},
      {"parent deep up", "x", "sub\\..\\..\\"},
      {"parent up slash", "x", "sub/../../"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(placeholder.createPlaceholderFile(_root, c.name, c.parent, 10));
    EXPECT_FALSE(placeholder.createPlaceholderDirectory(_root, c.name, c.parent));
  }
  std::vector<std::string> names;
  // Looks one level above the sync root, where a name or parent that escaped would have left an
  // entry.
  for (const auto& entry : std::filesystem::directory_iterator(_dir.native())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"root"});
  EXPECT_FALSE(_dir.exists("root/a"));
  EXPECT_FALSE(_dir.exists("root/x"));
}

TEST_F(OVPlaceholderTest, AccessOffLeavesTheDiskAlone) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  _dir.makeDir("root/plain");
  _dir.writeFile("root/plain.txt", "abc");
  // Made and filled while access is on, so that the later refusal to empty it can only come from
  // the switch and not from a missing or empty file.
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "p.bin", "", 10));
  ASSERT_TRUE(placeholder.hydrate(_root + "p.bin"));
  placeholder.setAccess(false);
  EXPECT_FALSE(placeholder.createPlaceholderFile(_root, "n.bin", "", 10));
  EXPECT_FALSE(placeholder.createPlaceholderDirectory(_root, "n", ""));
  EXPECT_FALSE(placeholder.convertToPlaceholderDirectory(_root + "plain"));
  EXPECT_FALSE(placeholder.convertToPlaceholderFile(_root + "plain.txt"));
  EXPECT_FALSE(placeholder.updatePlaceholderFile(_root + "p.bin"));
  // Turned on again before the checks, so the look-ups below describe the disk and not the switch.
  placeholder.setAccess(true);
  EXPECT_FALSE(_dir.exists("root/n.bin"));
  EXPECT_FALSE(_dir.exists("root/n"));
  cf::OVCfPlaceholderInfo info;
  EXPECT_FALSE(cf::OVCloudFilter::getPlaceholderInfo(native("plain"), info));
  EXPECT_FALSE(cf::OVCloudFilter::getPlaceholderInfo(native("plain.txt"), info));
  EXPECT_TRUE(hasData(native("p.bin")));
}

TEST_F(OVPlaceholderTest, ConversionUsesThePathIdentity) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  _dir.writeFile("root/a.txt", "content");
  std::string text = _root + "a.txt";
  // Without a second argument the file is marked in sync, as the record shows.
  ASSERT_TRUE(placeholder.convertToPlaceholderFile(text));
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(native("a.txt"), info));
  EXPECT_TRUE(info.inSync);
  // A converted file gets an identity computed from its path text, whereas a created directory
  // placeholder gets a random one. The text has to be the same to the byte to find it again.
  EXPECT_EQ(info.fileIdentity, OVPlaceholder::placeholderIdentity(text));
  EXPECT_EQ(_dir.readFile("root/a.txt"), "content");

  // A dehydrated placeholder is sparse and a link is a reparse point: both refused.
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "ph.bin", "", 100000));
  EXPECT_FALSE(placeholder.convertToPlaceholderFile(_root + "ph.bin"));
  ASSERT_EQ(::symlink(native("a.txt").c_str(), native("link").c_str()), 0);
  EXPECT_FALSE(placeholder.convertToPlaceholderFile(_root + "link"));
  EXPECT_FALSE(placeholder.convertToPlaceholderFile(_root + "missing.txt"));

  _dir.makeDir("root/folder");
  ASSERT_TRUE(placeholder.convertToPlaceholderDirectory(_root + "folder"));
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(native("folder"), info));
  EXPECT_TRUE(info.inSync);
  // Converting a folder a second time succeeds and is not treated as an error.
  EXPECT_TRUE(placeholder.convertToPlaceholderDirectory(_root + "folder"));
  EXPECT_FALSE(placeholder.convertToPlaceholderDirectory(_root + "nothing"));
}

TEST_F(OVPlaceholderTest, FailuresWriteTheirOneLineToTheErrorStream) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "sparse.bin", "", 100000));
  cf::OVCfCallbackInfo unknown;
  // No connection has the key 0 here, so the layer has nowhere to put the data and refuses them.
  unknown.connectionKey = 0;
  struct Case {
    const char* label;
    std::function<bool()> call;
    // Compared as a prefix: the last row ends at 0x because the code after it is not fixed by the
    // test.
    std::string line;
  };
  const std::vector<Case> cases = {
      {"missing file", [&] { return placeholder.convertToPlaceholderFile(_root + "gone.txt"); },
       "GetFileAttributesW failed for: " + native("gone.txt") + "\n"},
      {"sparse file", [&] { return placeholder.convertToPlaceholderFile(_root + "sparse.bin"); },
       "File has unsupported attributes for placeholder conversion: " + native("sparse.bin") +
           "\n"},
      {"refused data", [&] { return placeholder.fetchFileData(&unknown, "x", 0, 1); },
       "CfExecute failed: 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The stream is captured around the call alone and released before the checks, so their own
    // failure output is not swallowed.
    testing::internal::CaptureStderr();
    const bool done = c.call();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(done);
    EXPECT_EQ(written.compare(0, c.line.size(), c.line), 0) << written;
    // One line break means one message per failure; a second line from a deeper layer would fail
    // here.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
  }
}

TEST_F(OVPlaceholderTest, TheLongestWaitWaitsForTheTransfer) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  // Registering the same root again puts the holding callback in place of the one from SetUp.
  ASSERT_TRUE(placeholder.rootRegistration(_root, "alice", gHeldTable));
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "long.bin", "", 10));
  bool hydrated = false;
  // hydrate blocks until the content is there, so it needs a thread of its own. The largest value
  // has to mean a very long wait; if it wrapped into a moment already past, hydrate would give up
  // before the release below.
  std::thread opener([&] { hydrated = placeholder.hydrate(_root + "long.bin", UINT64_MAX); });
  {
    std::unique_lock<std::mutex> lock(gHeld.mutex);
    // EXPECT lets the test go on to the release and the join. Returning here would destroy a
    // thread that is still joinable, which ends the process.
    EXPECT_TRUE(
        gHeld.changed.wait_for(lock, std::chrono::seconds(20), [] { return gHeld.entered; }));
    // Set under the mutex, so the callback cannot miss it between checking the flag and going to
    // sleep.
    gHeld.released = true;
    gHeld.hold = false;
  }
  gHeld.changed.notify_all();
  opener.join();
  EXPECT_TRUE(hydrated);
  EXPECT_EQ(_dir.readFile("root/long.bin"), "0123456789");
}

TEST_F(OVPlaceholderTest, DisconnectWhileACallbackRunsRefusesItsData) {
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  ASSERT_TRUE(placeholder.rootRegistration(_root, "alice", gHeldTable));
  ASSERT_TRUE(placeholder.createPlaceholderFile(_root, "held.bin", "", 10));
  std::string text = _root + "held.bin";
  // Starts as true, so the later check for false proves that hydrate came back with a refusal.
  bool hydrated = true;
  std::thread opener([&] { hydrated = placeholder.hydrate(text, 20000); });
  {
    std::unique_lock<std::mutex> lock(gHeld.mutex);
    ASSERT_TRUE(
        gHeld.changed.wait_for(lock, std::chrono::seconds(10), [] { return gHeld.entered; }));
  }
  // As the local command processor does around a deletion.
  placeholder.disconnect();
  {
    std::lock_guard<std::mutex> lock(gHeld.mutex);
    gHeld.released = true;
    // The callback also has to pass straight through when the file is fetched again after the
    // reconnect.
    gHeld.hold = false;
  }
  gHeld.changed.notify_all();
  opener.join();
  EXPECT_FALSE(hydrated);
  {
    // The opener is answered at the disconnect; the callback's data comes later.
    std::unique_lock<std::mutex> lock(gHeld.mutex);
    // The callback may still be running when the opener has returned, so its answer has to be
    // awaited before it is checked.
    ASSERT_TRUE(gHeld.changed.wait_for(lock, std::chrono::seconds(20),
                                       [] { return gHeld.accepted != -1; }));
  }
  EXPECT_EQ(gHeld.accepted, 0);
  // The late ten bytes left no trace in the file.
  EXPECT_EQ(OVFile(text).getSize(), 0u);

  // connect registers and connects again with the stored root, user and table.
  ASSERT_TRUE(placeholder.connect());
  EXPECT_TRUE(placeholder.hydrate(text, 20000));
  EXPECT_EQ(_dir.readFile("root/held.bin"), "0123456789");
  EXPECT_EQ(gHeld.accepted, 1);
}

TEST(OVPlaceholderIdentityTest, HashesTheExactPathText) {
  std::vector<uint8_t> empty = OVPlaceholder::placeholderIdentity("");
  ASSERT_EQ(empty.size(), 16u);
  // Over no bytes FNV-1a-64 is its offset basis, stored little-endian.
  EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 8),
            (std::vector<uint8_t>{0x25, 0x23, 0x22, 0x84, 0xe4, 0x9c, 0xf2, 0xcb}));
  EXPECT_EQ(OVPlaceholder::placeholderIdentity("C:\\Sync\\a.txt"),
            OVPlaceholder::placeholderIdentity("C:\\Sync\\a.txt"));
  // One letter in another case gives another identity; the text is hashed without any folding.
  EXPECT_NE(OVPlaceholder::placeholderIdentity("C:\\Sync\\a.txt"),
            OVPlaceholder::placeholderIdentity("C:\\Sync\\A.txt"));
  uint64_t now = OVPlaceholder::LargeTime();
  // The time counts ticks of 100 nanoseconds since 1601. The first number is the distance to 1970,
  // the second is 1,700,000,000 seconds in such ticks.
  EXPECT_GT(now, 116444736000000000ULL + 17000000000000000ULL);  // after 2023
}

TEST(OVPlaceholderRegistrationTest, FailedRegistrationStillStoresRootAndUser) {
  TempDir dir;
  OVPlaceholder& placeholder = OVPlaceholder::instance();
  // The folder is never created, which is what makes the registration fail.
  std::string missing = dir.text("missing") + "\\";
  EXPECT_FALSE(placeholder.rootRegistration(missing, "bob", gTable));
  EXPECT_EQ(placeholder.syncRoot(), missing);
  EXPECT_EQ(placeholder.userName(), "bob");
}

// Runs only as the child of RegistrationSurvivesANewProcess: with nothing registered in
// this process, a placeholder can still be made in the root the parent registered.
TEST(OVPlaceholderChild, CreatesInARootRegisteredElsewhere) {
  const char* root = std::getenv(kChildRootVariable);
  if (root == nullptr) GTEST_SKIP() << "only run by RegistrationSurvivesANewProcess";
  EXPECT_TRUE(OVPlaceholder::instance().createPlaceholderFile(root, "child.bin", "", 42));
}

TEST_F(OVPlaceholderTest, RegistrationSurvivesANewProcess) {
  auto runChild = [this]() {
    const ov::test::TestChildResult child =
        ov::test::runTestChild("OVPlaceholderChild.*", kChildRootVariable, _root);
    // A child that was killed or did not end gives -1, so it cannot pass for the exit code 0 of a
    // successful run.
    return child.ended && WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
  };
  EXPECT_EQ(runChild(), 0);
  EXPECT_TRUE(_dir.exists("root/child.bin"));
  EXPECT_EQ(OVFile(_root + "child.bin").getSize(), 0u);

  // With the registration removed the child must fail, which shows that its first success came
  // from the stored registration. The file of the first run is deleted so that the last check
  // speaks for the second run alone.
  ASSERT_TRUE(OVPlaceholder::instance().rootUnregistration(_root));
  ::unlink(native("child.bin").c_str());
  EXPECT_NE(runChild(), 0);
  EXPECT_FALSE(_dir.exists("root/child.bin"));
}

}  // namespace
