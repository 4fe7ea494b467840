#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "PVEngineTestSupport.h"
#include "modules/core/src/engine/PVDiffDirectoryDatabaseToRemote.h"
#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"
#include "modules/core/src/engine/PVDiffFileDatabaseToRemote.h"
#include "modules/core/src/engine/PVDiffFileLocalToDatabase.h"
#include "modules/core/src/engine/PVListingComparer.h"
#include "modules/core/src/engine/PVServerMoves.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "runtime/platform/fs/OVNativeFile.h"

namespace {

using pv::PVFile;
using pv::PVSafePath;
using pvtest::StaticDirectoryList;

// SHA-256 of "hello".
const char* const kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const char* const kOldTime = "1999-01-01 00:00:00";

class PVComparersTest : public pvtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    addDocs();
  }

  // The folder the cases work in: item id and display name differ.
  void addDocs() {
    storeRow("", "f-docs\\", "Docs", 1, 2);
    root.makeDir("Docs");
    setColumn("f-docs\\", "localUid", uidOf("Docs"));
  }

  // Starts the next case of a table: an empty journal and an empty sync folder.
  void freshCase() {
    pvtest::RawDatabase(rawFile()).exec("DELETE FROM files_journal");
    std::error_code ignored;
    std::filesystem::remove_all(root.nativeOf("Docs"), ignored);
    addDocs();
  }

  ov::OVAutoPtr<pv::PVIDirectoryList> storedList(const std::string& dir) {
    return store().getDirectoryList(PVSafePath::relative(dir), true);
  }

  // Local disk against the database for one folder, directories then files, each in
  // its own transaction.
  void compareLocal(const std::string& dir) {
    ov::OVAutoPtr<pv::PVIDirectoryList> disk = local->getDirectoryList(PVSafePath::relative(dir));
    ov::OVAutoPtr<pv::PVIDirectoryList> stored = storedList(dir);
    {
      pv::PVDiffDirectoryLocalToDatabase comparer(context, disk, stored);
      store().startTransaction();
      pv::diffListings(disk->directories(), stored->directories(), comparer);
      store().endTransaction();
    }
    pv::PVDiffFileLocalToDatabase comparer(context, disk, stored);
    store().startTransaction();
    pv::diffListings(disk->files(), stored->files(), comparer);
    store().endTransaction();
  }

  // The database against a server listing of one folder.
  void compareServer(const std::string& dir, ov::OVAutoPtr<pv::PVIDirectoryList> listing,
                     std::deque<ov::fs::OVPath>* pending = nullptr) {
    compareServer(storedList(dir), listing, pending);
  }
  // The same with the stored listing read before.
  void compareServer(ov::OVAutoPtr<pv::PVIDirectoryList> stored,
                     ov::OVAutoPtr<pv::PVIDirectoryList> listing,
                     std::deque<ov::fs::OVPath>* pending = nullptr) {
    {
      pv::PVDiffDirectoryDatabaseToRemote comparer(context, stored, listing, pending);
      store().startTransaction();
      pv::diffListings(stored->directories(), listing->directories(), comparer);
      store().endTransaction();
    }
    pv::PVDiffFileDatabaseToRemote comparer(context, stored, listing);
    store().startTransaction();
    pv::diffListings(stored->files(), listing->files(), comparer);
    store().endTransaction();
  }

  ov::OVAutoPtr<pv::PVIDirectoryList> serverList(const std::vector<PVFile>& records) {
    auto* list = new StaticDirectoryList();
    ov::OVAutoPtr<pv::PVIDirectoryList> held(list);
    for (const PVFile& record : records) list->add(record);
    return held;
  }

  bool touched(const std::string& storedPath) { return column(storedPath, "updated") != kOldTime; }
};

TEST(PVNewDirectoryIdTest, FollowsTheSeedBytes) {
  EXPECT_EQ(pv::PVDiffDirectoryLocalToDatabase::newDirectoryId("ab"), "0000000026a7");
  EXPECT_EQ(pv::PVDiffDirectoryLocalToDatabase::newDirectoryId(""), "000000000000");
  EXPECT_EQ(pv::PVDiffDirectoryLocalToDatabase::newDirectoryId("ab"),
            pv::PVDiffDirectoryLocalToDatabase::newDirectoryId("ab"));
  // Bytes above 0x7F count as negative values: 0xFF is -1.
  EXPECT_EQ(pv::PVDiffDirectoryLocalToDatabase::newDirectoryId("\xff"), "ffffffffffff");
}

