#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"
#include "modules/core/src/engine/PVDiffFileLocalToDatabase.h"
#include "modules/core/src/engine/PVListingComparer.h"
#include "modules/core/src/engine/PVStoredListingReadAhead.h"
#include "modules/core/src/modules/local/PVSyncLocalDirectoryList.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVFile.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

namespace fs = std::filesystem;

// One sync folder compared against two stores: one pass reuses remembered hashes
// (without a margin: the temporary folder's file system stamps nanoseconds), the
// other hashes every file. Both must write exactly the same rows.
class PVHashReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pvtest::useSQLite();
    reusing = open(reusingData);
    hashing = open(hashingData);
  }

  static ov::OVAutoPtr<pv::PVContextInstance> open(const ov::test::TempDir& data) {
    return ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((data.native() + "/").c_str())));
  }

  ov::fs::OVPath rootPath() const { return ov::fs::OVPath((root.text() + "\\").c_str()); }

  // The local pass over the whole folder, breadth first, as the engine runs it.
  void pass(ov::OVAutoPtr<pv::PVContextInstance>& context, bool reuse) {
    pv::PVFileStorage& store = context->files();
    std::deque<std::string> pending{std::string()};
    while (!pending.empty()) {
      const std::string dir = pending.front();
      pending.pop_front();
      ov::OVAutoPtr<pv::PVIDirectoryList> disk(
          new pv::PVSyncLocalDirectoryList(pv::PVSafePath::relative(dir), rootPath(), context));
      ov::OVAutoPtr<pv::PVIDirectoryList> stored =
          store.getDirectoryList(pv::PVSafePath::relative(dir), true);
      for (const auto& entry : disk->directories()) pending.push_back(entry.first);
      {
        pv::PVDiffDirectoryLocalToDatabase comparer(context, disk, stored);
        store.startTransaction();
        pv::diffListings(disk->directories(), stored->directories(), comparer);
        store.endTransaction();
      }
      compareFiles(context, disk, stored, reuse);
    }
  }

  // The file comparison of one folder's listings, as the local pass makes it.
  static void compareFiles(ov::OVAutoPtr<pv::PVContextInstance>& context,
                           ov::OVAutoPtr<pv::PVIDirectoryList> disk,
                           ov::OVAutoPtr<pv::PVIDirectoryList> stored, bool reuse) {
    pv::PVFileStorage& store = context->files();
    pv::PVDiffFileLocalToDatabase comparer(context, disk, stored);
    comparer.reuseHashes = reuse;
    comparer.settleNs = 0;
    store.startTransaction();
    pv::diffListings(disk->files(), stored->files(), comparer);
    store.endTransaction();
  }

  static std::vector<std::string> rows(const ov::test::TempDir& data) {
    return pvtest::journalRowsButTimes(data.nativeOf("filecache.db"));
  }

  ov::test::TempDir root;
  ov::test::TempDir reusingData;
  ov::test::TempDir hashingData;
  ov::OVAutoPtr<pv::PVContextInstance> reusing;
  ov::OVAutoPtr<pv::PVContextInstance> hashing;
};

TEST_F(PVHashReuseTest, PassReusingHashesWritesWhatAPassHashingEveryFileWrites) {
  std::mt19937 random(20240611);
  auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) {
    // In three folders: the local listing leaves out files lying in the sync root.
    const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    root.writeFile(name, std::string(10 + i, 'a'));
    names.push_back(name);
  }
  // Edits that keep what a cheaper check would look at: the size, the second, the
  // write time (put back as touch -r does), the name (a rename keeps the identity).
  enum Edit { SameSize, SameSizeTimePutBack, Rename, HardLink, Truncate, Append, None, Count };
  const char* labels[] = {
      "same size", "same size, time put back", "rename", "hard link", "truncation", "append",
      "none"};
  int made[Count] = {};
  for (int round = 0; round < 40; ++round) {
    pass(reusing, true);
    pass(hashing, false);
    ASSERT_EQ(rows(reusingData), rows(hashingData)) << "after round " << round;
    for (int n = 0; n < 3; ++n) {
      const std::string name = names[static_cast<size_t>(pick(static_cast<int>(names.size())))];
      const std::string path = root.nativeOf(name);
      if (!fs::exists(path)) continue;
      const Edit edit = static_cast<Edit>(pick(Count));
      SCOPED_TRACE(labels[edit]);
      std::error_code ignored;
      const std::string content = root.readFile(name);
      switch (edit) {
        case SameSize:
          root.writeFile(name, std::string(content.size(), static_cast<char>('b' + round % 20)));
          break;
        case SameSizeTimePutBack: {
          const fs::file_time_type time = fs::last_write_time(path);
          root.writeFile(name, std::string(content.size(), static_cast<char>('c' + round % 20)));
          fs::last_write_time(path, time, ignored);
          break;
        }
        case Rename: {
          const std::string moved = name + ".r" + std::to_string(round);
          fs::rename(path, root.nativeOf(moved), ignored);
          names.push_back(moved);
          break;
        }
        case HardLink: {
          const std::string linked = name + ".l" + std::to_string(round);
          fs::create_hard_link(path, root.nativeOf(linked), ignored);
          names.push_back(linked);
          break;
        }
        case Truncate:
          fs::resize_file(path, content.size() / 2, ignored);
          break;
        case Append:
          root.writeFile(name, content + "z");
          break;
        case None:
        case Count:
          break;
      }
      ++made[edit];
    }
  }
  pass(reusing, true);
  pass(hashing, false);
  EXPECT_EQ(rows(reusingData), rows(hashingData));
  for (int edit = 0; edit < None; ++edit) EXPECT_GT(made[edit], 0) << labels[edit];
}

