#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PVFakeModules.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/engine/PVFullPasses.h"
#include "modules/core/src/engine/PVListingReadAhead.h"
#include "modules/core/src/modules/local/PVSyncLocalDirectoryList.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/tests/support/OVTempDir.h"

namespace {

namespace fs = std::filesystem;

// The paths of a listing's folders and files, in key order.
std::vector<std::string> keysOf(const pv::PVIDirectoryList& listing) {
  std::vector<std::string> keys;
  for (const auto& entry : listing.directories()) keys.push_back(entry.first);
  for (const auto& entry : listing.files()) keys.push_back(entry.first);
  return keys;
}

class PVListingReadAheadTest : public ::testing::Test {
 protected:
  ov::fs::OVPath rootPath() const { return ov::fs::OVPath((root.text() + "\\").c_str()); }

  ov::OVAutoPtr<pv::PVIDirectoryList> list(const ov::fs::OVPath& folder) const {
    return ov::OVAutoPtr<pv::PVIDirectoryList>(
        pv::PVSyncLocalDirectoryList::readDisk(folder, rootPath(), nullptr));
  }

  ov::test::TempDir root;
};

// A walk that names each folder's subfolders once it has its listing (as the full pass
// does) takes every folder's own listing, in its order, and the reading never runs
// further ahead than allowed: the k-th read starts only after the (k - depth)-th take.
TEST_F(PVListingReadAheadTest, WalkTakesEachFolderListingInItsOrderWithinTheDepth) {
  for (const char* name : {"a/1.txt", "a/b/2.txt", "a/b/c/3.txt", "d/4.txt", "d/e/5.txt", "f/6.txt",
                           "f/g/7.txt", "f/h/8.txt", "f/h/i/9.txt"}) {
    root.writeFile(name, name);
  }
  root.makeDir("empty");
  for (std::size_t depth : {1, 2, 4}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    std::atomic<int> takesStarted{0};
    std::atomic<int> reads{0};
    std::atomic<int> readsTooEarly{0};
    std::vector<std::string> readFolders;  // only the reading thread writes it
    {
      pv::PVListingReadAhead ahead(
          [&](const ov::fs::OVPath& folder) {
            const int k = reads++;
            if (k >= takesStarted.load() + static_cast<int>(depth)) ++readsTooEarly;
            readFolders.push_back(folder.toString());
            return list(folder);
          },
          depth);
      std::deque<ov::fs::OVPath> pending{ov::fs::OVPath()};
      ahead.request(pending.front());
      std::vector<std::string> walked;
      while (!pending.empty()) {
        const ov::fs::OVPath folder = pending.front();
        pending.pop_front();
        ++takesStarted;
        ov::OVAutoPtr<pv::PVIDirectoryList> taken = ahead.take();
        EXPECT_EQ(keysOf(*taken), keysOf(*list(folder))) << folder.toString();
        walked.push_back(folder.toString());
        for (const auto& entry : taken->directories()) {
          pending.push_back(ov::fs::OVPath(entry.first.c_str()));
          ahead.request(pending.back());
        }
      }
      EXPECT_EQ(walked.size(), 11u);
      EXPECT_THROW(ahead.take(), ov::OVException);
      EXPECT_EQ(readFolders, walked);
    }
    EXPECT_EQ(readsTooEarly.load(), 0);
  }
}

// What a read throws is thrown by the take of that folder, and the folders after it
// are still read and taken.
TEST_F(PVListingReadAheadTest, FailedReadIsThrownByItsOwnTake) {
  root.writeFile("ok/1.txt", "1");
  root.writeFile("later/2.txt", "2");
  pv::PVListingReadAhead ahead(
      [&](const ov::fs::OVPath& folder) {
        if (folder.toString() == "broken\\") {
          throw ov::OVException("Cannot read local folder broken", 0);
        }
        return list(folder);
      },
      2);
  for (const char* folder : {"ok\\", "broken\\", "later\\"}) ahead.request(folder);
  EXPECT_EQ(keysOf(*ahead.take()), std::vector<std::string>{"ok\\1.txt"});
  try {
    ahead.take();
    ADD_FAILURE() << "the failed read was not thrown";
  } catch (const ov::OVException& error) {
    EXPECT_NE(error.message().find("Cannot read local folder broken"), std::string::npos);
  }
  EXPECT_EQ(keysOf(*ahead.take()), std::vector<std::string>{"later\\2.txt"});
}

// ready() tells whether the next take answers at once: not before anything is
// requested, not while the earliest folder is still being read, and so once it is.
TEST_F(PVListingReadAheadTest, ReadyTellsWhetherTheNextTakeWaits) {
  root.writeFile("slow/1.txt", "1");
  root.writeFile("fast/2.txt", "2");
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  pv::PVListingReadAhead ahead(
      [&](const ov::fs::OVPath& folder) {
        if (folder.toString() == "slow\\") std::lock_guard<std::mutex> wait(gate);
        return list(folder);
      },
      2);
  EXPECT_FALSE(ahead.ready());
  ahead.request("slow\\");
  ahead.request("fast\\");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ahead.ready());
  held.unlock();
  for (int i = 0; i < 500 && !ahead.ready(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ahead.ready());
  EXPECT_EQ(keysOf(*ahead.take()), std::vector<std::string>{"slow\\1.txt"});
  EXPECT_EQ(keysOf(*ahead.take()), std::vector<std::string>{"fast\\2.txt"});
  EXPECT_FALSE(ahead.ready());
}

// What the walk hands back is let go on the reading thread, between its reads, and
// what is still held when the read-ahead ends goes with it.
TEST_F(PVListingReadAheadTest, WhatTheWalkLetsGoEndsOnTheReadingThread) {
  root.makeDir("x");
  std::mutex guard;
  std::thread::id readingThread;
  std::vector<std::thread::id> endedOn;
  // Records the thread its last copy ends on.
  struct Spent {
    std::shared_ptr<std::function<void()>> onEnd;
  };
  auto spent = [&] {
    return Spent{std::shared_ptr<std::function<void()>>(new std::function<void()>([&] {
                                                          std::lock_guard<std::mutex> lock(guard);
                                                          endedOn.push_back(
                                                              std::this_thread::get_id());
                                                        }),
                                                        [](std::function<void()>* end) {
                                                          (*end)();
                                                          delete end;
                                                        })};
  };
  {
    pv::PVListingReadAhead ahead(
        [&](const ov::fs::OVPath& folder) {
          std::lock_guard<std::mutex> lock(guard);
          readingThread = std::this_thread::get_id();
          return list(folder);
        },
        1);
    ahead.request("x\\");
    ahead.request("x\\");
    ahead.take();
    ahead.letGo(spent());
    ahead.letGo(ahead.take());  // a listing, as the full pass hands them back
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(guard);
        if (!endedOn.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(guard);
    ASSERT_EQ(endedOn.size(), 1u);
    EXPECT_EQ(endedOn.front(), readingThread);
    EXPECT_NE(endedOn.front(), std::this_thread::get_id());
  }
  {
    pv::PVListingReadAhead ahead([&](const ov::fs::OVPath& folder) { return list(folder); }, 1);
    ahead.letGo(spent());
  }
  EXPECT_EQ(endedOn.size(), 2u);
}

// A walk that ends early (a stop, a failure) leaves requested folders behind: ending
// the read-ahead reads none of them any more.
TEST_F(PVListingReadAheadTest, EndingWithRequestsLeftReadsNoMore) {
  root.makeDir("x");
  std::atomic<int> reads{0};
  {
    pv::PVListingReadAhead ahead(
        [&](const ov::fs::OVPath& folder) {
          ++reads;
          return list(folder);
        },
        2);
    for (int i = 0; i < 50; ++i) ahead.request("x\\");
    ahead.take();
  }
  // One taken, two read ahead of it, and the reading thread is gone.
  EXPECT_LE(reads.load(), 3);
}

// The full local pass gives the same rows whether it reads the disk and the stored
// listings ahead of its comparisons or lists each folder in turn, over rounds of random
// changes to the tree: new, edited, removed and moved files and folders (the pass's own
// writes for a moved folder change the stored listing of a folder later in the walk), a
// folder removed, a folder that cannot be read, and the stored rows of a folder changed
// during the pass, between its listings read ahead and the walk's take, by another
// connection or by another thread on the store's.
class PVReadAheadPassTest : public ::testing::Test {
 protected:
  void SetUp() override { pvtest::useSQLite(); }

  struct Side {
    ov::test::TempDir data;
    ov::OVAutoPtr<pv::PVContextInstance> context;
    ov::OVAutoPtr<pvtest::FakeLocalModule> module;
    bool ahead = false;
  };

  // A change of the stored rows made while the pass runs: when the walk takes the
  // listing of its `step`-th folder, the stored size of every file shown in `folder`
  // grows by one, committed by another connection or written through the store by
  // another thread.
  struct Meanwhile {
    int step = -1;
    std::string folder;
    bool otherConnection = false;
  };

  void open(Side& side, const ov::test::TempDir& tree, bool twoSteps) {
    side.context = ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((side.data.native() + "/").c_str())));
    side.module = ov::OVAutoPtr<pvtest::FakeLocalModule>(
        new pvtest::FakeLocalModule(ov::fs::OVPath((tree.text() + "\\").c_str())));
    side.module->setContext(side.context);
    side.module->twoSteps = twoSteps;
    side.ahead = twoSteps;
  }

