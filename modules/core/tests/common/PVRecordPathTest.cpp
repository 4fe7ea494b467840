/*
 * Pins down the path type that names an item inside the sync folder. A PVRecordPath is made from
 * record, mark, watcher, relative or local text through factories that return an empty optional
 * when the text is refused, and it can be written back in each of those forms. Once made, it moves
 * between folders and names without leaving the root. PVItemPaths builds the identifier, display
 * and optional rename paths of a record together, and nearestFolder gives a fallback folder for
 * text that is refused.
 */
#include "modules/core/src/common/PVRecordPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"

namespace pv {
namespace {

// Every form a location takes, made from each entry point.
TEST(PVRecordPathTest, FormsOfOneLocation) {
  struct Case {
    const char* name;
    std::string record;
    bool directory;
    // Marks use forward slashes and keep the trailing one for a folder; the watcher form below
    // keeps backslashes but drops the trailing one, so "a\b\" becomes "a/b/" and "a\b".
    std::string mark;
    std::string watcher;
    std::string local;
    std::string server;
  };
  const std::vector<Case> cases = {
      {"root", "", true, "", "", "/sync/", "/dav/"},
      {"top file", "a.txt", false, "a.txt", "a.txt", "/sync/a.txt", "/dav/a.txt"},
      {"top folder", "a\\", true, "a/", "a", "/sync/a/", "/dav/a/"},
      {"nested file", "a\\b\\c.txt", false, "a/b/c.txt", "a\\b\\c.txt", "/sync/a/b/c.txt",
       "/dav/a/b/c.txt"},
      {"nested folder", "a\\b\\", true, "a/b/", "a\\b", "/sync/a/b/", "/dav/a/b/"},
      // A name with a colon is a name, never a drive.
      {"colon name", "x:y\\z", false, "x:y/z", "x:y\\z", "/sync/x:y/z", "/dav/x:y/z"},
      {"spaces and unicode", "m\xC3\xA4p pe\\f \xE2\x82\xAC.txt", false,
       "m\xC3\xA4p pe/f \xE2\x82\xAC.txt", "m\xC3\xA4p pe\\f \xE2\x82\xAC.txt",
       "/sync/m\xC3\xA4p pe/f \xE2\x82\xAC.txt", "/dav/m\xC3\xA4p pe/f \xE2\x82\xAC.txt"},
  };
  const ov::fs::OVPath root("/sync/");
  const ov::fs::OVPath serverRoot("/dav/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PVRecordPath> path = PVRecordPath::fromRecord(c.record);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->text(), c.record);
    EXPECT_EQ(path->isDirectory(), c.directory);
    EXPECT_EQ(path->isRoot(), c.record.empty());
    EXPECT_EQ(path->toMark(), c.mark);
    EXPECT_EQ(path->toWatcher(), c.watcher);
    EXPECT_EQ(path->toLocal(root).toString(ov::fs::OVPath::Unix), c.local);
    EXPECT_EQ(path->toServer(serverRoot), c.server);
    // Every entry point gives the same value back.
    EXPECT_EQ(PVRecordPath::fromMark(c.mark), path);
    // One leading slash is accepted and means the same place, so "/a.txt" equals "a.txt" and "/"
    // is the root.
    EXPECT_EQ(PVRecordPath::fromMark("/" + c.mark), path);
    // The watcher text cannot show whether it names a folder, so the caller has to supply the
    // flag: "a" could be either.
    EXPECT_EQ(PVRecordPath::fromWatcher(c.watcher, c.directory), path);
    EXPECT_EQ(PVRecordPath::fromRelative(path->toRelative()), path);
    EXPECT_EQ(PVRecordPath::fromLocal(path->toLocal(root), root), path);
    // The old hand conversion and the type agree.
    EXPECT_EQ(path->toRelative(), PVFile::relativePath(c.record));
    EXPECT_EQ(path->toRelative().toString(), c.record);
  }
}

// No value of the type can name anything outside the sync folder.
TEST(PVRecordPathTest, RefusesWhatCouldLeaveTheFolder) {
  // The list covers dot names, empty names, forward slashes and control characters. "a\..\" is
  // refused although it would end inside the folder, since dot names are refused and not resolved.
  // The entry with a zero byte needs its explicit length, or the string would end at "a".
  const std::vector<std::string> records = {"..",           "..\\x",
                                            "a\\..\\..\\x", ".\\a",
                                            "a\\.\\b",      "\\a",
                                            "a\\\\b",       "a/b",
                                            "../x",         "a\\..\\",
                                            "\\",           "a\x01",
                                            "a\x7F",        std::string("a\0b", 3),
                                            "..\\..\\",     "\\\\srv\\share"};
  for (const std::string& text : records) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(PVRecordPath::fromRecord(text, "test path"));
    EXPECT_FALSE(PVRecordPath::fromWatcher(text, false));
  }
  const std::vector<std::string> marks = {"/../x", "a/../../b", "a/./b", "a//b"};
  for (const std::string& text : marks) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(PVRecordPath::fromMark(text));
  }
  const ov::fs::OVPath root("/sync/");
  EXPECT_FALSE(PVRecordPath::fromLocal(ov::fs::OVPath("/other/a.txt"), root));
  // Shares the letters "/sync" with the root but is another folder, so a comparison that ignored
  // the separator would let it in.
  EXPECT_FALSE(PVRecordPath::fromLocal(ov::fs::OVPath("/syncx/a.txt"), root));
  EXPECT_FALSE(PVRecordPath::fromLocal(ov::fs::OVPath("/a.txt"), root));
  EXPECT_FALSE(PVRecordPath::fromRelative(ov::fs::OVPath("/abs/a.txt")));
  EXPECT_FALSE(PVRecordPath::fromRelative(ov::fs::OVPath("C:\\a.txt")));