// A remembered hash is what the pass takes for a file whose stamp is unchanged, and
// one whose stamp changed is hashed again.
TEST_F(PVHashReuseTest, RememberedHashIsTakenOnlyForTheSameStamp) {
  root.writeFile("f.txt", "content");
  pass(reusing, true);
  pv::PVFile listed;
  listed.path = "f.txt";
  listed.absolutePath = root.text("f.txt");
  ov::fs::OVFile::ContentStamp stamp;
  ASSERT_TRUE(ov::fs::OVFile(listed.absolutePath).getContentStamp(stamp));
  reusing->files().rememberHash(stamp, pv::PVHash("remembered", 0));

  ov::OVAutoPtr<pv::PVIDirectoryList> disk(
      new pv::PVSyncLocalDirectoryList(pv::PVSafePath::relative(""), rootPath(), reusing));
  ov::OVAutoPtr<pv::PVIDirectoryList> stored =
      reusing->files().getDirectoryList(pv::PVSafePath::relative(""), true);
  pv::PVDiffFileLocalToDatabase comparer(reusing, disk, stored);
  EXPECT_EQ(comparer.localHash(listed)->value, "remembered");
  comparer.reuseHashes = false;
  EXPECT_EQ(comparer.localHash(listed), listed.computeLocalHash());

  comparer.reuseHashes = true;
  root.writeFile("f.txt", "CONTENT");
  EXPECT_EQ(comparer.localHash(listed), listed.computeLocalHash());
  EXPECT_NE(comparer.localHash(listed)->value, "remembered");
}

// Hashes read beside the stored listing on another connection are taken as they are;
// a stamp they lack is asked of the store, which may have remembered it since.
TEST_F(PVHashReuseTest, HashesReadAheadAreTakenAndWhatTheyLackIsAskedOfTheStore) {
  root.writeFile("d/f.txt", "content");
  root.writeFile("d/g.txt", "other");
  pass(reusing, true);
  pv::PVFileStorage& store = reusing->files();
  pv::PVFile listed;
  listed.path = "d\\f.txt";
  listed.absolutePath = root.text("d/f.txt");
  ov::fs::OVFile::ContentStamp first;
  ASSERT_TRUE(ov::fs::OVFile(listed.absolutePath).getContentStamp(first));
  store.rememberHash(first, pv::PVHash("remembered", 0));

  pv::PVFileStorage::RememberedHashes read;
  {
    pv::PVStoredListingReadAhead ahead(store, 1);
    ahead.request(pv::PVSafePath::relative("d\\"));
    ahead.take(pv::PVSafePath::relative("d\\"), read);
  }
  ASSERT_EQ(read.identities.size(), 2u);
  ASSERT_EQ(read.found.size(), 1u);  // the other file was never hashed
  // Since the read, the store remembers another stamp of the file in place of the first.
  ov::fs::OVFile::ContentStamp other = first;
  other.size += 1;
  store.rememberHash(other, pv::PVHash("replaced", 0));

  auto comparerWith = [&](const pv::PVFileStorage::RememberedHashes& before) {
    ov::OVAutoPtr<pv::PVIDirectoryList> disk(
        new pv::PVSyncLocalDirectoryList(pv::PVSafePath::relative("d\\"), rootPath(), reusing));
    auto comparer = std::make_unique<pv::PVDiffFileLocalToDatabase>(
        reusing, disk, store.getDirectoryList(pv::PVSafePath::relative("d\\"), true));
    comparer->useRememberedHashes(before);
    return comparer;
  };
  EXPECT_EQ(comparerWith(read)->localHash(listed)->value, "remembered");

  // Written in place after the read: its new stamp is not in the read, the store has it.
  root.writeFile("d/f.txt", "CONTENT");
  ov::fs::OVFile::ContentStamp second;
  ASSERT_TRUE(ov::fs::OVFile(listed.absolutePath).getContentStamp(second));
  ASSERT_EQ(second.identity, first.identity);
  store.rememberHash(second, pv::PVHash("remembered since", 0));
  EXPECT_EQ(comparerWith(read)->localHash(listed)->value, "remembered since");
  // Nothing remembered for it at all: read and hashed.
  root.writeFile("d/f.txt", "CONTENT, again");
  EXPECT_EQ(comparerWith(read)->localHash(listed), listed.computeLocalHash());
}

