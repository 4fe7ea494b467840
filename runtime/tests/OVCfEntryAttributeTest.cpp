#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/platform/cloudfiles/OVCfTime.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"

namespace cf = ov::platform::cloudfiles;
namespace pfs = ov::platform::fs;
using ov::test::TempDir;

namespace {

constexpr const char* kRecord = "user.parvel.cf";
constexpr uint32_t kContentAbsent = pfs::kAttributeRecallOnDataAccess | pfs::kAttributeOffline;

// The names of the layer's attributes on `path`, sorted.
std::vector<std::string> ownAttributes(const std::string& path) {
  char list[1024];
  const ssize_t size = ::llistxattr(path.c_str(), list, sizeof list);
  std::vector<std::string> names;
  for (ssize_t at = 0; at < size;) {
    std::string name(list + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    if (name.rfind("user.parvel.", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string attributeText(const std::string& path, const char* name) {
  char value[512];
  const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string() : std::string(value, static_cast<size_t>(size));
}

void setAttributeText(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0);
}

// The bytes of `entry` in the layout of an older version: 2 (no attribute bits) or 1
// (no change-time bound either).
std::string olderRecord(const cf::OVCfEntryRecord& entry, int version) {
  std::string text = cf::OVCfEntryRecord::encode(entry);
  text.resize(text.size() - (version == 2 ? 4 : 12));
  text[0] = static_cast<char>(version);
  return text;
}

// A placeholder file as an earlier release left it: the record of `version` stamped
// over the file as it is, its bits as decimal text in the separate attribute. The
// record is written last, as that release did, so that its stamp matches.
cf::OVCfEntryRecord writeOlderForm(const std::string& path, int version, uint32_t state,
                                   uint32_t bits) {
  cf::OVCfEntryRecord entry;
  entry.state = state;
  entry.identity = {9, 8, 7, 6};
  setAttributeText(path, pfs::kAttributeName, std::to_string(bits));
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  entry.stampSize = static_cast<uint64_t>(st.st_size);
  entry.stampModifiedNs = cf::toNs(st.st_mtim);
  // A bound a little ahead, as the layer's own stamping leaves it.
  entry.stampChangeNs = cf::realtimeNs() + 20000000;
  setAttributeText(path, kRecord, olderRecord(entry, version));
  return entry;
}

// The clock file times are stamped with.
int64_t coarseNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return cf::toNs(now);
}

cf::OVCfEntryRecord recordOf(const std::string& path) {
  cf::OVCfEntryRecord entry;
  EXPECT_TRUE(cf::OVCfEntryRecord::decode(attributeText(path, kRecord), entry));
  return entry;
}

bool stampMatches(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 &&
         cf::OVCfEntryAttribute::stampMatches(st, recordOf(path));
}

}  // namespace

// A placeholder keeps the record and its attribute bits in the one attribute, the only
// one of the layer on it: so small an attribute stays inside the inode.
TEST(OVCfEntryAttributeTest, APlaceholderKeepsItsBitsInItsRecordAlone) {
  TempDir dir;
  dir.writeFile("p", std::string(100, 'x'));
  const std::string path = dir.nativeOf("p");
  cf::OVCfEntryRecord entry;
  entry.state = cf::OVCfEntryRecord::kStatePlaceholder | cf::OVCfEntryRecord::kStatePartial;
  entry.identity.assign(16, 0x5A);
  entry.setContentAbsent(true);
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(cf::OVCfEntryAttribute::writeStamped(fd, entry));
    ::close(fd);
  }
  EXPECT_EQ(ownAttributes(path), std::vector<std::string>{kRecord});
  EXPECT_EQ(attributeText(path, kRecord).size(), 48u);
  EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text("p")), kContentAbsent);

  // Bits set by the file layer go into the record too (offline is the user's to set,
  // recall-on-data-access the layer's), and leave its state alone.
  ASSERT_TRUE(pfs::OVNativeFile::setAttributes(dir.text("p"), pfs::kAttributeHidden));
  const uint32_t hidden = pfs::kAttributeRecallOnDataAccess | pfs::kAttributeHidden;
  EXPECT_EQ(ownAttributes(path), std::vector<std::string>{kRecord});
  EXPECT_EQ(recordOf(path).attributes, hidden);
  EXPECT_EQ(recordOf(path).state, entry.state);
  EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text("p")), hidden);

  // A file without a record keeps them in the separate attribute, as before.
  dir.writeFile("plain", "y");
  ASSERT_TRUE(pfs::OVNativeFile::setAttributes(dir.text("plain"), pfs::kAttributeHidden));
  EXPECT_EQ(ownAttributes(dir.nativeOf("plain")), std::vector<std::string>{pfs::kAttributeName});
  EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text("plain")), pfs::kAttributeHidden);
}

