/*
 * Checks which paths a PVBlacklist ignores and how its rules live in an SQLite table. The matching
 * tests call matchPattern directly; the others use a fixture whose database lies in its own
 * temporary folder. There mapFolder has to run before insert, because insert takes the rule's uid
 * from the folder map at that moment. rows() reads the table over a separate connection, while
 * patterns(), folderRules and isIgnored show the lists held in memory. Since insert changes the
 * table and remove and clear change both, a test that wants a new rule to match opens a second
 * list or calls reload. The last two tests change a list while other threads query it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PathIgnore.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/base/OVException.h"
#include "runtime/database/OVDBExtraction.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

using ov::fs::OVPath;
using pv::PathIgnore;
using pv::PVBlacklist;

std::vector<std::string> texts(const std::vector<OVPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.toString());
  return out;
}

// Rows come back in table order, which the rule paths do not fix.
std::vector<std::string> sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST(PVBlacklistMatchTest, PatternTable) {
  struct Row {
    const char* name;
    const char* pattern;
    const char* path;
    bool expected;
  };
  // The trailing separator decides whether a text is a directory, so "a\" and "a" are different
  // paths here. Patterns written with "/" must match paths written with "\", which relies on
  // OVPath bringing both to one form.
  const Row rows[] = {
      {"bare name at the top", "desktop.ini", "desktop.ini", true},
      {"bare name deep down", "desktop.ini", "a\\b\\desktop.ini", true},
      {"bare name never a folder", "desktop.ini", "desktop.ini\\", false},
      {"bare name is case-sensitive", "desktop.ini", "Desktop.ini", false},
      {"carriage-return name", "Icon\r", "sub\\Icon\r", true},
      {"directory covers itself", ".parvel.cache/", ".parvel.cache\\", true},
      {"directory covers what is below", ".parvel.cache/", ".parvel.cache\\x\\y.txt", true},
      {"directory only at its own place", ".parvel.cache/", "sub\\.parvel.cache\\", false},
      {"directory does not cover a file of its name", "a\\", "a", false},
      {"file pattern below its directory", "a\\b.txt", "a\\c\\b.txt", true},
      {"file pattern not in a sibling", "a\\b.txt", "x\\b.txt", false},
      {"file pattern not above its directory", "a\\b.txt", "b.txt", false},
      {"file pattern other name", "a\\b.txt", "a\\b.txt.tmp", false},
      {"empty pattern covers everything", "", "a\\b.txt", true},
  };
  for (const Row& row : rows) {
    // The trace puts the row's name into a failure message; without it, a failed comparison in the
    // loop would not tell which row it came from.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PVBlacklist::matchPattern(OVPath(row.pattern), OVPath(row.path)), row.expected);
  }
}

TEST(PVBlacklistMatchTest, AbsolutePathsAreRefused) {
  // The rows put the absolute path first on the pattern side, then on the path side, then use a
  // drive letter instead of a leading separator. One absolute side is enough for the refusal.
  const std::pair<const char*, const char*> rows[] = {
      {"\\abs\\", "a\\"}, {"a\\", "\\abs\\x.txt"}, {"C:\\x\\", "x\\"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " / " + row.second);
    try {
      PVBlacklist::matchPattern(OVPath(row.first), OVPath(row.second));
      // Reached only when matchPattern returns normally. An exception of an unrelated type passes
      // the catch below and is reported by the test framework as a failure.
      ADD_FAILURE() << "no exception";
    } catch (const ov::OVInvalidArgumentException& error) {
      EXPECT_STREQ(error.what(), "Can compare only relative paths");
      EXPECT_EQ(error.getCode(), 0);
    }
  }
}

class PVBlacklistTest : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so no rule carries over from one test to the
  // next. dbText keeps the same path as text because raw() needs it to open the file that the
  // lists use.
  void SetUp() override {
    pvtest::useSQLite();
    database = OVPath(folder.nativeOf("filecache.db").c_str());
    dbText = database.toString();
  }

  // A connection of the test's own, behind the store's back.
  ov::db::OVDBSession raw() { return ov::db::OVDBSession("sqlite", dbText, 0); }

  void mapFolder(const std::string& uid, const std::string& path) {
    auto session = raw();
    // Creating the table on demand lets a test call this before any list has opened the file, and
    // lets other tests leave the map out altogether.
    session << "CREATE TABLE IF NOT EXISTS folders_map (   uid VARCHAR NOT NULL,    path VARCHAR "
               "NOT NULL,    ignore INTEGER NOT NULL DEFAULT 0,    type INTEGER NOT NULL "
               "DEFAULT 0,    PRIMARY KEY (uid))"
            << ov::db::now;
    // The uid is the primary key, so mapping a known uid again moves it to the new path instead of
    // adding a row. Several tests use this to give one folder a new place while its old rule still
    // carries the uid.
    session << "INSERT OR REPLACE INTO folders_map (uid, path) VALUES (?, ?)" << ov::db::param(uid)
            << ov::db::param(path) << ov::db::now;
  }

  // path -> "uid|parentId|itemId|type"
  std::map<std::string, std::string> rows() {
    // Each column is fetched by its own query into its own vector. The shared ORDER BY path is
    // what makes index i mean the same row in all five; a query with another order would mix up
    // the rules.
    std::vector<std::string> paths, uids, parents, items;
    std::vector<int32_t> types;
    auto session = raw();
    session << "SELECT path, uid, parentId, itemId, type FROM path_ignore ORDER BY path"
            << ov::db::into(paths) << ov::db::now;
    session << "SELECT uid FROM path_ignore ORDER BY path" << ov::db::into(uids) << ov::db::now;
    session << "SELECT parentId FROM path_ignore ORDER BY path" << ov::db::into(parents)
            << ov::db::now;
    session << "SELECT itemId FROM path_ignore ORDER BY path" << ov::db::into(items) << ov::db::now;
    session << "SELECT type FROM path_ignore ORDER BY path" << ov::db::into(types) << ov::db::now;
    // Keyed by path, so size() on the result counts distinct paths. A folder rule for "B\" with
    // the uid "abc/" reads "abc/|\|abc\|1".
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < paths.size(); ++i)
      out[paths[i]] = uids[i] + "|" + parents[i] + "|" + items[i] + "|" + std::to_string(types[i]);
    return out;
  }

  // Declared before the other members and therefore destroyed after them; the lists and sessions
  // are locals of the tests and are gone before the folder is.
  ov::test::TempDir folder;
  OVPath database;
  std::string dbText;
};

// The trash folders a file manager keeps at the top of the mounted sync folder (Dolphin's
// ".Trash-<uid>", the shared ".Trash") are never synchronised, whatever they hold; names
// that only look alike, and such folders further down, are the user's.
TEST_F(PVBlacklistTest, TrashFoldersAtTheTopAreIgnored) {
  // No rule is inserted or assigned, so the true results come from what a fresh list brings with
  // it. The false cases fix the limits: digits must follow the dash up to the separator, and the
  // folder must be the first part of the path.
  PVBlacklist blacklist(database);
  const std::pair<const char*, bool> cases[] = {
      {".Trash-0\\", true},
      {".Trash-1000\\files\\report.txt", true},
      {".Trash-1000\\info\\report.txt.trashinfo", true},
      {".Trash\\1000\\files\\a.txt", true},
      {".Trash-\\", false},
      {".Trash-1000x\\a.txt", false},
      {".Trashy\\a.txt", false},
      {"Docs\\.Trash-1000\\a.txt", false},
      {"Docs\\report.txt", false},
  };
  for (const auto& [path, ignored] : cases) {
    EXPECT_EQ(blacklist.isIgnored(OVPath(path), std::string()), ignored) << path;
  }
}

TEST_F(PVBlacklistTest, RulesRoundTripWithWildcardsAndQuotesInUids) {
  mapFolder("a_c/", "A\\");
  mapFolder("abc/", "B\\");
  mapFolder("o'b/x/", "Q'\\");
  {
    // The inner scope ends this list before the second one opens the file, so what the second one
    // knows can only come from the table.
    PVBlacklist list(database);
    list.insert(OVPath("B\\"), PathIgnore::Folder);
    // "a_c/" must not act as a pattern: the rule of "abc/" stays.
    list.insert(OVPath("A\\"), PathIgnore::Folder);
    list.insert(OVPath("Q'\\"), PathIgnore::Plain);
    list.insert(OVPath("it's.txt"));
    EXPECT_TRUE(list.patterns().empty());  // insert writes the table only
  }
  // The uid is split at its last inner separator: "o'b/x/" gives the parent "o'b\" and the item
  // "x\", while the single level "a_c/" gets the parent "\". "it's.txt" has no mapped uid, so its
  // uid is empty and both parts are "\".
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{
                        {"A\\", "a_c/|\\|a_c\\|1"},
                        {"B\\", "abc/|\\|abc\\|1"},
                        {"Q'\\", "o'b/x/|o'b\\|x\\|0"},
                        {"it's.txt", "|\\|\\|0"},
                    }));

  // A second list reopens the file (the upgrade texts fail quietly) and loads paths,
  // then uids.
  PVBlacklist list(database);
  // Paths first, then uids.
  auto patterns = texts(list.patterns());
  // Four rule paths and three uids: the row of "it's.txt" has an empty uid, which adds no pattern.
  // An empty pattern would cover every path.
  ASSERT_EQ(patterns.size(), 7u);
  EXPECT_EQ(sorted({patterns.begin(), patterns.begin() + 4}),
            (std::vector<std::string>{"A\\", "B\\", "Q'\\", "it's.txt"}));
  EXPECT_EQ(sorted({patterns.begin() + 4, patterns.end()}),
            (std::vector<std::string>{"a_c\\", "abc\\", "o'b\\x\\"}));
  // Only the two rows of type Folder count here, each with its path and its uid. The plain rule
  // "Q'\" and its uid stay out.
  EXPECT_EQ(sorted(texts(list.folderRules)),
            (std::vector<std::string>{"A\\", "B\\", "a_c\\", "abc\\"}));
  EXPECT_TRUE(list.isIgnored(OVPath("o'b/x/"), ""));  // a uid is an exact pattern too
  EXPECT_TRUE(list.isIgnored(OVPath("it's.txt"), ""));
  // A plain rule on a directory matches that directory alone, not what lies inside it.
  EXPECT_FALSE(list.isIgnored(OVPath("Q'\\inner.txt"), ""));

  list.remove(OVPath("it's.txt"));
  // Removing takes the path out of the table and out of the loaded lists at once. The uid "a_c\"
  // that was loaded from the same row stays in folderRules, as the last check shows.
  list.remove(OVPath("A\\"));
  EXPECT_EQ(rows().count("it's.txt"), 0u);
  EXPECT_EQ(rows().count("A\\"), 0u);
  EXPECT_FALSE(list.isIgnored(OVPath("it's.txt"), ""));
  EXPECT_EQ(sorted(texts(list.folderRules)), (std::vector<std::string>{"B\\", "a_c\\", "abc\\"}));
}

TEST_F(PVBlacklistTest, FolderRuleReplacesTheFolderRulesBelowItsUid) {
  mapFolder("root/", "R\\");
  mapFolder("root/sub/", "R\\S\\");
  mapFolder("ROOT/other/", "O\\");
  mapFolder("rootless/", "L\\");
  PVBlacklist list(database);
  list.insert(OVPath("R\\S\\"), PathIgnore::Folder);
  list.insert(OVPath("O\\"), PathIgnore::Folder);
  list.insert(OVPath("L\\"), PathIgnore::Folder);
  // The same path is inserted first as plain and then as a folder rule, so the deletion below can
  // only be due to the type.
  list.insert(OVPath("R\\"), PathIgnore::Plain);
  EXPECT_EQ(rows().size(), 4u);  // a plain rule removes nothing
  list.insert(OVPath("R\\"), PathIgnore::Folder);
  auto stored = rows();
  EXPECT_EQ(stored.count("R\\S\\"), 0u);  // its uid begins with "root/"
  EXPECT_EQ(stored.count("O\\"), 1u);     // "ROOT/" is another folder: letter case counts
  EXPECT_EQ(stored.count("L\\"), 1u);     // "rootless/" does not begin with "root/"
  EXPECT_EQ(stored["R\\"], "root/|\\|root\\|1");
}

TEST_F(PVBlacklistTest, FolderRuleReachesOnlyItsOwnUidAndBelow) {
  // A folder rule for "acct\F1" replaces the rules of that folder and of the folders
  // below it; a sibling whose name only begins the same way, or differs in letter
  // case, keeps its rule.
  struct Row {
    const char* uid;
    const char* path;
    bool deleted;
  } rows[] = {
      {"acct\\F1", "P1\\", true},       // the folder's own earlier rule
      {"acct\\F1\\sub", "P2\\", true},  // below it
      {"acct\\F10", "P3\\", false},     // longer sibling name
      {"ACCT\\F1X", "P4\\", false},     // other letter case, longer name
      {"ACCT\\F1", "P5\\", false},      // other letter case
      {"acct\\F1%", "P6\\", false},     // a wildcard character is a plain one
  };
  // The order of the rows matters: "acct\F1" goes in before "acct\F1\sub", because a folder rule
  // inserted for the upper folder afterwards would delete the lower one at once.
  for (const Row& row : rows) {
    mapFolder(row.uid, row.path);
    PVBlacklist(database).insert(OVPath(row.path), PathIgnore::Folder);
  }
  // Rows whose path, not uid, lies below the folder's uid go as well.
  PVBlacklist(database).insert(OVPath("acct\\F1\\x\\"), PathIgnore::Folder);
  // This path begins with "acct\F1", but the next character is "1" and not a separator, so it is a
  // sibling and must stay.
  PVBlacklist(database).insert(OVPath("acct\\F11\\"), PathIgnore::Folder);
  // Six rows of the table plus two rules without a uid: nothing may have been deleted yet. The
  // local array hides the fixture's method of the same name, hence this->rows().
  ASSERT_EQ(this->rows().size(), 8u);

  // Moves the uid to a new path. The rule at "P1\" still carries "acct\F1" in its row, and by that
  // uid the next insert finds and replaces it.
  mapFolder("acct\\F1", "New\\");
  PVBlacklist(database).insert(OVPath("New\\"), PathIgnore::Folder);
  auto stored = this->rows();
  for (const Row& row : rows) {
    EXPECT_EQ(stored.count(row.path), row.deleted ? 0u : 1u) << row.uid;
  }
  EXPECT_EQ(stored.count("acct\\F1\\x\\"), 0u);
  EXPECT_EQ(stored.count("acct\\F11\\"), 1u);
  EXPECT_EQ(stored["New\\"], "acct\\F1|acct\\|\\|1");
}

TEST_F(PVBlacklistTest, RulesForDriveLikeNamesLoadAsPlainNames) {
  {
    PVBlacklist writer(database);
    // relativePath keeps "c:\" a relative name, where the plain OVPath constructor would read a
    // drive. The form has to survive the way through the table as well.
    writer.insert(pv::PVFile::relativePath("c:\\"), PathIgnore::Folder);
    writer.insert(pv::PVFile::relativePath("a:b.txt"));
  }
  PVBlacklist list(database);
  EXPECT_EQ(sorted(texts(list.patterns())), (std::vector<std::string>{"a:b.txt", "c:\\"}));
  for (const OVPath& rule : list.patterns()) EXPECT_FALSE(rule.isAbsolute()) << rule.toString();
  bool blocked = false;
  // matchPattern throws for an absolute path on either side, so a rule that came back as a drive
  // would turn a simple check into an exception.
  ASSERT_NO_THROW(blocked = list.isBlockedBySystem(pv::PVFile::relativePath("c:\\x.txt")));
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(list.isIgnored(pv::PVFile::relativePath("a:b.txt"), ""));
  EXPECT_FALSE(list.isIgnored(pv::PVFile::relativePath("a:c.txt"), ""));
}

TEST_F(PVBlacklistTest, FolderRuleWithoutUidDeletesNoFolderRules) {
  mapFolder("kept/", "K\\");
  PVBlacklist list(database);
  list.insert(OVPath("K\\"), PathIgnore::Folder);
  // With no mapping the uid is empty, and every uid begins with the empty text. Deleting by that
  // prefix would wipe out all folder rules, so the rule of "K\" has to survive.
  list.insert(OVPath("Unmapped\\"), PathIgnore::Folder);
  auto stored = rows();
  EXPECT_EQ(stored.count("K\\"), 1u);
  EXPECT_EQ(stored["Unmapped\\"], "|\\|\\|1");
}

TEST_F(PVBlacklistTest, FolderRulesForUidsThePathParserRefusesAreStored) {
  // Uids are the server's folder identifiers: one the path parser refuses as a path
  // still gets its rule, and still replaces the earlier rule of its folder.
  struct Row {
    const char* uid;
    const char* path;
    const char* row;
  } rows[] = {
      {"\\a:b", "P1\\", "\\a:b|\\|\\|1"},
      {"C:x", "P2\\", "C:x|\\|\\|1"},
      {"\\acct\\x:", "P3\\", "\\acct\\x:|acct\\|\\|1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uid);
    // Each round maps the uid to "Old\", stores a rule there, then moves the uid to the row's own
    // path. The move also frees "Old\" for the next round, so that path belongs to one uid at a
    // time.
    mapFolder(row.uid, "Old\\");
    PVBlacklist(database).insert(OVPath("Old\\"), PathIgnore::Folder);
    ASSERT_EQ(this->rows().count("Old\\"), 1u);
    mapFolder(row.uid, row.path);
    PVBlacklist(database).insert(OVPath(row.path), PathIgnore::Folder);
    auto stored = this->rows();
    EXPECT_EQ(stored[row.path], row.row);
    EXPECT_EQ(stored.count("Old\\"), 0u);
  }
}

TEST_F(PVBlacklistTest, InsertWithoutFolderMapStillStoresTheRule) {
  PVBlacklist list(database);
  // With no type given the rule is stored as plain, which is the 0 at the end of the expected row.
  list.insert(OVPath("lonely.txt"));
  EXPECT_EQ(rows()["lonely.txt"], "|\\|\\|0");
}

TEST_F(PVBlacklistTest, ClearKeepsFolderRulesOrDropsAll) {
  mapFolder("f/", "F\\");
  {
    PVBlacklist writer(database);
    writer.insert(OVPath("F\\"), PathIgnore::Folder);
    writer.insert(OVPath("plain.txt"));
  }
  PVBlacklist list(database);
  list.clear(false);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows().count("F\\"), 1u);
  // After the plain rule is gone, both lists hold the same entries in the same order: the path
  // "F\" and the uid "f\" of the one remaining row.
  EXPECT_EQ(texts(list.patterns()), texts(list.folderRules));

  list.clear(true);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(list.patterns().empty());
  EXPECT_TRUE(list.folderRules.empty());
}

TEST_F(PVBlacklistTest, ReloadBringsInsertedRulesIntoEffect) {
  PVBlacklist list(database);
  list.insert(OVPath("new.txt"));
  EXPECT_FALSE(list.isIgnored(OVPath("new.txt"), ""));
  list.reload();
  EXPECT_TRUE(list.isIgnored(OVPath("new.txt"), ""));
}

TEST_F(PVBlacklistTest, IgnoredByFilterPrefixOrExactPattern) {
  PVBlacklist list(database);
  // The lists are set in memory and nothing is stored. Prefix patterns follow matchPattern, so
  // "desktop.ini" is found in any folder, while exact patterns must equal the whole path:
  // "docs\secret.txt.bak" is not covered.
  list.prefixPatterns = {OVPath("desktop.ini"), OVPath(".parvel.cache/")};
  list.exactPatterns = {OVPath("docs\\secret.txt")};
  list.filter = [](const OVPath&, const std::string& uid) { return uid == "hidden-uid"; };
  struct Row {
    const char* path;
    const char* uid;
    bool expected;
  };
  const Row rows[] = {
      {"x\\desktop.ini", "", true},
      {".parvel.cache\\a.bin", "", true},
      {"docs\\secret.txt", "", true},
      {"docs\\secret.txt.bak", "", false},
      {"docs\\", "", false},
      {"any.txt", "hidden-uid", true},
      {"sub\\.parvel.cache\\", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(list.isIgnored(OVPath(row.path), row.uid), row.expected);
  }
}

TEST_F(PVBlacklistTest, DirectoryListNamesDirectChildren) {
  PVBlacklist list(database);
  // Only entries one level below the asked folder are listed: "a\b\c\" is too deep, and "a\" is
  // not its own child. At the top, "x\y\" does not make "x\" appear, since "x\" is no entry
  // itself.
  list.exactPatterns = {OVPath("a\\b\\"), OVPath("a\\f.txt"), OVPath("a\\b\\c\\"),
                        OVPath("x\\y\\"), OVPath("a\\"),      OVPath("top.txt")};
  list.folderRules = {OVPath("a\\b\\")};
  EXPECT_EQ(texts(list.getDirectoryList(OVPath("a\\"), PathIgnore::Plain)),
            (std::vector<std::string>{"a\\b\\", "a\\f.txt"}));
  EXPECT_EQ(texts(list.getDirectoryList(OVPath(""), PathIgnore::Plain)),
            (std::vector<std::string>{"a\\", "top.txt"}));
  EXPECT_EQ(texts(list.getDirectoryList(OVPath("a\\"), PathIgnore::Folder)),
            (std::vector<std::string>{"a\\b\\"}));
  EXPECT_TRUE(list.isBlockedBySystem(OVPath("a\\b\\deep\\file.txt")));
  EXPECT_FALSE(list.isBlockedBySystem(OVPath("a\\other.txt")));
}

TEST_F(PVBlacklistTest, UnreadableDatabaseLeavesEmptyListsAndNothingThrows) {
  // SQLite creates a missing file but not missing folders, so the database cannot be opened at
  // all.
  PVBlacklist list(OVPath(folder.nativeOf("missing/folder/filecache.db").c_str()));
  EXPECT_TRUE(list.patterns().empty());
  EXPECT_NO_THROW(list.insert(OVPath("a.txt")));
  EXPECT_NO_THROW(list.remove(OVPath("a.txt")));
  EXPECT_NO_THROW(list.clear(true));
  EXPECT_NO_THROW(list.clear(false));
}

TEST_F(PVBlacklistTest, ReadersOnOtherThreadsSurviveReloadsAndRemovals) {
  {
    PVBlacklist writer(database);
    for (int i = 0; i < 20; ++i)
      writer.insert(OVPath(("rule" + std::to_string(i) + ".txt").c_str()));
  }
  PVBlacklist list(database);
  std::atomic<bool> done{false};
  std::atomic<int> hits{0};
  auto reader = [&] {
    while (!done) {
      // The readers' answers are not checked: "rule7.txt" is missing from memory between its
      // removal in rounds 7 and 27 and the reload that ends the round. The test is about the lists
      // staying usable during the changes.
      if (list.isIgnored(OVPath("rule7.txt"), "")) ++hits;
      list.getDirectoryList(OVPath(""), PathIgnore::Plain);
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  for (int round = 0; round < 30; ++round) {
    list.remove(OVPath(("rule" + std::to_string(round % 20) + ".txt").c_str()));
    list.insert(OVPath(("rule" + std::to_string(round % 20) + ".txt").c_str()));
    list.reload();
  }
  // Must be set before the joins, because the readers loop until they see it.
  done = true;
  first.join();
  second.join();
  EXPECT_TRUE(list.isIgnored(OVPath("rule7.txt"), ""));
}

}  // namespace

TEST_F(PVBlacklistTest, FilterReplacedWhileOtherThreadsCheck) {
  // A settings change swaps the filter while the engine and the watcher check paths.
  PVBlacklist list(database);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) list.isIgnored(OVPath("Shared\\"), "~bob");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // The long text makes each filter own heap memory. A reader still running a filter that has
    // been replaced and destroyed would then touch freed memory, which a short text inside the
    // string object could hide.
    const std::string user =
        "user-with-a-name-long-enough-to-live-on-the-heap-" + std::to_string(i);
    list.setFilter([user](const OVPath& path, const std::string& owner) {
      return path.isDirectory() && owner != user;
    });
    // Odd rounds end without a filter, so the readers also meet the change between a set and an
    // empty one.
    if (i % 2) list.setFilter(nullptr);
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  list.setFilter([](const OVPath&, const std::string& owner) { return owner == "~bob"; });
  EXPECT_TRUE(list.isIgnored(OVPath("Shared\\"), "~bob"));
  list.setFilter(nullptr);
  EXPECT_FALSE(list.isIgnored(OVPath("Shared\\"), "~bob"));
}