// Bytes read from a file written after its listing are no version of it (a save under
// way, a free-up emptying it beneath the read): the row keeps its state and hash, the
// folder is marked, and the next pass takes what is there then. In both hash modes.
TEST_F(PVHashReuseTest, AFileWrittenAfterItsListingIsLeftForTheNextPass) {
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reusing hashes" : "hashing every file");
    ov::OVAutoPtr<pv::PVContextInstance>& context = reuse ? reusing : hashing;
    const ov::test::TempDir& data = reuse ? reusingData : hashingData;
    const std::string name = reuse ? "d/r.txt" : "d/h.txt";
    root.writeFile(name, "first");
    pass(context, reuse);
    // Written again: a stamp no hash is remembered for, so the comparison reads it.
    root.writeFile(name, "second");
    pv::PVFileStorage& store = context->files();
    store.clearMemdb();
    const std::vector<std::string> before = rows(data);
    ov::OVAutoPtr<pv::PVIDirectoryList> disk(
        new pv::PVSyncLocalDirectoryList(pv::PVSafePath::relative("d\\"), rootPath(), context));
    ov::OVAutoPtr<pv::PVIDirectoryList> stored =
        store.getDirectoryList(pv::PVSafePath::relative("d\\"), true);
    root.writeFile(name, "third, longer");
    compareFiles(context, disk, stored, reuse);
    EXPECT_EQ(rows(data), before);
    std::vector<std::string> marked;
    for (const auto& mark : store.getMemdb(0)) marked.push_back(mark.path);
    EXPECT_EQ(marked, std::vector<std::string>{"d/"});

    pass(context, reuse);
    EXPECT_NE(rows(data), before);
    const pv::PVFile row = store.getByUID(ov::fs::OVFile(root.text(name)).getUID());
    EXPECT_EQ(row.localState, pv::PVFile::ON_MODIFIED);
    pv::PVFile now;
    now.absolutePath = root.text(name);
    EXPECT_EQ(row.hash, now.computeLocalHash());
  }
}

// Reading the remembered hashes of many files in one statement finds, for every stamp,
// exactly what looking that stamp up on its own finds.
TEST_F(PVHashReuseTest, FolderReadFindsWhatEachLookUpFinds) {
  pv::PVFileStorage& store = reusing->files();
  auto stamp = [](const std::string& identity, uint64_t device, uint64_t size, int64_t modified,
                  int64_t changed) {
    ov::fs::OVFile::ContentStamp out;
    out.identity = identity;
    out.device = device;
    out.size = size;
    out.modifiedNs = modified;
    out.changedNs = changed;
    return out;
  };
  store.rememberHash(stamp("a", 1, 10, 100, 100), pv::PVHash("ha", 0));
  store.rememberHash(stamp("a", 2, 10, 100, 100), pv::PVHash("ha2", 0));
  store.rememberHash(stamp("b", 1, 20, 200, 201), pv::PVHash("hb", 0));
  store.rememberHash(stamp("b", 1, 21, 210, 211), pv::PVHash("hb-replaced", 0));
  store.rememberHash(stamp("q\"\\u", 1, 5, 50, 50), pv::PVHash("hq", 0));
  store.rememberHash(stamp("elsewhere", 1, 1, 1, 1), pv::PVHash("he", 0));

  const ov::fs::OVFile::ContentStamp probes[] = {
      stamp("a", 1, 10, 100, 100),  stamp("a", 2, 10, 100, 100), stamp("a", 3, 10, 100, 100),
      stamp("a", 1, 11, 100, 100),  stamp("a", 1, 10, 101, 100), stamp("a", 1, 10, 100, 101),
      stamp("b", 1, 20, 200, 201),  stamp("b", 1, 21, 210, 211), stamp("q\"\\u", 1, 5, 50, 50),
      stamp("missing", 1, 1, 1, 1),
  };
  std::vector<std::string> identities;
  for (const auto& probe : probes) identities.push_back(probe.identity);
  const std::vector<pv::PVFileStorage::RememberedHash> read = store.rememberedHashes(identities);
  for (const auto& entry : read) EXPECT_NE(entry.stamp.identity, "elsewhere");
  int hits = 0;
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.identity + " " + std::to_string(probe.device) + " " +
                 std::to_string(probe.size));
    pv::PVHash alone;
    const bool found = store.rememberedHash(probe, alone);
    int matches = 0;
    for (const auto& entry : read) {
      if (entry.stamp != probe) continue;
      ++matches;
      EXPECT_EQ(entry.hash, alone);
    }
    EXPECT_EQ(matches, found ? 1 : 0);
    hits += found ? 1 : 0;
  }
  EXPECT_EQ(hits, 4);
  EXPECT_TRUE(store.rememberedHashes({}).empty());
}

}  // namespace
