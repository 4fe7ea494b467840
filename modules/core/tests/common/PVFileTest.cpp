/*
 * Checks PVFile, the record of one file or folder, and PVHash, its value and counter pair. Records
 * are built from a plain path, from a local entry under a root or from a WebDAV resource, and all
 * three lead to the same stored form: a path relative to the root, parted by backslashes, with a
 * closing backslash for folders. The tests then cover the reversed path used as a lookup key, the
 * store states and the functions that change them, time texts at the limits of int, and SHA-256
 * hashes of local content. Several tests need a temporary directory and shell tools.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVHashBytesToString.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVInvalidHashException.h"
#include "runtime/fs/OVFile.h"
#include "runtime/tests/support/OVDeepPath.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/PVWebdavResource.h"

namespace {

using pv::PVFile;
using pv::PVHash;

// Sets only what the path tests vary: path, resource type and etag. The other texts stay empty, so
// the record has to cope without a date, size or display name.
PVWebdavResource resourceAt(const std::string& path, const std::string& type = "",
                            const std::string& etag = "") {
  return PVWebdavResource("files.example", path, type, "", "", etag, "", "", "", "", "", "");
}

TEST(PVHashTest, PackedHashTable) {
  struct Row {
    const char* name;
    const char* packed;
    const char* value;
    int32_t counter;
  } rows[] = {
      {"value and counter", "abc:5", "abc", 5},
      {"blanks and sign", "abc: -7", "abc", -7},
      {"trailing letters ignored", "abc:12xyz", "abc", 12},
      {"empty value", ":0", "", 0},
      {"no colon keeps the hash", "abc", "old", 9},
      {"two colons keep the hash", "a:b:1", "old", 9},
      {"empty text keeps the hash", "", "old", 9},
  };
  // Each row starts from old:9, so a hash left alone can be told from one that was parsed. The
  // text needs exactly one colon to be taken: "abc:12xyz" gives abc and 12, while "abc" and
  // "a:b:1" change nothing.
  for (const Row& row : rows) {
    PVHash hash("old", 9);
    hash.setPackedHash(row.packed);
    EXPECT_EQ(hash.value, row.value) << row.name;
    EXPECT_EQ(hash.counter, row.counter) << row.name;
  }

  // One colon, but no usable number after it. 4294967296 is 2^32, which would turn into 0 if it
  // were merely cut to 32 bits, and -2147483649 is one below the smallest int32_t.
  struct Throwing {
    const char* name;
    const char* packed;
    bool outOfRange;
  } throwing[] = {
      {"letters after the colon", "abc:xyz", false},
      {"nothing after the colon", "abc:", false},
      {"beyond 32 bits", "abc:4294967296", true},
      {"below 32 bits", "abc:-2147483649", true},
  };
  for (const Throwing& row : throwing) {
    PVHash hash("old", 9);
    if (row.outOfRange) {
      EXPECT_THROW(hash.setPackedHash(row.packed), std::out_of_range) << row.name;
    } else {
      EXPECT_THROW(hash.setPackedHash(row.packed), std::invalid_argument) << row.name;
    }
    // A failed parse leaves the hash whole: the counter must be read before the value is assigned,
    // or "abc:xyz" would leave abc:9 behind.
    EXPECT_EQ(hash, PVHash("old", 9)) << row.name;
  }

  EXPECT_EQ(PVHash("e1", 3).packedHash(), "e1:3");
  EXPECT_NE(PVHash("e1", 3), PVHash("e1", 4));
}

TEST(PVFileTest, DefaultAndPathRecords) {
  PVFile empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.isValid());
  EXPECT_EQ(empty.storeState, PVFile::STORE_EMPTY);
  EXPECT_EQ(empty.isPlaceholder, 0);

  PVFile relative(ov::fs::OVPath("A\\b.txt"));
  EXPECT_EQ(relative.path, "A\\b.txt");
  EXPECT_EQ(relative.storeState, PVFile::STORE_LOCAL);
  EXPECT_FALSE(relative.isDirectory);
  EXPECT_FALSE(relative.isEmpty());
  // A path alone does not make a record valid; it becomes valid once localState is set as well.
  EXPECT_FALSE(relative.isValid());
  relative.localState = PVFile::ON_LOCAL;
  EXPECT_TRUE(relative.isValid());

  // Without a root an absolute path cannot be made relative, so only the folder flag is taken from
  // it and the path fields stay empty.
  PVFile absolute(ov::fs::OVPath("/srv/Sync/A/"));
  EXPECT_TRUE(absolute.isDirectory);
  EXPECT_TRUE(absolute.path.empty());
  EXPECT_TRUE(absolute.absolutePath.empty());
  EXPECT_TRUE(absolute.pathReverse.empty());
  EXPECT_FALSE(absolute.isEmpty());  // storeState 0 even with an empty path
  EXPECT_EQ(absolute.computeLocalHash(), PVHash());
}

TEST(PVFileTest, SetPathTable) {
  struct Row {
    const char* entry;
    bool directory;
    const char* path;
    const char* dir;
    const char* itemId;
    const char* parentId;
    const char* displayName;
    const char* pathReverse;
    const char* absolutePath;
  } rows[] = {
      {"/srv/Sync/A/C/", true, "A\\C\\", "A\\", "C\\", "A\\", "C", "\\C\\A", "/srv/Sync/A/C/"},
      {"/srv/Sync/A/C", true, "A\\C\\", "A\\", "C\\", "A\\", "C", "\\C\\A", "/srv/Sync/A/C/"},
      {"/srv/Sync/A/b.txt", false, "A\\b.txt", "A\\", "b.txt", "A\\", "b.txt", "txt.b\\A",
       "/srv/Sync/A/b.txt"},
      {"/srv/Sync/top.txt", false, "top.txt", "", "top.txt", "", "top.txt", "txt.pot",
       "/srv/Sync/top.txt"},
      {"/srv/Sync/Top/", true, "Top\\", "", "Top\\", "", "Top", "\\poT", "/srv/Sync/Top/"},
      {"/srv/Sync/A/B/c d.txt", false, "A\\B\\c d.txt", "A\\B\\", "c d.txt", "B\\", "c d.txt",
       "txt.d c\\B\\A", "/srv/Sync/A/B/c d.txt"},
      // Multi-byte characters keep their bytes in order.
      {"/srv/Sync/\xc3\xa9.txt", false, "\xc3\xa9.txt", "", "\xc3\xa9.txt", "", "\xc3\xa9.txt",
       "txt.\xc3\xa9", "/srv/Sync/\xc3\xa9.txt"},
      // A drive-like name is a plain name.
      {"/srv/Sync/a:b.txt", false, "a:b.txt", "", "a:b.txt", "", "a:b.txt", "txt.b:a",
       "/srv/Sync/a:b.txt"},
  };
  const ov::fs::OVPath root("/srv/Sync/");
  for (const Row& row : rows) {
    PVFile file;
    // Must come before setPath, which uses the flag to close a folder's path: /srv/Sync/A/C and
    // /srv/Sync/A/C/ then give the same record.
    file.setDirectory(row.directory);
    ASSERT_TRUE(file.setPath(ov::fs::OVPath(row.entry), root)) << row.entry;
    EXPECT_EQ(file.path, row.path) << row.entry;
    EXPECT_EQ(file.dir, row.dir) << row.entry;
    EXPECT_EQ(file.itemId, row.itemId) << row.entry;
    EXPECT_EQ(file.parentId, row.parentId) << row.entry;
    EXPECT_EQ(file.displayName, row.displayName) << row.entry;
    EXPECT_EQ(file.pathReverse, row.pathReverse) << row.entry;
    EXPECT_EQ(file.absolutePath, row.absolutePath) << row.entry;
    // The lookup key of a record equals its stored pathReverse, so a key computed later finds what
    // setPath stored.
    EXPECT_EQ(PVFile::generateLookupKey(file), row.pathReverse) << row.entry;
  }

  // A display name already set is kept.
  PVFile named;
  named.displayName = "Shown";
  ASSERT_TRUE(named.setPath(ov::fs::OVPath("/srv/Sync/A/b.txt"), root));
  EXPECT_EQ(named.displayName, "Shown");

  // Outside the root: refused, nothing changes.
  PVFile outside;
  EXPECT_FALSE(outside.setPath(ov::fs::OVPath("/srv/Other/b.txt"), root));
  EXPECT_TRUE(outside.path.empty());
  EXPECT_TRUE(outside.absolutePath.empty());
}

TEST(PVFileTest, ParentDirAndGetPath) {
  const ov::fs::OVPath root("/srv/Sync/");
  struct Row {
    const char* entry;
    bool directory;
    const char* parent;
  } rows[] = {
      {"/srv/Sync/A/b.txt", false, "A\\"}, {"/srv/Sync/A/C/", true, "A\\"},
      {"/srv/Sync/top.txt", false, ""},    {"/srv/Sync/Top/", true, ""},
      {"/srv/Sync/x:y.txt", false, ""},    {"/srv/Sync/A/x:y/", true, "A\\"},
  };
  // The parent of a folder is the folder above it, not itself: A/C/ gives A\. Entries directly
  // under the root have an empty parent, and a colon in the name makes no difference.
  for (const Row& row : rows) {
    PVFile file;
    file.setDirectory(row.directory);
    ASSERT_TRUE(file.setPath(ov::fs::OVPath(row.entry), root));
    EXPECT_EQ(file.getParentDir(), row.parent) << row.entry;
  }

  PVFile file;
  file.path = "A\\b.txt";
  // The stored path is joined to the second argument, and the result is made relative to the
  // first: /srv/Sync/New/ with A\b.txt gives /srv/Sync/New/A/b.txt, and below /srv/Sync/ that is
  // New\A\b.txt.
  PVFile moved = file.getPath(ov::fs::OVPath("/srv/Sync/"), ov::fs::OVPath("/srv/Sync/New/"));
  EXPECT_EQ(moved.path, "New\\A\\b.txt");
  EXPECT_EQ(moved.dir, "New\\A\\");
  EXPECT_EQ(moved.absolutePath, "/srv/Sync/New/A/b.txt");
  // getPath returns a changed copy; the record it is called on stays as it was.
  EXPECT_EQ(file.path, "A\\b.txt");

  // A Linux name that would read as a drive letter is joined, not parsed.
  PVFile colon;
  colon.path = "x:y.txt";
  EXPECT_EQ(colon.getPath(ov::fs::OVPath("/srv/Sync/"), ov::fs::OVPath("/srv/Sync/")).absolutePath,
            "/srv/Sync/x:y.txt");
}

TEST(PVFileTest, FromServerResource) {
  PVWebdavResource resource("files.example", "/webdav/Docs/Report.txt", "",
                            "Sun, 06 Nov 1994 08:49:37 GMT", "text/plain", "e7f:3", "hash", "2048",
                            "alice", "c-1", "https://s.example/x", "Report (shared)");
  // The second argument is the server root that is cut from the resource path, as the local root
  // is in setPath: /webdav/Docs/Report.txt becomes Docs\Report.txt.
  PVFile file(resource, "/webdav/");
  EXPECT_EQ(file.storeState, PVFile::STORE_REMOTE);
  EXPECT_EQ(file.size, 2048);
  // The etag text goes through the packed form, so "e7f:3" gives value e7f and counter 3.
  EXPECT_EQ(file.etag, PVHash("e7f", 3));
  EXPECT_TRUE(file.wasUploaded());
  // The resource was given the text "hash", yet the record's own hash stays at its default; a
  // server resource fills only the etag.
  EXPECT_EQ(file.hash, PVHash());
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.path, "Docs\\Report.txt");
  EXPECT_EQ(file.dir, "Docs\\");
  // A display name from the server wins over the file name. The folder below has none and falls
  // back to its last path part, Team.
  EXPECT_EQ(file.displayName, "Report (shared)");
  EXPECT_EQ(file.collectionOwner, "alice");
  EXPECT_EQ(file.collectionId, "c-1");
  EXPECT_EQ(file.shareLink, "https://s.example/x");
  // The HTTP date is rewritten in the record's own text form, year first. A resource without a
  // date leaves modified empty.
  EXPECT_EQ(file.modified, "1994-11-06 08:49:37");
  EXPECT_EQ(file.localState, PVFile::ON_UNKNOWN);
  EXPECT_EQ(file.remoteState, PVFile::ON_UNKNOWN);

  PVFile folder(
      resourceAt("/webdav/Team/", "<urn:xaccount-root-ancestor></urn:xaccount-root-ancestor>",
                 "plain-etag"),
      "/webdav/");
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_TRUE(folder.isAccountRoot);
  EXPECT_TRUE(folder.isSystemDir());
  EXPECT_FALSE(folder.isFileCollection);
  EXPECT_EQ(folder.path, "Team\\");
  EXPECT_EQ(folder.displayName, "Team");
  EXPECT_FALSE(folder.wasUploaded());  // an etag without ":" stays empty
  EXPECT_TRUE(folder.modified.empty());

  PVFile collection(resourceAt("/webdav/In/", "<x:uploadcollection></x:uploadcollection>"),
                    "/webdav/");
  EXPECT_TRUE(collection.isUploadCollection);
  // An upload collection is an ordinary folder to isSystemDir; the account root above is not.
  EXPECT_FALSE(collection.isSystemDir());
}

TEST(PVFileTest, RefusedServerPaths) {
  struct Row {
    const char* name;
    // A std::string with an explicit length, because a C string would end at the NUL. The 15 bytes
    // of that row count the NUL and the b.txt after it.
    std::string path;
  } rows[] = {
      {"outside the root", "/other/x.txt"},
      {"dot dot escapes", "/webdav/../etc/passwd"},
      {"dot dot inside", "/webdav/a/../b.txt"},
      {"dot segment", "/webdav/a/./b.txt"},
      {"backslash in a name", "/webdav/a\\..\\..\\b.txt"},
      {"backslash aliasing", "/webdav/A\\b.txt"},
      {"NUL in a name", std::string("/webdav/a\0b.txt", 15)},
      {"host form", "//evil/webdav/x.txt"},
      {"relative", "webdav/x.txt"},
  };
  for (const Row& row : rows) {
    // Construction does not fail for a refused path: it gives a remote record with empty path
    // fields, so code that uses such a record has to look at path. "/webdav/a/../b.txt" is refused
    // too, although it resolves inside the root. "/webdav/A\b.txt" would otherwise share the
    // stored path A\b.txt with "/webdav/A/b.txt".
    PVFile file(resourceAt(row.path), "/webdav/");
    EXPECT_TRUE(file.path.empty()) << row.name;
    EXPECT_TRUE(file.absolutePath.empty()) << row.name;
    EXPECT_TRUE(file.pathReverse.empty()) << row.name;
    EXPECT_EQ(file.storeState, PVFile::STORE_REMOTE) << row.name;
  }
}

TEST(PVFileTest, ContentAndStates) {
  PVFile a;
  a.path = "one";
  a.hash = PVHash("h", 1);
  a.etag = PVHash("e", 2);
  PVFile b = a;
  b.path = "two";
  b.size = 99;
  // Path and size differ by now and do not count; hash and etag decide. The next step shows that
  // an etag counter going from 2 to 3 is enough to make the content differ.
  EXPECT_TRUE(a.hasSameContent(b));
  b.etag.counter = 3;
  EXPECT_FALSE(a.hasSameContent(b));

  struct Row {
    int32_t state;
    const char* text;
  } rows[] = {{0, "ON_UNKNOWN"}, {1, "ON_LOCAL"},   {2, "ON_REMOTE"},  {3, "ON_MODIFIED"},
              {4, "ON_DELETED"}, {5, "ON_UNKNOWN"}, {6, "ON_UNKNOWN"}, {-1, "ON_UNKNOWN"}};
  // Numbers outside the named states, such as 5 or -1, must give ON_UNKNOWN rather than fail, and
  // so does 0.
  for (const Row& row : rows) {
    EXPECT_EQ(PVFile::stateToString(static_cast<PVFile::State>(row.state)), row.text) << row.state;
  }

  PVFile file;
  // Two store states count as uploading and two others as downloading, and no state tested counts
  // as both. State 3, checked last, is neither.
  for (int32_t state : {4, 5}) {
    file.setState(static_cast<PVFile::StoreState>(state));
    EXPECT_TRUE(file.isUploading());
    EXPECT_FALSE(file.isDownloading());
  }
  for (int32_t state : {7, 8}) {
    file.setState(static_cast<PVFile::StoreState>(state));
    EXPECT_TRUE(file.isDownloading());
    EXPECT_FALSE(file.isUploading());
  }
  file.setState(static_cast<PVFile::StoreState>(3));
  EXPECT_EQ(file.getState(), 3);
  EXPECT_FALSE(file.isUploading() || file.isDownloading());

  // The type text is searched for account-root rather than compared with it, so a longer name or
  // surrounding tags match as well.
  for (const char* type : {"account-root", "account-root-ancestor", "<x>account-root</x>"}) {
    PVFile dir;
    dir.resourceType = type;
    EXPECT_TRUE(dir.isSystemDir()) << type;
  }
}

TEST(PVFileTest, MutatorsAndModifiedTime) {
  PVFile file;
  file.hash = PVHash("old", 4);
  // state() changes nothing itself: it returns a function that is then applied to a record. This
  // form sets the store state only and keeps the hash.
  PVFile::state(PVFile::STORE_UPLOADING)(file);
  EXPECT_EQ(file.storeState, PVFile::STORE_UPLOADING);
  EXPECT_EQ(file.hash, PVHash("old", 4));

  // Given a hash as text, the function replaces the value and raises the record's counter by one,
  // here from 4 to 5.
  PVFile::state(PVFile::STORE_LOCAL, "new")(file);
  EXPECT_EQ(file.hash, PVHash("new", 5));

  // The hash text raises the counter again, from 5 to 6, while the etag comes as a PVHash and is
  // taken over whole with its counter 7.
  PVFile::state(PVFile::STORE_REMOTE, "newer", PVHash("et", 7), "2020-01-02 03:04:05")(file);
  EXPECT_EQ(file.storeState, PVFile::STORE_REMOTE);
  EXPECT_EQ(file.hash, PVHash("newer", 6));
  EXPECT_EQ(file.etag, PVHash("et", 7));
  EXPECT_EQ(file.modified, "2020-01-02 03:04:05");

  // With a complete PVHash the counter is set, not raised: 6 becomes 1.
  PVFile::state(PVFile::STORE_DOWNLOADING, PVHash("h", 1), PVHash("e", 2),
                "2021-01-01 00:00:00")(file);
  EXPECT_EQ(file.hash, PVHash("h", 1));
  EXPECT_EQ(file.etag, PVHash("e", 2));
  EXPECT_EQ(file.storeState, PVFile::STORE_DOWNLOADING);

  struct tm time = file.getModified();
  // tm_year counts from 1900 and tm_mon from 0, so January 2021 reads as 121 and 0.
  EXPECT_EQ(time.tm_year, 121);
  EXPECT_EQ(time.tm_mon, 0);
  EXPECT_EQ(time.tm_mday, 1);
  // 2021-01-01 was a Friday, which would be 5. The 0 shows that getModified fills in only what the
  // text holds and does not work out the weekday.
  EXPECT_EQ(time.tm_wday, 0);
  EXPECT_EQ(time.tm_yday, 0);
  time.tm_hour = 23;
  time.tm_min = 5;
  time.tm_sec = 9;
  file.setModified(&time);
  EXPECT_EQ(file.modified, "2021-01-01 23:05:09");
  // A null time is ignored and the stored text stays.
  file.setModified(nullptr);
  EXPECT_EQ(file.modified, "2021-01-01 23:05:09");
}

TEST(PVFileTest, StoredCountersAndTimesAtTheEdgesOfTheirRange) {
  // A counter read back from the state database can be the largest one: the next
  // write still gives a counter that differs from it.
  PVFile file;
  file.hash = PVHash("old", std::numeric_limits<int32_t>::max());
  PVFile::state(PVFile::STORE_LOCAL, "new")(file);
  // The counter wraps from the largest int32_t to the smallest. A plain signed increment would be
  // undefined there, so the wrap has to be made explicitly.
  EXPECT_EQ(file.hash, PVHash("new", std::numeric_limits<int32_t>::min()));
  // Set to the largest value again, because the call above wrapped it; the form that also takes an
  // etag and a time must wrap in the same way.
  file.hash.counter = std::numeric_limits<int32_t>::max();
  PVFile::state(PVFile::STORE_REMOTE, "newer", PVHash("et", 1), "2020-01-02 03:04:05")(file);
  EXPECT_EQ(file.hash, PVHash("newer", std::numeric_limits<int32_t>::min()));

  // Modified texts whose numbers leave a calendar time's range read as no time at all.
  struct Row {
    const char* modified;
    int year;   // tm_year
    int month;  // tm_mon
  };
  // Subtracting 1900 from the year or 1 from the month may leave the range of int. Year
  // -2147481748 gives exactly the smallest int and is kept; -2147483648 would go below it and
  // reads as 0. A month out of range clears the year as well, so 2021 does not survive in the
  // second row.
  const Row rows[] = {
      {"-2147483648-01-01 00:00:00", 0, 0},
      {"2021--2147483648-01 00:00:00", 0, 0},
      {"-2147481748-01-01 00:00:00", std::numeric_limits<int>::min(), 0},
      {"2147483647-12-31 23:59:59", 2147483647 - 1900, 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.modified);
    // The same record is used for each row, so getModified has to work from the current text
    // alone.
    file.modified = row.modified;
    const struct tm time = file.getModified();
    EXPECT_EQ(time.tm_year, row.year);
    EXPECT_EQ(time.tm_mon, row.month);
  }
}

TEST(PVFileTest, FromALocalEntry) {
  const ov::test::TempDir temp;
  const std::string dir = temp.native() + "/";
  ASSERT_FALSE(temp.native().empty());
  // The shell makes a file with known bytes and a known time. The time is given in UTC, so the
  // expected modified text does not depend on the time zone of the machine.
  ASSERT_EQ(
      std::system(("mkdir -p '" + dir + "Sync/A' && printf abc > '" + dir +
                   "Sync/A/b.txt' && touch -d '2019-05-06 07:08:09 UTC' '" + dir + "Sync/A/b.txt'")
                      .c_str()),
      0);
  PVFile file(ov::fs::OVFile(dir + "Sync/A/b.txt"), dir + "Sync/", true);
  EXPECT_EQ(file.storeState, PVFile::STORE_LOCAL);
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.path, "A\\b.txt");
  EXPECT_EQ(file.absolutePath, dir + "Sync/A/b.txt");
  EXPECT_EQ(file.modified, "2019-05-06 07:08:09");
  // The SHA-256 of the three bytes abc, in lower-case hex.
  EXPECT_EQ(file.computeLocalHash().value,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  PVFile folder(ov::fs::OVFile(dir + "Sync/A/"), dir + "Sync/", false);
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_EQ(folder.path, "A\\");
  EXPECT_EQ(folder.absolutePath, dir + "Sync/A/");
  EXPECT_TRUE(folder.modified.empty());
  // A folder has no content to hash and gives the default PVHash instead of an error.
  EXPECT_EQ(folder.computeLocalHash(), PVHash());
}

TEST(PVFileTest, ReversePathKeepsCharactersWhole) {
  // Text is reversed character by character, not byte by byte: the three bytes e6 96 87 move as
  // one block. In "cut sequence" the third byte is missing, so e6 and 96 count as two characters
  // and change places. The literals are split after a hex escape because b and a are hex digits
  // and would be read as part of it.
  struct Row {
    const char* name;
    std::string text;
    std::string reversed;
  } rows[] = {
      {"empty", "", ""},
      {"ASCII", "A\\b.txt", "txt.b\\A"},
      {"two-byte", "\xc3\xa9.txt", "txt.\xc3\xa9"},
      {"three-byte", "\xe6\x96\x87\xe4\xbb\xb6\\x", "x\\\xe4\xbb\xb6\xe6\x96\x87"},
      {"four-byte",
       "a\xf0\x9f\x98\x80"
       "b",
       "b\xf0\x9f\x98\x80"
       "a"},
      // Bytes that start no valid character are characters of their own.
      {"lone continuation",
       "a\x80"
       "b",
       "b\x80"
       "a"},
      {"cut sequence", "ab\xe6\x96",
       "\x96\xe6"
       "ba"},
      {"lead without continuation", "\xc3(", "(\xc3"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PVFile::reversePath(row.text), row.reversed) << row.name;
    // Reversing twice gives the text back.
    EXPECT_EQ(PVFile::reversePath(PVFile::reversePath(row.text)), row.text) << row.name;
  }
}

TEST(PVFileTest, RelativePathTakesEveryNameAsItStands) {
  // The text is split at backslashes and nowhere else: "c:\x:y\z.txt" gives the folders c: and x:y
  // and the file z.txt. A closing backslash means a folder, so the file name is then empty.
  struct Row {
    const char* text;
    std::vector<std::string> dirs;
    const char* fileName;
  } rows[] = {
      {"a:b.txt", {}, "a:b.txt"}, {"c:\\", {"c:"}, ""}, {"c:\\x:y\\z.txt", {"c:", "x:y"}, "z.txt"},
      {"A\\B\\", {"A", "B"}, ""}, {"", {}, ""},
  };
  for (const Row& row : rows) {
    ov::fs::OVPath path;
    ASSERT_NO_THROW(path = PVFile::relativePath(row.text)) << row.text;
    EXPECT_FALSE(path.isAbsolute()) << row.text;
    EXPECT_EQ(path.getDrive(), "") << row.text;
    EXPECT_EQ(path.getDirs(), row.dirs) << row.text;
    EXPECT_EQ(path.getFileName(), row.fileName) << row.text;
    // The text comes back exactly, so a stored path can be read and written again without change.
    EXPECT_EQ(path.toString(), row.text) << row.text;
  }

  // A stored drive-like name joins the root as a name, not a drive.
  PVFile stored;
  stored.path = "a:b.txt";
  PVFile placed = stored.getPath(ov::fs::OVPath("/srv/Sync/"), ov::fs::OVPath("/srv/Sync/"));
  EXPECT_EQ(placed.absolutePath, "/srv/Sync/a:b.txt");
  EXPECT_EQ(placed.path, "a:b.txt");
}

TEST(PVFileTest, LocalHashOfAFileBeyondPathMax) {
  const ov::test::TempDir temp;
  ov::test::DeepPath deep(temp.native(), "b.txt", "abc");
  // Linux limits a path passed to a system call to 4096 bytes with its ending NUL. This makes sure
  // the file really lies beyond that, where opening it by its full path in one call fails and
  // computeLocalHash has to reach it another way.
  ASSERT_GT(deep.file().size(), 4096u);
  PVFile file;
  ASSERT_TRUE(file.setPath(ov::fs::OVPath(deep.file()), ov::fs::OVPath(temp.native() + "/")));
  EXPECT_EQ(file.absolutePath, deep.file());
  // The content is abc again, so the digest is the one of the short-path test, and a freshly
  // computed hash has counter 0.
  EXPECT_EQ(file.computeLocalHash(),
            PVHash("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 0));
}

TEST(PVFileTest, HashBytesToString) {
  // hashBytesToString takes a function that fills an OVHash and reports success, and returns the
  // bytes as a string.
  const std::string uuid = pv::hashBytesToString(ov::crypto::uuid);
  ASSERT_EQ(uuid.size(), 36u);
  // In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group, which
  // holds the version; 4 means a random one.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos);
  // The bytes are taken by length: a NUL in the middle must not end the string, and 0xff must come
  // through unchanged. The expected string needs its length of 3 for the same reason.
  EXPECT_EQ(pv::hashBytesToString([](ov::crypto::OVHash& hash) {
              const uint8_t bytes[] = {'a', 0, 0xff};
              hash.assign(bytes, 3);
              return true;
            }),
            std::string("a\0\xff", 3));
  // When the function returns false, whatever is in the hash is not used and an exception is
  // thrown.
  EXPECT_THROW(pv::hashBytesToString([](ov::crypto::OVHash&) { return false; }),
               ov::crypto::OVInvalidHashException);
}

TEST(PVFileTest, LocalHashOfALargeFileMatchesSha256sum) {
  const ov::test::TempDir temp;
  const std::string dir = temp.native() + "/";
  ASSERT_FALSE(temp.native().empty());
  const std::string path = dir + "big.bin";
  {
    // The stream lives in its own block, so it is flushed and closed before sha256sum and
    // computeLocalHash read the file.
    std::ofstream out(path, std::ios::binary);
    // A fixed seed gives the same bytes on each run. The arithmetic is unsigned, so overflow
    // simply wraps, and the higher bits are written because the low bits of such a generator
    // repeat quickly.
    uint32_t seed = 12345;
    // 1572871 bytes, one and a half MiB and 7 more, so reading in blocks of a power of two ends
    // with a partial block.
    for (size_t i = 0; i < 1048576 + 524288 + 7; ++i) {
      seed = seed * 1103515245u + 12345u;
      out.put(static_cast<char>(seed >> 16));
    }
  }
  std::string expected;
  {
    FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[65] = {0};
    // sha256sum prints the 64 hex digits first and the file name after them, so only the digits
    // are read.
    ASSERT_EQ(fread(buffer, 1, 64, pipe), 64u);
    pclose(pipe);
    expected.assign(buffer, 64);
  }

  PVFile file;
  ASSERT_TRUE(file.setPath(ov::fs::OVPath(path), ov::fs::OVPath(dir)));
  EXPECT_EQ(file.computeLocalHash(), PVHash(expected, 0));

  // A file that cannot be found gives the default hash and no exception, so a caller cannot tell
  // it from a folder by the hash alone.
  PVFile missing;
  missing.absolutePath = dir + "missing.bin";
  EXPECT_EQ(missing.computeLocalHash(), PVHash());
  PVFile folder;
  folder.isDirectory = true;
  folder.absolutePath = dir;
  EXPECT_EQ(folder.computeLocalHash(), PVHash());
}

}  // namespace