// Local file present on both sides: every row of the table, in its condition order.
TEST_F(PVComparersTest, LocalFileInBothFollowsTheTable) {
  struct Case {
    const char* name;
    int storedLocal;
    const char* storedHash;  // value of the stored hash, counter 0
    const char* content;     // the local file
    int expectedLocal;
    const char* expectedHash;
    bool expectTouched;
    int expectedRemote = 2;
    bool away = false;  // the local file a placeholder whose content is on the server
  };
  const Case cases[] = {
      // A file at the place of a server file not fetched yet is that file only with the
      // server's bytes; otherwise both sides count as changed (both versions are kept).
      {"first seen locally, bytes unknown", 0, "", "hello", 3, kHelloHash, true, 3},
      // A placeholder whose row was never stored (the process ended first) holds no
      // version of its own: it is the server's file.
      {"first seen locally, a placeholder", 0, "", "hello", 1, "", true, 2, true},
      {"first seen locally, other bytes", 0, "other", "hello", 3, kHelloHash, true, 3},
      {"first seen locally, the server's bytes", 0, kHelloHash, "hello", 1, kHelloHash, true},
      {"empty file is never hashed", 1, "other", "", 1, "other", false},
      {"empty file, modified row", 3, "other", "", 3, "other", false},
      {"same content", 1, kHelloHash, "hello", 1, kHelloHash, false},
      {"changed content", 1, "other", "hello", 3, kHelloHash, true},
      {"changed again", 3, "other", "hello", 3, kHelloHash, true},
      {"deleted row", 4, "other", "hello", 4, "other", false},
      {"kept local state 5", 5, "other", "hello", 5, "other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    PVFile row = storeRow("f-docs\\", "a.txt", "a.txt", c.storedLocal, 2);
    setColumn("f-docs\\a.txt", "hash", std::string(c.storedHash) + ":0");
    setColumn("f-docs\\a.txt", "etag", "srv:7");
    setColumn("f-docs\\a.txt", "updated", kOldTime);
    root.writeFile("Docs/a.txt", c.content);
    if (c.away) {
      ASSERT_TRUE(ov::platform::fs::OVNativeFile::setStoredAttributes(
          root.text("Docs/a.txt"), ov::platform::fs::kAttributeRecallOnDataAccess));
    }

    compareLocal("Docs\\");

    PVFile after = this->row("Docs\\a.txt");
    EXPECT_EQ(static_cast<int>(after.localState), c.expectedLocal);
    EXPECT_EQ(static_cast<int>(after.remoteState), c.expectedRemote);
    EXPECT_EQ(after.hash.value, c.expectedHash);
    EXPECT_EQ(after.etag.value, "srv");  // the stored etag stays
    EXPECT_EQ(touched("f-docs\\a.txt"), c.expectTouched);
    EXPECT_EQ(rowCount(), 2);
  }
}

// A placeholder fetched while the pass runs: the listings were read before its row took
// the hash of the fetched bytes, so the stored listing still shows none. The file holds
// the bytes its row names now, which is no local change.
TEST_F(PVComparersTest, AFileHoldingTheBytesItsRowNamesSinceTheListingIsNoChange) {
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  setColumn("f-docs\\a.txt", "hash", ":0");
  root.writeFile("Docs/a.txt", "hello");
  ov::OVAutoPtr<pv::PVIDirectoryList> disk =
      local->getDirectoryList(PVSafePath::relative("Docs\\"));
  ov::OVAutoPtr<pv::PVIDirectoryList> stored = storedList("Docs\\");
  setColumn("f-docs\\a.txt", "hash", std::string(kHelloHash) + ":0");

  pv::PVDiffFileLocalToDatabase comparer(context, disk, stored);
  store().startTransaction();
  pv::diffListings(disk->files(), stored->files(), comparer);
  store().endTransaction();

  const PVFile after = row("Docs\\a.txt");
  EXPECT_EQ(static_cast<int>(after.localState), 1);
  EXPECT_EQ(after.hash.value, kHelloHash);
}

// A stored file missing locally.
TEST_F(PVComparersTest, StoredFileMissingLocallyFollowsTheTable) {
  struct Case {
    const char* name;
    int storedLocal;
    const char* pathRename;
    int expectedLocal;
  };
  const Case cases[] = {
      {"in step", 1, "", 4},
      {"modified", 3, "", 4},
      {"never seen locally", 0, "", 0},
      {"rename pending", 1, "f-docs\\z.txt", 1},
      {"already deleted", 4, "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    storeRow("f-docs\\", "a.txt", "a.txt", c.storedLocal, 2);
    setColumn("f-docs\\a.txt", "pathRename", c.pathRename);
    compareLocal("Docs\\");
    EXPECT_EQ(static_cast<int>(row("Docs\\a.txt").localState), c.expectedLocal);
  }
}

TEST_F(PVComparersTest, NewLocalFilesAreStoredBelowTheirFolderUnlessHiddenOrTemporary) {
  root.writeFile("Docs/new.txt", "hello");
  root.writeFile("Docs/empty.txt", "");
  root.writeFile("Docs/.dotfile", "x");  // a dot-file is not hidden by its name
  root.writeFile("Docs/hidden.txt", "x");
  root.writeFile("Docs/temp.txt", "x");
  ASSERT_TRUE(ov::fs::OVFile(root.text("Docs/hidden.txt")).setAttributes(ov::fs::OVFile::Hidden));
  ASSERT_TRUE(ov::fs::OVFile(root.text("Docs/temp.txt")).setAttributes(ov::fs::OVFile::Temporary));

  compareLocal("Docs\\");

  PVFile added = row("Docs\\new.txt");
  EXPECT_EQ(column("f-docs\\new.txt", "parentId"), "f-docs\\");
  EXPECT_EQ(column("f-docs\\new.txt", "dir"), "f-docs\\");
  EXPECT_EQ(added.localState, PVFile::ON_LOCAL);
  EXPECT_EQ(added.remoteState, PVFile::ON_UNKNOWN);
  EXPECT_EQ(added.hash.value, kHelloHash);
  EXPECT_EQ(added.localUid, uidOf("Docs/new.txt"));
  EXPECT_EQ(column("f-docs\\new.txt", "pathReverse"), pvtest::reversed("f-docs\\new.txt"));
  EXPECT_EQ(row("Docs\\empty.txt").localState, PVFile::ON_LOCAL);
  EXPECT_EQ(row("Docs\\empty.txt").hash.value, "");
  EXPECT_EQ(row("Docs\\.dotfile").localState, PVFile::ON_LOCAL);
  EXPECT_TRUE(row("Docs\\hidden.txt").path.empty());
  EXPECT_TRUE(row("Docs\\temp.txt").path.empty());
  EXPECT_EQ(rowCount(), 4);
}

// A file given a new name: the old row becomes a pending rename (6) through its
// identity, and the old name is not taken for a deletion.
TEST_F(PVComparersTest, LocalRenameIsAMoveThroughTheIdentity) {
  root.writeFile("Docs/a.txt", "hello");
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  setColumn("f-docs\\a.txt", "localUid", uidOf("Docs/a.txt"));
  ASSERT_EQ(::rename(root.nativeOf("Docs/a.txt").c_str(), root.nativeOf("Docs/b.txt").c_str()), 0);

  compareLocal("Docs\\");

  PVFile moved = row("Docs\\a.txt");
  EXPECT_EQ(static_cast<int>(moved.localState), 6);
  EXPECT_EQ(column("f-docs\\a.txt", "pathRename"), "f-docs\\b.txt");
  EXPECT_EQ(column("f-docs\\a.txt", "displayNameRename"), "a.txt");
  // The content is hashed where the file is now, so the move does not read as an edit.
  EXPECT_EQ(moved.hash.value, kHelloHash);
  EXPECT_EQ(rowCount(), 2);  // no row for b.txt, no deletion of a.txt
}

// A file moved and edited in the same pass: the move is taken through the identity,
// but the row keeps the hash of the content it last synchronised, so that the edit
// reads as one once the move is done. A file only moved takes the hash it has now.
TEST_F(PVComparersTest, AMovedFileKeepsItsStoredHashWhenItWasEditedToo) {
  struct Case {
    const char* content;
    const char* storedHash;
    const char* expectedHash;
  };
  const std::string otherHash(64, 'e');
  const Case cases[] = {
      {"hello", kHelloHash, kHelloHash},                // moved only
      {"hello", otherHash.c_str(), otherHash.c_str()},  // moved and edited
      {"hello", "", kHelloHash},                        // never hashed: nothing to keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedHash);
    freshCase();
    root.writeFile("Docs/a.txt", c.content);
    storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
    setColumn("f-docs\\a.txt", "localUid", uidOf("Docs/a.txt"));
    const std::string stored = c.storedHash;
    store().update(
        row("Docs\\a.txt"),
        [stored](PVFile& r) {
          r.hash = pv::PVHash{stored, 0};
        },
        false);
    ASSERT_EQ(::rename(root.nativeOf("Docs/a.txt").c_str(), root.nativeOf("Docs/b.txt").c_str()),
              0);

    compareLocal("Docs\\");

    PVFile moved = row("Docs\\a.txt");
    EXPECT_EQ(static_cast<int>(moved.localState), 6);
    EXPECT_EQ(column("f-docs\\a.txt", "pathRename"), "f-docs\\b.txt");
    EXPECT_EQ(moved.hash.value, c.expectedHash);
  }
}

// A second name for the same file (a hard link) in another folder shares its identity,
// while the stored file is still where it was: a new file there, not a move.
TEST_F(PVComparersTest, AHardLinkInAnotherFolderIsANewFileNotAMove) {
  root.writeFile("Docs/a.txt", "hello");
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  setColumn("f-docs\\a.txt", "localUid", uidOf("Docs/a.txt"));
  root.makeDir("Other");
  storeRow("", "f-other\\", "Other", 1, 2);
  setColumn("f-other\\", "localUid", uidOf("Other"));
  ASSERT_EQ(::link(root.nativeOf("Docs/a.txt").c_str(), root.nativeOf("Other/a.txt").c_str()), 0);
  ASSERT_EQ(uidOf("Other/a.txt"), uidOf("Docs/a.txt"));

  compareLocal("Other\\");

  EXPECT_EQ(row("Docs\\a.txt").localState, PVFile::ON_LOCAL);
  EXPECT_EQ(column("f-docs\\a.txt", "pathRename"), "");
  EXPECT_EQ(row("Other\\a.txt").localState, PVFile::ON_LOCAL);
}

// A file shown under a display name other than its stored name, renamed locally to its
// stored name: no move onto itself (the server refuses one, so it would stay pending
// for ever); the display name follows the local name, and nothing is deleted.
TEST_F(PVComparersTest, ARenameToTheStoredNameIsNoMoveOntoItself) {
  root.writeFile("Docs/shown.txt", "hello");
  storeRow("f-docs\\", "a.txt", "shown.txt", 1, 2);
  setColumn("f-docs\\a.txt", "localUid", uidOf("Docs/shown.txt"));
  ASSERT_EQ(::rename(root.nativeOf("Docs/shown.txt").c_str(), root.nativeOf("Docs/a.txt").c_str()),
            0);

  compareLocal("Docs\\");

  EXPECT_EQ(column("f-docs\\a.txt", "localState"), "1");
  EXPECT_EQ(column("f-docs\\a.txt", "pathRename"), "");
  EXPECT_EQ(column("f-docs\\a.txt", "displayName"), "a.txt");
  EXPECT_EQ(rowCount(), 2);
}

// A file the server does not hold (not uploaded yet, or deleted there) and renamed
// locally cannot be moved on the server: a pending move would stay for ever and the
// file would never go up. It is a new file under its new name, the old row deleted.
TEST_F(PVComparersTest, ARenamedFileTheServerDoesNotHoldIsANewFile) {
  for (int remote : {0, 4}) {
    SCOPED_TRACE(remote);
    freshCase();
    root.writeFile("Docs/a.txt", "hello");
    storeRow("f-docs\\", "a.txt", "a.txt", 1, remote);
    setColumn("f-docs\\a.txt", "localUid", uidOf("Docs/a.txt"));
    ASSERT_EQ(::rename(root.nativeOf("Docs/a.txt").c_str(), root.nativeOf("Docs/b.txt").c_str()),
              0);

    compareLocal("Docs\\");

    EXPECT_EQ(column("f-docs\\a.txt", "localState"), "4");
    EXPECT_EQ(column("f-docs\\a.txt", "pathRename"), "");
    EXPECT_EQ(row("Docs\\b.txt").localState, PVFile::ON_LOCAL);
    EXPECT_EQ(row("Docs\\b.txt").remoteState, PVFile::ON_UNKNOWN);
    EXPECT_EQ(row("Docs\\b.txt").localUid, uidOf("Docs/b.txt"));
  }
}

TEST_F(PVComparersTest, WithoutAnIdentityARenameIsADeleteAndANewFile) {
  root.writeFile("Docs/b.txt", "hello");
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);

  compareLocal("Docs\\");

  EXPECT_EQ(row("Docs\\a.txt").localState, PVFile::ON_DELETED);
  EXPECT_EQ(row("Docs\\b.txt").localState, PVFile::ON_LOCAL);
}

// After a collision the local file keeps its identity under a new name while the
// server version is written anew under the old name: the copy is a new file, and the
// row takes the identity of the file now under its name.
TEST_F(PVComparersTest, ACopyOfAFileStillPresentIsNotAMove) {
  root.writeFile("Docs/a.txt", "mine");
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  const std::string oldUid = uidOf("Docs/a.txt");
  setColumn("f-docs\\a.txt", "localUid", oldUid);
  ASSERT_EQ(::rename(root.nativeOf("Docs/a.txt").c_str(),
                     root.nativeOf("Docs/a (Local Copy).txt").c_str()),
            0);
  root.writeFile("Docs/a.txt", "theirs");
  ASSERT_NE(uidOf("Docs/a.txt"), oldUid);

  compareLocal("Docs\\");

  EXPECT_NE(static_cast<int>(row("Docs\\a.txt").localState), 6);
  EXPECT_EQ(column("f-docs\\a.txt", "pathRename"), "");
  EXPECT_EQ(row("Docs\\a.txt").localUid, uidOf("Docs/a.txt"));
  PVFile copy = row("Docs\\a (Local Copy).txt");
  EXPECT_EQ(copy.localState, PVFile::ON_LOCAL);
  EXPECT_EQ(copy.localUid, oldUid);
}

TEST_F(PVComparersTest, LocalDirectoriesFollowTheTable) {
  // In both, not yet in step: ON_LOCAL and the identity, stored under the folder's
  // stored path (which differs from its display path).
  root.makeDir("Docs/Sub");
  storeRow("f-docs\\", "f-sub\\", "Sub", 0, 2);
  // In both and in step: nothing.
  root.makeDir("Docs/Kept");
  storeRow("f-docs\\", "f-kept\\", "Kept", 1, 2);
  setColumn("f-docs\\f-kept\\", "localUid", "keep-me");
  // In both with a pending rename: nothing.
  root.makeDir("Docs/Renaming");
  storeRow("f-docs\\", "f-ren\\", "Renaming", 0, 2);
  setColumn("f-docs\\f-ren\\", "pathRename", "f-docs\\x\\");
  // Only stored: deleted locally, or left alone when never seen locally.
  storeRow("f-docs\\", "f-gone\\", "Gone", 1, 2);
  storeRow("f-docs\\", "f-never\\", "Never", 0, 2);
  // Only local: new, with an item id made from parent path, name and identity.
  root.makeDir("Docs/ab");

  compareLocal("Docs\\");

  EXPECT_EQ(row("Docs\\Sub\\").localState, PVFile::ON_LOCAL);
  EXPECT_EQ(column("f-docs\\f-sub\\", "localUid"), uidOf("Docs/Sub"));
  EXPECT_EQ(column("f-docs\\f-kept\\", "localUid"), "keep-me");
  EXPECT_EQ(row("Docs\\Renaming\\").localState, PVFile::ON_UNKNOWN);
  EXPECT_EQ(row("Docs\\Gone\\").localState, PVFile::ON_DELETED);
  EXPECT_EQ(row("Docs\\Never\\").localState, PVFile::ON_UNKNOWN);
  const std::string id =
      pv::PVDiffDirectoryLocalToDatabase::newDirectoryId("f-docs\\ab" + uidOf("Docs/ab")) + "\\";
  EXPECT_EQ(column("f-docs\\" + id, "displayName"), "ab");
  EXPECT_EQ(column("f-docs\\" + id, "localState"), "1");
  EXPECT_EQ(column("f-docs\\" + id, "parentId"), "f-docs\\");
  EXPECT_EQ(row("Docs\\ab\\").localUid, uidOf("Docs/ab"));
}

// A folder of the disk the ignore list leaves out is listed as nothing, not as empty
// (as the server's listing of such a folder is): nothing stored for it reads as deleted
// here, to be deleted on the server next.
TEST_F(PVComparersTest, AFolderTheIgnoreListLeavesOutOnTheDiskDeletesNothing) {
  root.makeDir("Docs/Sub");
  root.writeFile("Docs/a.txt", "hello");
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  storeRow("f-docs\\", "f-sub\\", "Sub", 1, 2);
  std::shared_ptr<pv::PVBlacklist> blacklist = context->getBlacklist();
  ASSERT_TRUE(blacklist);
  blacklist->prefixPatterns.push_back(PVSafePath::relative("Docs\\"));
  EXPECT_FALSE(local->getDirectoryList(PVSafePath::relative("Docs\\"))->isWhole());
  compareLocal("Docs\\");
  EXPECT_EQ(row("Docs\\a.txt").localState, PVFile::ON_LOCAL);
  EXPECT_EQ(row("Docs\\Sub\\").localState, PVFile::ON_LOCAL);
  blacklist->prefixPatterns.clear();
}

TEST_F(PVComparersTest, LocalDirectoryRenameIsAMoveWhilePresentOnTheServer) {
  root.makeDir("Docs/Old");
  storeRow("f-docs\\", "f-old\\", "Old", 1, 2);
  setColumn("f-docs\\f-old\\", "localUid", uidOf("Docs/Old"));
  ASSERT_EQ(::rename(root.nativeOf("Docs/Old").c_str(), root.nativeOf("Docs/New").c_str()), 0);

  compareLocal("Docs\\");

  EXPECT_EQ(column("f-docs\\f-old\\", "localState"), "6");
  EXPECT_EQ(column("f-docs\\f-old\\", "pathRename"), "f-docs\\f-old\\");
  EXPECT_EQ(column("f-docs\\f-old\\", "displayName"), "New");
  EXPECT_EQ(column("f-docs\\f-old\\", "displayNameRename"), "Old");
  EXPECT_EQ(rowCount(), 2);
}

// A folder moved into a sibling is a pending move until the server has done it; the
// store knows it under its old path meanwhile. What is listed inside it at the new
// place (its files and folders, moved with it, and new ones) is left for after the
// move, never taken as entries of the sync folder's root.
TEST_F(PVComparersTest, EntriesOfAFolderWhoseMoveIsPendingWaitForIt) {
  root.makeDir("Docs/Old");
  storeRow("f-docs\\", "f-old\\", "Old", 1, 2);
  setColumn("f-docs\\f-old\\", "localUid", uidOf("Docs/Old"));
  root.makeDir("Docs/Tgt");
  storeRow("f-docs\\", "f-tgt\\", "Tgt", 1, 2);
  setColumn("f-docs\\f-tgt\\", "localUid", uidOf("Docs/Tgt"));
  root.writeFile("Docs/Old/a.txt", "hello");
  storeRow("f-docs\\f-old\\", "a.txt", "a.txt", 1, 2);
  setColumn("f-docs\\f-old\\a.txt", "localUid", uidOf("Docs/Old/a.txt"));
  root.makeDir("Docs/Old/Sub");
  storeRow("f-docs\\f-old\\", "f-sub\\", "Sub", 1, 2);
  setColumn("f-docs\\f-old\\f-sub\\", "localUid", uidOf("Docs/Old/Sub"));
  ASSERT_EQ(::rename(root.nativeOf("Docs/Old").c_str(), root.nativeOf("Docs/Tgt/Old").c_str()), 0);
  root.writeFile("Docs/Tgt/Old/new.txt", "new");
  root.makeDir("Docs/Tgt/Old/NewDir");

  compareLocal("Docs\\");
  compareLocal("Docs\\Tgt\\");
  compareLocal("Docs\\Tgt\\Old\\");

  EXPECT_EQ(column("f-docs\\f-old\\", "localState"), "6");
  EXPECT_EQ(column("f-docs\\f-old\\", "pathRename"), "f-docs\\f-tgt\\f-old\\");
  // Moved with their folder: no move of their own.
  EXPECT_EQ(column("f-docs\\f-old\\a.txt", "localState"), "1");
  EXPECT_EQ(column("f-docs\\f-old\\a.txt", "pathRename"), "");
  EXPECT_EQ(column("f-docs\\f-old\\f-sub\\", "localState"), "1");
  EXPECT_EQ(column("f-docs\\f-old\\f-sub\\", "pathRename"), "");
  // Nothing new at the root.
  EXPECT_EQ(rowCount(), 5);
}

TEST_F(PVComparersTest, ServerFilesFollowTheTable) {
  struct Case {
    const char* name;
    int storedRemote;
    const char* storedEtag;
    const char* serverEtag;  // null: not on the server
    const char* pathRename;
    int expectedRemote;
    const char* expectedEtag;
    bool expectTouched;
  };
  const Case cases[] = {
      {"first seen on the server, made here too", 0, "", "e:2", "", 3, "e", true},
      {"changed etag", 2, "e:1", "e:2", "", 3, "e", true},
      {"changed counter only", 2, "e:1", "e:3", "", 3, "e", true},
      {"changed again", 3, "e:1", "f:1", "", 3, "f", true},
      {"same etag", 2, "e:1", "e:1", "", 2, "e", false},
      {"deleted row", 4, "e:1", "f:1", "", 4, "e", false},
      {"gone from the server", 2, "e:1", nullptr, "", 4, "e", true},
      {"gone while modified", 3, "e:1", nullptr, "", 4, "e", true},
      {"gone, never seen there", 0, "e:1", nullptr, "", 0, "e", false},
      {"gone with a rename pending", 2, "e:1", nullptr, "f-docs\\z.txt", 2, "e", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    storeRow("f-docs\\", "a.txt", "a.txt", 1, c.storedRemote);
    setColumn("f-docs\\a.txt", "etag", c.storedEtag);
    setColumn("f-docs\\a.txt", "pathRename", c.pathRename);
    setColumn("f-docs\\a.txt", "updated", kOldTime);
    std::vector<PVFile> listed;
    if (c.serverEtag) {
      PVFile s = pvtest::FakeServerModule::makeRecord("Docs\\a.txt", false);
      s.etag.setPackedHash(c.serverEtag);
      s.size = 42;
      s.modified = "2024-01-01 00:00:00";
      listed.push_back(s);
    }
    compareServer("Docs\\", serverList(listed));
    PVFile after = row("Docs\\a.txt");
    EXPECT_EQ(static_cast<int>(after.remoteState), c.expectedRemote);
    EXPECT_EQ(after.etag.value, c.expectedEtag);
    EXPECT_EQ(touched("f-docs\\a.txt"), c.expectTouched);
    if (c.expectTouched && c.serverEtag) {
      EXPECT_EQ(after.size, 42);
    }
  }
}

// A server listing that is not whole (the folder's own entry missing, an entry it
// could not read or refused) says nothing of what it lacks: no file and no folder of it
// reads as deleted on the server, while what it does list is taken as ever.
TEST_F(PVComparersTest, AListingThatIsNotWholeDeletesNothing) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "not whole");
    freshCase();
    storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
    setColumn("f-docs\\a.txt", "etag", "e:1");
    storeRow("f-docs\\", "b.txt", "b.txt", 1, 2);
    setColumn("f-docs\\b.txt", "etag", "e:1");
    storeRow("f-docs\\", "f-sub\\", "Sub", 1, 2);
    PVFile b = pvtest::FakeServerModule::makeRecord("Docs\\b.txt", false);
    b.etag.setPackedHash("e:2");
    ov::OVAutoPtr<pv::PVIDirectoryList> listing = serverList({b});
    if (!whole) listing->markNotWhole();
    compareServer("Docs\\", listing);
    const PVFile::State gone = whole ? PVFile::ON_DELETED : PVFile::ON_REMOTE;
    EXPECT_EQ(row("Docs\\a.txt").remoteState, gone);
    EXPECT_EQ(row("Docs\\Sub\\").remoteState, gone);
    EXPECT_EQ(row("Docs\\b.txt").remoteState, PVFile::ON_MODIFIED);
  }
}

