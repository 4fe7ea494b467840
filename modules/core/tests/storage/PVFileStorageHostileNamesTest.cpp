/*
 * Checks that PVFileStorage tells apart folder names that are easily confused, in lookups and in
 * renames. hostileFolders supplies the names, and both tests store every folder with one file
 * before they ask or rename anything, so a match that is too wide has wrong rows to hit. The
 * expected answers are computed from the same list by comparing bytes, then sorted and compared as
 * whole lists.
 */
#include <gtest/gtest.h>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"

namespace {

using pvtest::paths;
using pvtest::record;
using pvtest::StorageTest;

using Strings = std::vector<std::string>;

// Folder names that are prefixes, case variants, wildcards or quotes of each other,
// and one deep path far longer than a path buffer; each folder holds one file.
Strings hostileFolders() {
  Strings folders = {"a\\",  "ab\\", "a b\\", "A\\",      "a%\\",     "a_\\",
                     "aX\\", "q'\\", "q''\\", "\u00e9\\", "\u00c9\\", "x\\"};
  // Each round adds 251 bytes and stores that level as a folder too, so the last path has 2 + 20 *
  // 251 = 5022 bytes. The letters k, l and m take turns.
  std::string deep = "x\\";
  for (int i = 0; i < 20; ++i) {
    deep += std::string(250, static_cast<char>('k' + i % 3)) + "\\";
    folders.push_back(deep);
  }
  return folders;
}

// The texts cut short, for messages.
std::string brief(const Strings& texts) {
  // The length is needed because the deep paths share their first 12 characters.
  std::string out;
  for (const std::string& text : texts)
    out += text.substr(0, 12) + "(" + std::to_string(text.size()) + ") ";
  return out;
}

TEST_F(StorageTest, EveryLookupFindsOnlyItsOwnHostileName) {
  auto store = openStore();
  Strings folders = hostileFolders();
  for (const std::string& folder : folders) {
    store->add(record(folder));
    store->add(record(folder + "f.txt"));
  }
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder.substr(0, 12) + "(" + std::to_string(folder.size()) + ")");
    const std::string file = folder + "f.txt";
    EXPECT_TRUE(store->getFileView(ov::fs::OVPath(file.c_str())).path == file);
    pv::PVFile found;
    ASSERT_TRUE(store->tryGetRecord(record(file), found));
    EXPECT_TRUE(found.path == file);
    // "x\" also holds a subfolder, yet just its file may come back.
    Strings inFolder = paths(store->getItemListView(ov::fs::OVPath(folder.c_str()), false));
    EXPECT_TRUE(inFolder == Strings{file}) << brief(inFolder);
    Strings below = paths(store->getItemListViews(ov::fs::OVPath(folder.c_str())));
    Strings expected;
    for (const std::string& other : folders) {
      // Every name ends in a separator, so "a\" is no prefix of "ab\". For "x\" the test holds for
      // itself and the 20 deep folders, which makes 42 rows.
      if (other.compare(0, folder.size(), folder) == 0) {
        expected.push_back(other);
        expected.push_back(other + "f.txt");
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(below == expected) << brief(below);
    std::vector<pv::PVFile> listed;
    store->getDirectoryList(ov::fs::OVPath(folder.c_str()), pv::PVFile::State(1),
                            pv::PVFile::State(2), listed);
    Strings direct;
    for (const pv::PVFile& r : listed) direct.push_back(r.path);
    std::sort(direct.begin(), direct.end());
    Strings expectedDirect{file};
    for (const std::string& other : folders) {
      // A direct child has its first separator after the prefix at its very end. Below "x\", the
      // 253-byte path has it at 252, its last position; the next level, 504 bytes long, has it at
      // 252 too and is left out.
      if (other != folder && other.compare(0, folder.size(), folder) == 0 &&
          other.find('\\', folder.size()) == other.size() - 1) {
        expectedDirect.push_back(other);
      }
    }
    std::sort(expectedDirect.begin(), expectedDirect.end());
    EXPECT_TRUE(direct == expectedDirect) << brief(direct);
    EXPECT_TRUE(pvtest::answerText(store->getItemPath(pvtest::recordPath(file))) == file);
    EXPECT_TRUE(pvtest::answerText(store->getDisplayPath3(pvtest::recordPath(file))) == file);
  }
}

TEST_F(StorageTest, RenamesOfHostileFoldersMoveOnlyTheirOwnRows) {
  Strings folders = hostileFolders();
  // Each named folder, and the deep one at its middle: its rows and those below it.
  Strings renamed(folders.begin(), folders.begin() + 12);
  renamed.push_back(folders[22]);
  for (const std::string& from : renamed) {
    // Elsewhere, and (for "ab") only the case changes.
    for (const std::string& to : Strings{"c\\", "AB\\"}) {
      SCOPED_TRACE(from.substr(0, 12) + " -> " + to);
      // Each pair of names gets its own database, since an earlier rename would have changed the
      // rows.
      ov::test::TempDir dir;
      std::string dbFile = dir.nativeOf("filecache.db");
      pv::PVFileStorage store(ov::fs::OVPath(dbFile.c_str()));
      for (const std::string& folder : folders) {
        store.add(record(folder));
        store.add(record(folder + "f.txt"));
      }
      store.updateChildrenPaths(ov::fs::OVPath(from.c_str()), ov::fs::OVPath(to.c_str()));
      Strings expected;
      for (const std::string& folder : folders) {
        for (const std::string& p : Strings{folder, folder + "f.txt"}) {
          // Only the prefix is exchanged: "x\f.txt" becomes "c\f.txt" when "x\" moves to "c\".
          expected.push_back(p.compare(0, from.size(), from) == 0 ? to + p.substr(from.size()) : p);
        }
      }
      std::sort(expected.begin(), expected.end());
      pvtest::RawDatabase db(dbFile);
      Strings stored = db.texts("SELECT path FROM files_journal ORDER BY path");
      EXPECT_TRUE(stored == expected) << brief(stored);
    }
  }
}

}  // namespace