  const PVRecordPath folder = *PVRecordPath::fromRecord("a\\");
  // A child is exactly one name, so either separator, an empty name, a dot name or a control
  // character gives no path.
  for (const char* name : {"", ".", "..", "b\\c", "b/c", "\x1F"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(folder.child(name, false));
  }
}

TEST(PVRecordPathTest, WalksBetweenFoldersAndNames) {
  const PVRecordPath file = *PVRecordPath::fromRecord("a\\b\\c.txt");
  EXPECT_EQ(file.names(), (std::vector<std::string>{"a", "b", "c.txt"}));
  EXPECT_EQ(file.name(), "c.txt");
  EXPECT_EQ(file.parent().text(), "a\\b\\");
  EXPECT_EQ(file.parent().parent().text(), "a\\");
  EXPECT_TRUE(file.parent().parent().parent().isRoot());
  // Going up stops at the root, which is its own parent, so a loop upwards must test isRoot() to
  // end.
  EXPECT_TRUE(PVRecordPath().parent().isRoot());
  // the parent item id a row stores: its folder's name, in folder form
  EXPECT_EQ(file.parentId(), "b\\");
  EXPECT_EQ(file.parent().parentId(), "a\\");
  EXPECT_EQ(file.parent().parent().parentId(), "");
  EXPECT_EQ(file.asDirectory().text(), "a\\b\\c.txt\\");
  EXPECT_EQ(file.parent().child("d", true)->text(), "a\\b\\d\\");
  EXPECT_EQ(PVRecordPath().child("top.txt", false)->text(), "top.txt");
  EXPECT_EQ(PVRecordPath().name(), "");
}

// Where an item whose text cannot be named was meant to go: the deepest folder above
// it that can be.
TEST(PVRecordPathTest, NearestFolderIsTheDeepestNameableFolderAbove) {
  struct Case {
    const char* name;
    const char* text;
    const char* folder;
  };
  // The result holds the names before the first one that cannot be used: "a\..\b\c.txt" gives
  // "a\", not "b\". The last name is left off even when it is fine, so "top.txt" gives the root.
  const Case cases[] = {
      {"a file's folder", "a\\b\\c.txt", "a\\b\\"},
      {"a folder's parent", "a\\b\\", "a\\"},
      {"a top-level item", "top.txt", ""},
      {"the sync folder", "", ""},
      {"a parent step inside", "a\\..\\b\\c.txt", "a\\"},
      {"a parent step first", "..\\a\\b.txt", ""},
      {"an empty name", "a\\\\b\\c.txt", "a\\"},
      {"an unsafe last name", "a\\b\\..", "a\\b\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVRecordPath::nearestFolder(c.text).text(), c.folder) << c.name;
  }
}

TEST(PVRecordPathTest, ItemPathsKeepARecordsNamesTogether) {
  PVFile row;
  row.path = "id1\\id2";
  row.pathOrig = "Shown\\Name.txt";
  row.pathRename = "id1\\Other.txt";
  std::optional<PVItemPaths> paths = PVItemPaths::of(row);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->identifier.text(), "id1\\id2");
  EXPECT_EQ(paths->display.text(), "Shown\\Name.txt");
  ASSERT_TRUE(paths->renameTarget);
  EXPECT_EQ(paths->renameTarget->text(), "id1\\Other.txt");
  // The local file carries the shown names while the server path uses the identifier, so mixing
  // the two would point at a different item.
  EXPECT_EQ(paths->local(ov::fs::OVPath("/sync/")).toString(ov::fs::OVPath::Unix),
            "/sync/Shown/Name.txt");
  EXPECT_EQ(paths->server(ov::fs::OVPath("/dav/")), "/dav/id1/id2");

  // A listing's record has no display path of its own: it is keyed by it.
  PVFile listed;
  listed.path = "a\\b.txt";
  paths = PVItemPaths::of(listed);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->display, paths->identifier);
  EXPECT_FALSE(paths->renameTarget);

  // One unsafe name refuses the whole item.
  for (auto spoil : {&PVFile::path, &PVFile::pathOrig, &PVFile::pathRename}) {
    // A fresh copy for each round leaves just one field spoiled, which shows that each of the
    // three is checked on its own.
    PVFile bad = row;
    bad.*spoil = "..\\escape";
    EXPECT_FALSE(PVItemPaths::of(bad, "test record"));
  }
}

}  // namespace
}  // namespace pv