// An upload of ours that ends between the comparer's read of the rows and its write has
// put the tag of the version it made into the row: the listing that shows that version
// (read once it landed) is no change of another client's, and the row keeps the upload's
// outcome.
TEST_F(PVComparersTest, AnUploadRecordedAfterTheRowsWereReadIsNoServerChange) {
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  setColumn("f-docs\\a.txt", "etag", "e:1");
  ov::OVAutoPtr<pv::PVIDirectoryList> stored = storedList("Docs\\");
  // the upload's end, as the command processor records it
  setColumn("f-docs\\a.txt", "etag", "e:2");
  PVFile s = pvtest::FakeServerModule::makeRecord("Docs\\a.txt", false);
  s.etag.setPackedHash("e:2");
  s.size = 7;
  ov::OVAutoPtr<pv::PVIDirectoryList> listing = serverList({s});
  pv::PVDiffFileDatabaseToRemote comparer(context, stored, listing);
  store().startTransaction();
  pv::diffListings(stored->files(), listing->files(), comparer);
  store().endTransaction();
  const PVFile after = row("Docs\\a.txt");
  EXPECT_EQ(after.remoteState, PVFile::ON_REMOTE);
  EXPECT_EQ(after.etag.packedHash(), "e:2");
}

// A file the server was not known to hold, first seen there: one made or edited here
// that has not gone up is a change on both sides (the dirty pass compares the bytes and
// keeps both versions when they differ); one deleted here before it went up leaves the
// server's file to be fetched, never deleted there.
TEST_F(PVComparersTest, AFileMadeHereMeetingAServerFileOfItsNameIsAChangeOnBothSides) {
  struct Case {
    const char* name;
    int storedLocal;
    int expectedLocal;
    int expectedRemote;
  };
  const Case cases[] = {
      {"new here", 1, 3, 3},
      {"edited here", 3, 3, 3},
      {"deleted here", 4, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    storeRow("f-docs\\", "a.txt", "a.txt", c.storedLocal, 0);
    PVFile s = pvtest::FakeServerModule::makeRecord("Docs\\a.txt", false);
    s.etag.setPackedHash("e:2");
    s.size = 42;
    compareServer("Docs\\", serverList({s}));
    const PVFile after = row("Docs\\a.txt");
    EXPECT_EQ(static_cast<int>(after.localState), c.expectedLocal);
    EXPECT_EQ(static_cast<int>(after.remoteState), c.expectedRemote);
    EXPECT_EQ(after.etag.packedHash(), "e:2");
  }
}

// A row removed after the comparer read the stored listing (a folder deletion that
// ended meanwhile takes the rows below it) is not written back from what was read: the
// listing compared predates the deletion, and the next pass compares what is there.
TEST_F(PVComparersTest, RowsRemovedWhileComparedAreNotWrittenAgain) {
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  setColumn("f-docs\\a.txt", "etag", "e:1");
  storeRow("f-docs\\", "b.txt", "b.txt", 1, 0);
  storeRow("f-docs\\", "f-sub\\", "Sub", 1, 0);
  ov::OVAutoPtr<pv::PVIDirectoryList> stored = storedList("Docs\\");
  pvtest::RawDatabase(rawFile()).exec("DELETE FROM files_journal WHERE path <> 'f-docs\\'");
  store().clearMemdb();
  PVFile a = pvtest::FakeServerModule::makeRecord("Docs\\a.txt", false);
  a.etag.setPackedHash("e:2");
  PVFile b = pvtest::FakeServerModule::makeRecord("Docs\\b.txt", false);
  b.etag.setPackedHash("e:1");
  PVFile sub = pvtest::FakeServerModule::makeRecord("Docs\\Sub\\", true);
  compareServer(stored, serverList({a, b, sub}));
  EXPECT_EQ(pvtest::RawDatabase(rawFile()).text("SELECT count(*) FROM files_journal", {}), "1");
  std::vector<std::string> marked;
  for (const auto& mark : store().getMemdb(0)) marked.push_back(mark.path);
  EXPECT_EQ(marked, std::vector<std::string>{"Docs/"});
}

TEST_F(PVComparersTest, SameEtagFillsEmptyMetadataWithoutTouching) {
  storeRow("f-docs\\", "a.txt", "a.txt", 1, 2);
  setColumn("f-docs\\a.txt", "etag", "e:1");
  setColumn("f-docs\\a.txt", "updated", kOldTime);
  PVFile s = pvtest::FakeServerModule::makeRecord("Docs\\a.txt", false);
  s.etag.setPackedHash("e:1");
  s.shareLink = "https://example.invalid/s/1";
  s.resourceType = "file";
  compareServer("Docs\\", serverList({s}));
  EXPECT_EQ(column("f-docs\\a.txt", "shareLink"), "https://example.invalid/s/1");
  EXPECT_EQ(column("f-docs\\a.txt", "resourceType"), "file");
  EXPECT_FALSE(touched("f-docs\\a.txt"));
}

// A server file the database does not know is stored, also when the server sent no
// entity tag for it (an empty tag equals the unknown record's own).
TEST_F(PVComparersTest, NewServerFileIsStoredOnTheRemoteSide) {
  for (const char* etag : {"e:5", ""}) {
    SCOPED_TRACE(etag);
    freshCase();
    PVFile s = pvtest::FakeServerModule::makeRecord("Docs\\b.txt", false);
    if (*etag) s.etag.setPackedHash(etag);
    s.size = 3;
    compareServer("Docs\\", serverList({s}));
    PVFile added = row("Docs\\b.txt");
    EXPECT_EQ(added.remoteState, PVFile::ON_REMOTE);
    EXPECT_EQ(added.localState, PVFile::ON_UNKNOWN);
    EXPECT_EQ(added.etag, s.etag);
    EXPECT_EQ(added.size, 3);
  }
}

TEST_F(PVComparersTest, ServerDirectoriesFollowTheTableAndQueueTheWalk) {
  storeRow("f-docs\\", "f-sub\\", "Sub", 1, 0);
  storeRow("f-docs\\", "f-mine\\", "Mine", 1, 2);
  setColumn("f-docs\\f-mine\\", "collectionOwner", "__self__");
  storeRow("f-docs\\", "f-shared\\", "Shared", 1, 2);
  setColumn("f-docs\\f-shared\\", "collectionOwner", "__self__");
  storeRow("f-docs\\", "f-gone\\", "Gone", 1, 2);
  storeRow("f-docs\\", "f-old\\", "Old", 1, 3);
  setColumn("f-docs\\f-old\\", "pathRename", "x\\");

  PVFile sub = pvtest::FakeServerModule::makeRecord("Docs\\Sub\\", true);
  sub.collectionOwner = "bob";
  sub.resourceType = "collection";
  PVFile mine = pvtest::FakeServerModule::makeRecord("Docs\\Mine\\", true);
  mine.collectionOwner = "__self__";
  PVFile shared = pvtest::FakeServerModule::makeRecord("Docs\\Shared\\", true);
  shared.collectionOwner = "carol";
  PVFile fresh = pvtest::FakeServerModule::makeRecord("Docs\\Fresh\\", true);
  fresh.collectionOwner = "dave";
  std::deque<ov::fs::OVPath> pending;
  compareServer("Docs\\", serverList({sub, mine, shared, fresh}), &pending);

  EXPECT_EQ(row("Docs\\Sub\\").remoteState, PVFile::ON_REMOTE);
  EXPECT_EQ(column("f-docs\\f-sub\\", "collectionOwner"), "bob");
  EXPECT_EQ(column("f-docs\\f-sub\\", "resourceType"), "collection");
  EXPECT_EQ(column("f-docs\\f-mine\\", "collectionOwner"), "__self__");
  EXPECT_EQ(column("f-docs\\f-shared\\", "collectionOwner"), "carol");
  EXPECT_EQ(row("Docs\\Gone\\").remoteState, PVFile::ON_DELETED);
  EXPECT_EQ(static_cast<int>(row("Docs\\Old\\").remoteState), 3);  // rename pending
  EXPECT_EQ(row("Docs\\Fresh\\").remoteState, PVFile::ON_REMOTE);
  std::vector<std::string> queued;
  for (const ov::fs::OVPath& path : pending) queued.push_back(path.toString());
  // Present on both sides (first pass over the stored map): queued by stored path; only
  // on the server (second pass): by its server path.
  EXPECT_EQ(queued, (std::vector<std::string>{"f-docs\\f-mine\\", "f-docs\\f-shared\\",
                                              "f-docs\\f-sub\\", "Docs\\Fresh\\"}));
}

TEST_F(PVComparersTest, AServerOwnerOfSelfKeepsAnEmptyOwnerAndAnEmptyOneReplacesSelf) {
  storeRow("f-docs\\", "f-a\\", "A", 1, 2);
  setColumn("f-docs\\f-a\\", "collectionOwner", "__self__");
  PVFile a = pvtest::FakeServerModule::makeRecord("Docs\\A\\", true);
  a.collectionOwner = "";
  compareServer("Docs\\", serverList({a}));
  EXPECT_EQ(column("f-docs\\f-a\\", "collectionOwner"), "");
}

// A server folder found by its collection under another name: renamed (same parent,
// ON_MODIFIED) or moved (another parent, 6), both with the new place in pathRename.
TEST_F(PVComparersTest, ServerDirectoryFoundByCollectionIsRenamedOrMoved) {
  storeRow("", "f-top\\", "Top", 1, 2);
  storeRow("f-docs\\", "f-old\\", "Old", 1, 2);
  setColumn("f-docs\\f-old\\", "collectionOwner", "bob");
  PVFile renamed = pvtest::FakeServerModule::makeRecord("Docs\\Renamed\\", true);
  renamed.collectionId = "f-docs\\f-old";
  renamed.collectionOwner = "bob";
  renamed.parentId = "f-docs\\";
  renamed.itemId = "f-old\\";
  std::deque<ov::fs::OVPath> pending;
  compareServer("Docs\\", serverList({renamed}), &pending);
  EXPECT_EQ(column("f-docs\\f-old\\", "remoteState"), "3");
  EXPECT_EQ(column("f-docs\\f-old\\", "displayName"), "Renamed");
  EXPECT_EQ(column("f-docs\\f-old\\", "displayNameRename"), "Old");
  EXPECT_NE(column("f-docs\\f-old\\", "pathRename"), "");
  // The server folder is walked on under its server folder and the known item id.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.front().toString(), "Docs\\f-old\\");

  freshCase();
  storeRow("", "f-top\\", "Top", 1, 2);
  storeRow("f-docs\\", "f-old\\", "Old", 1, 2);
  setColumn("f-docs\\f-old\\", "collectionOwner", "bob");
  PVFile moved = pvtest::FakeServerModule::makeRecord("Top\\Old\\", true);
  moved.collectionId = "f-docs\\f-old";
  moved.collectionOwner = "bob";
  moved.parentId = "f-top\\";
  moved.itemId = "f-old\\";
  compareServer("Top\\", serverList({moved}));
  EXPECT_EQ(column("f-docs\\f-old\\", "remoteState"), "6");
  EXPECT_EQ(column("f-docs\\f-old\\", "pathRename"), "Top\\Old\\");
}

// A server folder as a listing of `folder` (stored path) gives it: a stored folder's
// under its stored display folder and the name the server shows now, any other under its
// server path; its own identifiers and tag as the server has them.
PVFile listedFolder(const std::string& key, const std::string& folder, const std::string& item,
                    const std::string& name, const std::string& tag) {
  PVFile record = pvtest::FakeServerModule::makeRecord(key, true);
  record.dir = folder;
  record.itemId = item;
  record.displayName = name;
  record.parentId =
      folder.empty() ? std::string() : folder.substr(folder.rfind('\\', folder.size() - 2) + 1);
  record.etag.setPackedHash(tag);
  return record;
}

// Another client gave a stored folder a new display name, or moved it here from another
// folder: the row is the same folder, moved here with everything below it (remote state
// 6, the new display path pending), not a deleted folder and a new one. Its display name
// and place stay until the move here is done. A folder with another tag is a new one.
TEST_F(PVComparersTest, AServerFolderRenamedOrMovedIsTheStoredOneMoving) {
  struct Case {
    const char* name;
    const char* storedParent;  // where the stored folder is
    PVFile listed;             // what the listing of Docs holds
    const char* pathRename;    // the stored folder's pending target; "" for a new row
  };
  const std::vector<Case> cases = {
      {"renamed", "f-docs\\", listedFolder("Docs\\New\\", "f-docs\\", "f-old\\", "New", "t-old:2"),
       "Docs\\New\\"},
      {"moved in", "f-top\\",
       listedFolder("f-docs\\f-old\\", "f-docs\\", "f-old\\", "Old", "t-old:3"), "Docs\\Old\\"},
      {"moved in under a new name", "f-top\\",
       listedFolder("f-docs\\f-old\\", "f-docs\\", "f-old\\", "Later", "t-old:3"), "Docs\\Later\\"},
      {"another folder of that item id", "f-top\\",
       listedFolder("f-docs\\f-old\\", "f-docs\\", "f-old\\", "Old", "t-new:1"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    storeRow("", "f-top\\", "Top", 1, 2);
    storeRow(c.storedParent, "f-old\\", "Old", 1, 2);
    storeRow(std::string(c.storedParent) + "f-old\\", "a.txt", "a.txt", 1, 2);
    const std::string stored = std::string(c.storedParent) + "f-old\\";
    setColumn(stored, "etag", "t-old:1");
    const int64_t rows = rowCount();
    std::deque<ov::fs::OVPath> pending;
    compareServer("Docs\\", serverList({c.listed}), &pending);
    if (*c.pathRename == '\0') {
      EXPECT_EQ(column(stored, "remoteState"), "2");
      EXPECT_EQ(rowCount(), rows + 1);
      continue;
    }
    EXPECT_EQ(column(stored, "remoteState"), "6");
    EXPECT_EQ(column(stored, "pathRename"), c.pathRename);
    EXPECT_EQ(column(stored, "displayName"), "Old");
    EXPECT_EQ(column(stored + "a.txt", "remoteState"), "2");
    EXPECT_EQ(rowCount(), rows);
    // Its content is compared at its new place once it is there.
    EXPECT_TRUE(pending.empty());
    // Compared again (the move here not done yet): nothing more.
    compareServer("Docs\\", serverList({c.listed}));
    EXPECT_EQ(column(stored, "pathRename"), c.pathRename);
    EXPECT_EQ(rowCount(), rows);
  }
}

// The old name of a folder the server renamed, taken by a new server folder before the
// rename was carried out here: the new folder waits (no row at the display path the
// renamed one still holds here) and the renamed one is not deleted. Two server folders
// never share one local folder.
TEST_F(PVComparersTest, ANewServerFolderWaitsForAPlaceAnotherFolderStillHolds) {
  storeRow("f-docs\\", "f-old\\", "Old", 1, 2);
  setColumn("f-docs\\f-old\\", "etag", "t-old:1");
  const int64_t rows = rowCount();
  compareServer(
      "Docs\\",
      serverList({listedFolder("Docs\\Renamed\\", "f-docs\\", "f-old\\", "Renamed", "t-old:2"),
                  listedFolder("f-docs\\f-new\\", "f-docs\\", "f-new\\", "Old", "t-new:1")}));
  EXPECT_EQ(column("f-docs\\f-old\\", "remoteState"), "6");
  EXPECT_EQ(column("f-docs\\f-old\\", "pathRename"), "Docs\\Renamed\\");
  EXPECT_EQ(rowCount(), rows);
  EXPECT_EQ(row("Docs\\Old\\").path, "f-docs\\f-old\\");

  // Once the rename was carried out here the name is free on the disk, but still the
  // stored path of the renamed folder: the new folder stays out (the store could not
  // tell the two folders' items apart) and the user is told.
  storeRow("", "Was\\", "Renamed", 1, 2);
  storeRow("Was\\", "a.txt", "a.txt", 1, 2);
  const int64_t before = rowCount();
  compareServer("", serverList({listedFolder("Renamed\\", "", "Was\\", "Renamed", "t-w:1"),
                                listedFolder("New\\", "", "New\\", "Was", "t-n:1")}));
  EXPECT_EQ(rowCount(), before);
  EXPECT_EQ(column("Was\\", "remoteState"), "2");
}

// A stored folder gone from its folder's listing is handed to the caller, which looks
// for it on the server by its tag: found in another stored folder, it moves there (and
// what its old place's listing took for deleted below it is back); found nowhere, or
// found under another item id, it is deleted on the server side.
TEST_F(PVComparersTest, AGoneServerFolderIsLookedForBeforeItIsTakenForDeleted) {
  struct Case {
    const char* name;
    bool found;
    const char* foundItem;
    const char* remoteState;
    const char* pathRename;
  };
  const std::vector<Case> cases = {{"moved", true, "f-gone\\", "6", "Top\\Gone\\"},
                                   {"deleted", false, "", "4", ""},
                                   {"another item id", true, "f-else\\", "4", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    storeRow("", "f-top\\", "Top", 1, 2);
    storeRow("f-docs\\", "f-gone\\", "Gone", 1, 2);
    storeRow("f-docs\\f-gone\\", "a.txt", "a.txt", 1, 4);
    setColumn("f-docs\\f-gone\\", "etag", "t-g:1");
    std::vector<PVFile> gone;
    {
      pv::PVDiffDirectoryDatabaseToRemote comparer(context, storedList("Docs\\"), serverList({}),
                                                   nullptr);
      comparer.collectGone(&gone);
      store().startTransaction();
      pv::diffListings(comparer.firstList().directories(), comparer.secondList().directories(),
                       comparer);
      store().endTransaction();
    }
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(column("f-docs\\f-gone\\", "remoteState"), "2");
    pvtest::FakeServerModule finder;
    if (c.found) {
      finder.foldersByTag["t-g"] = listedFolder("f-top\\" + std::string(c.foundItem), "f-top\\",
                                                c.foundItem, "Gone", "t-g:2");
    }
    pv::PVServerMoves::settleGone(store(), &finder, gone);
    EXPECT_EQ(column("f-docs\\f-gone\\", "remoteState"), c.remoteState);
    EXPECT_EQ(column("f-docs\\f-gone\\", "pathRename"), c.pathRename);
    EXPECT_EQ(column("f-docs\\f-gone\\a.txt", "remoteState"), c.found && *c.pathRename ? "2" : "4");
  }
}

// A file on one side and a directory of the same name on the other count as present
// on both: the file comparer meets the directory record, the directory comparer adds
// nothing.
TEST_F(PVComparersTest, AFileAndADirectoryOfTheSameNameArePresentOnBothSides) {
  storeRow("f-docs\\", "X", "X", 1, 0);
  PVFile dir = pvtest::FakeServerModule::makeRecord("Docs\\X", false);
  dir.isDirectory = true;
  dir.etag.setPackedHash("d:9");
  auto* list = new StaticDirectoryList();
  ov::OVAutoPtr<pv::PVIDirectoryList> listing(list);
  list->add(dir);  // keyed "Docs\X" in the directory map
  ASSERT_EQ(listing->directories().count("Docs\\X"), 1u);
  compareServer("Docs\\", listing);
  EXPECT_EQ(row("Docs\\X").remoteState, PVFile::ON_REMOTE);
  EXPECT_EQ(row("Docs\\X").etag.value, "d");
  EXPECT_EQ(rowCount(), 2);
}

// The comparers take their references for one comparison only.
TEST_F(PVComparersTest, DiffListingsReleasesTheComparer) {
  ov::OVAutoPtr<pv::PVIDirectoryList> disk =
      local->getDirectoryList(PVSafePath::relative("Docs\\"));
  ov::OVAutoPtr<pv::PVIDirectoryList> stored = storedList("Docs\\");
  pv::PVDiffFileLocalToDatabase comparer(context, disk, stored);
  comparer.consumedUids.push_back("x");
  pv::diffListings(disk->files(), stored->files(), comparer);
  EXPECT_TRUE(comparer.consumedUids.empty());
  EXPECT_THROW(comparer.firstList(), ov::OVNullPointerException);
}

}  // namespace