  static void pass(Side& side) { pass(side, Meanwhile()); }
  static void pass(Side& side, const Meanwhile& meanwhile) {
    int step = 0;
    side.module->onWalk = [&](const ov::fs::OVPath&) {
      if (step++ != meanwhile.step) return;
      if (meanwhile.otherConnection) {
        pvtest::RawDatabase(side.data.nativeOf("filecache.db"))
            .exec(
                "UPDATE files_journal SET size = size + 1 WHERE isDirectory = 0 AND rowid IN "
                "(SELECT jid FROM files_view_rows WHERE dirOrig = ?)",
                {meanwhile.folder});
        return;
      }
      std::thread([&] {
        pv::PVFileStorage& store = side.context->files();
        ov::OVAutoPtr<pv::PVIDirectoryList> stored =
            store.getDirectoryList(ov::fs::OVPath(meanwhile.folder.c_str()), true);
        for (const auto& entry : stored->files()) {
          store.update(
              entry.second, [](pv::PVFile& row) { row.size += 1; }, true);
        }
      }).join();
    };
    const std::atomic<bool> stop{false};
    pv::PVFullPasses passes(side.context, stop);
    passes.readStoredListingsAhead(side.ahead);
    passes.RefreshJournal(ov::OVAutoPtr<pv::PVILocalSyncModule>(side.module));
    side.module->onWalk = nullptr;
  }

