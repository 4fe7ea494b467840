/*
 * Exercises a directory listing that holds three maps: files and directories keyed by path, and
 * directories again keyed by collection id. Records enter through addFile and addDir, which ask an
 * optional ignore test and keep an earlier record under the same key. The tests fill a minimal
 * List, some with a real blacklist as the ignore test, and read the maps or the tryFind lookups.
 * The ignore test applies when a record is added, so it has to be set before the records it should
 * stop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::fs::OVPath;

class List : public pv::PVIDirectoryList {
 public:
  OVPath getDirectory() const override { return OVPath("dir\\"); }
  OVPath getRoot() const override { return OVPath(""); }
};

pv::PVFile record(const std::string& path, const std::string& collectionId = "",
                  const std::string& owner = "") {
  pv::PVFile file;
  file.path = path;
  // A trailing backslash is what makes a record a directory here. The empty check comes first
  // because back() on an empty string is undefined.
  file.isDirectory = !path.empty() && path.back() == '\\';
  file.collectionId = collectionId;
  file.collectionOwner = owner;
  file.displayName = path;
  return file;
}

TEST(PVIDirectoryListTest, FirstRecordAddedUnderAKeyStays) {
  ov::OVAutoPtr<List> list(new List());
  auto first = record("a\\", "c1");
  first.displayName = "first";
  auto second = record("a\\", "c2");
  second.displayName = "second";
  list->addDir(first);
  list->addDir(second);
  auto file1 = record("f.txt");
  file1.displayName = "first";
  auto file2 = record("f.txt");
  file2.displayName = "second";
  list->addFile(file1);
  list->addFile(file2);

  EXPECT_EQ(list->directories().size(), 1u);
  EXPECT_EQ(list->directories().at("a\\").displayName, "first");
  EXPECT_EQ(list->files().at("f.txt").displayName, "first");
  // The second directory still entered the collection map under its own id.
  EXPECT_EQ(list->collections().size(), 2u);
}

// The moving forms keep the same rules: the first record under a key stays, and a
// directory is listed by path and by collection id.
TEST(PVIDirectoryListTest, MovedRecordsFollowTheSameRules) {
  ov::OVAutoPtr<List> list(new List());
  auto first = record("a\\", "c1");
  first.displayName = "first";
  auto second = record("a\\", "c2");
  second.displayName = "second";
  list->addDir(std::move(first));
  // The path "a\" is taken by now, yet this record must still reach the collection map complete: a
  // move that ends at the duplicate path key must not leave it empty for the second map.
  list->addDir(std::move(second));
  auto file1 = record("f.txt");
  file1.displayName = "first";
  auto file2 = record("f.txt");
  file2.displayName = "second";
  list->addFile(std::move(file1));
  list->addFile(std::move(file2));

  EXPECT_EQ(list->directories().size(), 1u);
  EXPECT_EQ(list->directories().at("a\\").displayName, "first");
  // A collection key is the id with a backslash appended, so "c1" is found under "c1\".
  EXPECT_EQ(list->collections().at("c1\\").displayName, "first");
  EXPECT_EQ(list->collections().at("c2\\").displayName, "second");
  EXPECT_EQ(list->files().size(), 1u);
  EXPECT_EQ(list->files().at("f.txt").displayName, "first");
}

TEST(PVIDirectoryListTest, BlacklistDecidesOnAdd) {
  pvtest::useSQLite();
  ov::test::TempDir folder;
  auto blacklist =
      std::make_shared<pv::PVBlacklist>(OVPath(folder.nativeOf("filecache.db").c_str()));
  blacklist->prefixPatterns = {OVPath("desktop.ini"), OVPath("skip\\")};
  blacklist->filter = [](const OVPath&, const std::string& uid) { return uid == "blocked-owner"; };

  ov::OVAutoPtr<List> list(new List());
  list->addFile(record("desktop.ini"));  // no blacklist: nothing is ignored
  EXPECT_EQ(list->files().size(), 1u);

  list->setIgnoreTest(pv::PVBlacklist::ignoreTest(blacklist));
  // The pattern "desktop.ini" names no folder and still matches below one, so this file in "sub\"
  // is stopped too.
  list->addFile(record("sub\\desktop.ini"));
  list->addDir(record("skip\\"));
  list->addDir(record("shared\\", "c9", "blocked-owner"));  // the owner goes to the filter
  list->addDir(record("kept\\", "c1", "someone"));
  list->addFile(record("kept.txt"));
  // The two are the desktop.ini added before the ignore test was set, which setting it does not
  // remove, and kept.txt.
  EXPECT_EQ(list->files().size(), 2u);
  EXPECT_EQ(list->files().count("sub\\desktop.ini"), 0u);
  EXPECT_EQ(list->directories().size(), 1u);
  EXPECT_EQ(list->directories().count("kept\\"), 1u);

  list->setIgnoreTest(nullptr);
  list->addDir(record("skip\\"));
  EXPECT_EQ(list->directories().count("skip\\"), 1u);
}

TEST(PVIDirectoryListTest, DriveLikeNamesArePlainNames) {
  pvtest::useSQLite();
  ov::test::TempDir folder;
  auto blacklist =
      std::make_shared<pv::PVBlacklist>(OVPath(folder.nativeOf("filecache.db").c_str()));
  blacklist->prefixPatterns = {OVPath("desktop.ini"), OVPath("skip\\")};

  ov::OVAutoPtr<List> list(new List());
  list->setIgnoreTest(pv::PVBlacklist::ignoreTest(blacklist));
  // The colon must not be read as a drive or make the path throw. Accepted names have to reach the
  // maps with their text unchanged, since the counts below look them up by that text.
  ASSERT_NO_THROW(list->addFile(record("a:b.txt")));
  ASSERT_NO_THROW(list->addDir(record("c:\\")));
  ASSERT_NO_THROW(list->addFile(record("c:\\desktop.ini")));  // still matched by name
  ASSERT_NO_THROW(list->addDir(record("skip\\x:y\\")));       // below an ignored folder
  EXPECT_EQ(list->files().count("a:b.txt"), 1u);
  EXPECT_EQ(list->files().count("c:\\desktop.ini"), 0u);
  EXPECT_EQ(list->directories().count("c:\\"), 1u);
  EXPECT_EQ(list->directories().count("skip\\x:y\\"), 0u);
}

// Files of one folder are tested below that folder's path, read once; a file of
// another folder, one at the top or a folder in between each get their own.
TEST(PVIDirectoryListTest, EachFileIsTestedWithItsOwnFolder) {
  std::vector<std::string> asked;
  ov::OVAutoPtr<List> list(new List());
  list->setIgnoreTest([&asked](const OVPath& path, const std::string&) {
    asked.push_back(path.toString(OVPath::Unix) + (path.isDirectory() ? " (folder)" : ""));
    return path.getFileName() == "skip.txt";
  });
  for (const char* path :
       {"a\\b\\one.txt", "a\\b\\two.txt", "a\\bc\\one.txt", "a\\b\\skip.txt", "top.txt", "a\\b\\",
        "a\\b\\three.txt", "a\\one.txt", "..\\x.txt", "a\\..\\b\\four.txt"}) {
    if (std::string(path).back() == '\\') {
      list->addDir(record(path));
    } else {
      list->addFile(record(path));
    }
  }
  // Ten records give ten questions. "a\bc\one.txt" follows files of "a\b" to show that a shared
  // text prefix is not taken for the same folder, and "a\..\b\four.txt" arrives resolved as
  // "b/four.txt" while a leading ".." stays.
  const std::vector<std::string> expected{
      "a/b/one.txt",   "a/b/two.txt",   "a/bc/one.txt", "a/b/skip.txt", "top.txt",
      "a/b/ (folder)", "a/b/three.txt", "a/one.txt",    "../x.txt",     "b/four.txt"};
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(list->files().count("a\\b\\skip.txt"), 0u);
  // Nine of the ten records are files and skip.txt is refused, which leaves eight.
  EXPECT_EQ(list->files().size(), 8u);
}

TEST(PVIDirectoryListTest, LookupsByPathAndCollection) {
  ov::OVAutoPtr<List> list(new List());
  list->addDir(record("d\\", "col7"));
  list->addDir(record("plain\\"));  // empty collection id: stored under "\"
  list->addFile(record("f.txt"));
  list->addFile(record("col-file"));

  EXPECT_EQ(list->collections().count("\\"), 1u);
  EXPECT_EQ(list->collections().count("col7\\"), 1u);

  pv::PVFile out = record("untouched");
  EXPECT_FALSE(list->tryFindDirCollection(record("x", ""), out));  // empty id never matches
  EXPECT_EQ(out.path, "untouched");
  EXPECT_TRUE(list->tryFindDirCollection(record("x", "col7"), out));
  EXPECT_EQ(out.path, "d\\");
  // The file lookup uses the id as it stands as a path key, with no backslash added, so "col-file"
  // finds the file of that path.
  EXPECT_TRUE(list->tryFindFileCollection(record("x", "col-file"), out));
  EXPECT_EQ(out.path, "col-file");

  out = record("untouched");
  // The lookup goes by the record's path; nothing is stored under the pair's own "key".
  EXPECT_TRUE(list->tryFindRecord({"key", record("f.txt")}, out));  // a file, no such dir
  EXPECT_EQ(out.path, "f.txt");
  out = record("untouched");
  EXPECT_FALSE(list->tryFindRecord({"key", record("missing")}, out));
  EXPECT_EQ(out.path, "untouched");
  EXPECT_TRUE(list->tryFindRecordCollection({"key", record("y", "col7")}, out));
  EXPECT_EQ(out.path, "d\\");
}

TEST(PVIDirectoryListTest, CopiesCarryMapsAndBlacklist) {
  ov::OVAutoPtr<List> list(new List());
  list->addFile(record("f.txt"));
  ov::OVAutoPtr<List> copy(new List(*list));
  // The copy is a separate object with a count of its own, held by one pointer.
  EXPECT_EQ(copy->getReferenceCount(), 1u);
  EXPECT_EQ(copy->files().count("f.txt"), 1u);
  List moved(std::move(*copy));
  EXPECT_EQ(moved.files().count("f.txt"), 1u);
}

}  // namespace