// Placeholders written by an earlier release (a version 1 or 2 record, the bits beside
// it) read the same and are rewritten in the new form when the file layer next reads
// them; one that was unchanged since its stamp still reads unchanged afterwards.
TEST(OVCfEntryAttributeTest, OlderPlaceholdersAreReadAndRewrittenInTheNewForm) {
  struct Case {
    const char* name;
    int version;
    uint32_t state;
    bool directory;
    bool stampKept;  // a version 1 record never reads as unchanged
  };
  const uint32_t placeholder = cf::OVCfEntryRecord::kStatePlaceholder;
  const std::vector<Case> cases = {
      {"online-only file, version 2", 2, placeholder | cf::OVCfEntryRecord::kStatePartial, false,
       true},
      {"file in sync, version 2", 2, placeholder | cf::OVCfEntryRecord::kStateInSync, false, true},
      {"directory, version 2", 2, placeholder | cf::OVCfEntryRecord::kStateInSync, true, true},
      {"online-only file, version 1", 1, placeholder | cf::OVCfEntryRecord::kStatePartial, false,
       false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "old-" + std::to_string(&c - cases.data());
    if (c.directory) {
      dir.makeDir(name);
    } else {
      dir.writeFile(name, std::string(4096, 'z'));
    }
    const std::string path = dir.nativeOf(name);
    const uint32_t bits = kContentAbsent | pfs::kAttributeHidden;
    const cf::OVCfEntryRecord old = writeOlderForm(path, c.version, c.state, bits);
    ASSERT_EQ(ownAttributes(path).size(), 2u);
    EXPECT_EQ(stampMatches(path), c.stampKept);

    // The layer's own reader takes the bits from beside the record.
    cf::OVCfEntryRecord read;
    ASSERT_TRUE(cf::OVCfEntryAttribute::read(path, read));
    EXPECT_EQ(read.attributes, bits);
    EXPECT_EQ(read.state, c.state);

    // Past the stamp's bound: a rewrite that did not stamp again would show.
    ASSERT_TRUE(ov::test::waitUntil([&] { return coarseNs() > old.stampChangeNs; }));
    const uint32_t expected = bits | (c.directory ? uint32_t{pfs::kAttributeDirectory} : 0u);
    EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text(name)), expected);

    EXPECT_EQ(ownAttributes(path), std::vector<std::string>{kRecord});
    const cf::OVCfEntryRecord now = recordOf(path);
    EXPECT_EQ(now.version, cf::OVCfEntryRecord::kVersion);
    EXPECT_EQ(now.attributes, bits);
    EXPECT_EQ(now.state, c.state);
    EXPECT_EQ(now.identity, old.identity);
    EXPECT_EQ(now.stampSize, old.stampSize);
    EXPECT_EQ(now.stampModifiedNs, old.stampModifiedNs);
    EXPECT_EQ(stampMatches(path), c.stampKept);
    EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text(name)), expected);
  }
}

// The rewrite writes the new record before it removes the separate attribute, so a
// process ended between the two leaves both: the record's bits are the ones that count,
// and the next change of the bits takes the leftover away. A file whose fetch was cut
// off with its process is left to the next fetch, which decides what becomes of it.
TEST(OVCfEntryAttributeTest, EveryStepOfTheRewriteReadsTheSame) {
  TempDir dir;
  dir.writeFile("cut", "content");
  const std::string cut = dir.nativeOf("cut");
  cf::OVCfEntryRecord entry;
  entry.state = cf::OVCfEntryRecord::kStatePlaceholder | cf::OVCfEntryRecord::kStateInSync;
  entry.attributes = pfs::kAttributeSystem;
  setAttributeText(cut, kRecord, cf::OVCfEntryRecord::encode(entry));
  setAttributeText(cut, pfs::kAttributeName, std::to_string(kContentAbsent));
  EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text("cut")), pfs::kAttributeSystem);
  cf::OVCfEntryRecord read;
  ASSERT_TRUE(cf::OVCfEntryAttribute::read(cut, read));
  EXPECT_EQ(read.attributes, pfs::kAttributeSystem);
  ASSERT_TRUE(pfs::OVNativeFile::setAttributes(dir.text("cut"), pfs::kAttributeHidden));
  EXPECT_EQ(ownAttributes(cut), std::vector<std::string>{kRecord});
  EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text("cut")), pfs::kAttributeHidden);

  dir.writeFile("fetching", std::string(10, 'f'));
  const std::string fetching = dir.nativeOf("fetching");
  writeOlderForm(fetching, 2,
                 cf::OVCfEntryRecord::kStatePlaceholder | cf::OVCfEntryRecord::kStatePartial |
                     cf::OVCfEntryRecord::kStateFetching,
                 kContentAbsent);
  EXPECT_EQ(pfs::OVNativeFile::attributes(dir.text("fetching")), kContentAbsent);
  EXPECT_EQ(ownAttributes(fetching).size(), 2u);
  EXPECT_EQ(recordOf(fetching).version, 2);

  // The layer's own write of an older record takes the bits in and only then drops the
  // separate attribute.
  ASSERT_TRUE(cf::OVCfEntryAttribute::read(fetching, read));
  read.state &= ~cf::OVCfEntryRecord::kStateFetching;
  {
    const int fd = ::open(fetching.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(cf::OVCfEntryAttribute::write(fd, read));
    ::close(fd);
  }
  EXPECT_EQ(ownAttributes(fetching), std::vector<std::string>{kRecord});
  EXPECT_EQ(recordOf(fetching).attributes, kContentAbsent);
}