  static std::vector<std::string> rows(const ov::test::TempDir& data) {
    return pvtest::journalRowsButTimes(data.nativeOf("filecache.db"));
  }

  ov::test::TempDir tree;
};

TEST_F(PVReadAheadPassTest, ReadingAheadWritesWhatListingInTurnWrites) {
  Side ahead;
  Side inTurn;
  open(ahead, tree, true);
  open(inTurn, tree, false);
  std::mt19937 random(20261215);
  auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
  const std::vector<std::string> folders = {"a", "a/b", "a/b/c", "d", "d/e", "f"};
  for (int i = 0; i < 30; ++i) {
    tree.writeFile(folders[static_cast<size_t>(i) % folders.size()] + "/f" + std::to_string(i),
                   std::string(static_cast<size_t>(5 + i), 'a'));
  }
  enum Change {
    NewFile,
    Edit,
    Remove,
    MoveFile,
    NewFolder,
    MoveFolder,
    RemoveFolder,
    Unreadable,
    StoredMeanwhile,
    Count
  };
  const char* labels[] = {"new file",      "edit",       "remove",
                          "move file",     "new folder", "move folder",
                          "remove folder", "unreadable", "stored rows changed meanwhile"};
  int made[Count] = {};
  Meanwhile meanwhile;
  for (int round = 0; round < 30; ++round) {
    pass(ahead, meanwhile);
    pass(inTurn, meanwhile);
    meanwhile = Meanwhile();
    ASSERT_EQ(rows(ahead.data), rows(inTurn.data)) << "after round " << round;
    for (auto* side : {&ahead, &inTurn}) {
      side->module->heal("a\\b\\");
      side->module->heal("d\\");
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree.native())) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    for (int n = 0; n < 3; ++n) {
      const Change change = static_cast<Change>(pick(Count));
      const std::string folder =
          folders[static_cast<size_t>(pick(static_cast<int>(folders.size())))];
      const std::string some =
          files.empty() ? std::string()
                        : files[static_cast<size_t>(pick(static_cast<int>(files.size())))];
      std::error_code ignored;
      const std::string tag = std::to_string(round) + "-" + std::to_string(n);
      switch (change) {
        case NewFile:
          tree.writeFile(folder + "/n" + tag, "new " + tag);
          break;
        case Edit:
          if (!some.empty() && fs::exists(some)) std::ofstream(some, std::ios::app) << tag;
          break;
        case Remove:
          if (!some.empty()) fs::remove(some, ignored);
          break;
        case MoveFile:
          if (!some.empty()) fs::rename(some, tree.nativeOf(folder + "/m" + tag), ignored);
          break;
        case NewFolder:
          tree.writeFile(folder + "/sub" + tag + "/g", "in a new folder");
          break;
        case MoveFolder: {
          // A folder made in an earlier round moves under another one.
          for (const auto& entry : fs::recursive_directory_iterator(tree.native())) {
            if (entry.is_directory() && entry.path().filename().string().rfind("sub", 0) == 0) {
              fs::rename(entry.path(), tree.nativeOf(folder + "/moved" + tag), ignored);
              break;
            }
          }
          break;
        }
        case RemoveFolder:
          // A folder made in an earlier round goes with what it holds.
          for (const auto& entry : fs::recursive_directory_iterator(tree.native())) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() &&
                (name.rfind("sub", 0) == 0 || name.rfind("moved", 0) == 0)) {
              fs::remove_all(entry.path(), ignored);
              break;
            }
          }
          break;
        case StoredMeanwhile:
          meanwhile.step = pick(8);
          meanwhile.folder = folder;
          for (char& c : meanwhile.folder) c = c == '/' ? '\\' : c;
          meanwhile.folder += "\\";
          meanwhile.otherConnection = pick(2) == 0;
          break;
        case Unreadable: {
          const char* unreadable = pick(2) ? "a\\b\\" : "d\\";
          for (auto* side : {&ahead, &inTurn}) side->module->failOn(unreadable);
          break;
        }
        case Count:
          break;
      }
      ++made[change];
    }
  }
  pass(ahead);
  pass(inTurn);
  EXPECT_EQ(rows(ahead.data), rows(inTurn.data));
  for (int change = 0; change < Count; ++change) EXPECT_GT(made[change], 0) << labels[change];
}

}  // namespace
