#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/core/src/engine/PVFullPasses.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/platform/OVDataProtection.h"
#include "webdav/PVException.h"

using nlohmann::json;
using pv::module::PVSyncParvel;

namespace pvtest {
namespace {

// The server module with the listing in one step only: the walk lists each folder at its
// turn, as it does without reading ahead.
class OneStepParvel : public PVSyncParvel {
 public:
  bool listsInTwoSteps() const override { return false; }
};

// The server pass of two accounts of one user against one test server, each with its own
// store: one reads the server ahead of its walk, the other lists each folder in turn.
class PVServerReadAheadPassTest : public ParvelServerFixture {
 protected:
  struct Side {
    ov::test::TempDir data;
    ov::test::TempDir syncFolder;
    ov::OVAutoPtr<pv::PVContextInstance> context;
    ov::OVAutoPtr<PVSyncParvel> module;
  };

  void SetUp() override {
    ov::platform::OVDataProtection::setKeyFile(keys.nativeOf("user.key"));
    ParvelServerFixture::SetUp();
  }
  void TearDown() override {
    close();
    ov::platform::OVDataProtection::setKeyFile("");
  }
  void close() {
    for (std::unique_ptr<Side>* side : {&aheadSide, &inTurnSide}) {
      if (*side && (*side)->module) (*side)->module->stop(true);
      side->reset();
    }
  }

  void open(Side& side, bool twoSteps) {
    side.context = ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((side.data.native() + "/").c_str())));
    side.module = ov::OVAutoPtr<PVSyncParvel>(twoSteps ? new PVSyncParvel() : new OneStepParvel());
    side.module->setContext(side.context);
    const PVSyncParvel::Settings section{
        {"server", server->url()},
        {"userName", "alice"},
        {"userPass", ov::crypto::encryptString("alice-password", ov::crypto::entropyPhrase())},
        {"uuid", "0123456789abcdef"},
        {"syncMode", 1},
        {"plainHttpConfirmed", server->url()}};
    ASSERT_TRUE(side.module->init(section, side.syncFolder.native()));
    ASSERT_TRUE(side.module->start());
  }

  // New stores for both sides, both modules signed in.
  void openBoth() {
    close();
    aheadSide = std::make_unique<Side>();
    inTurnSide = std::make_unique<Side>();
    open(*aheadSide, true);
    open(*inTurnSide, false);
    ASSERT_TRUE(aheadSide->module->listsInTwoSteps());
  }

  static void pass(Side& side) {
    const std::atomic<bool> stop{false};
    pv::PVFullPasses(side.context, stop)
        .RefreshModuleJournal(ov::OVAutoPtr<pv::PVISyncModule>(side.module));
  }

  static std::vector<std::string> rows(const Side& side) {
    return journalRowsButTimes(side.data.nativeOf("filecache.db"));
  }

  // Whether the store of `side` holds a row at `path`.
  static bool holds(const Side& side, const std::string& path) {
    const std::string quoted = "'" + path + "'";
    for (const std::string& row : rows(side)) {
      if (row.compare(0, quoted.size(), quoted) == 0) return true;
    }
    return false;
  }

  ov::test::TempDir keys;
  std::unique_ptr<Side> aheadSide;
  std::unique_ptr<Side> inTurnSide;
};

// Rounds of random changes on the server (files and folders made, removed and moved in
// the account's own tree and in a folder another account shares, folders shared and
// unshared): after every pass both stores hold the same rows.
TEST_F(PVServerReadAheadPassTest, ReadingAheadWritesWhatListingInTurnWrites) {
  std::vector<std::string> folders = {
      "/webdav/alice/A/",   "/webdav/alice/A/B/",  "/webdav/alice/A/B/C/",  "/webdav/alice/D/",
      "/webdav/alice/D/E/", "/webdav/bob/shared/", "/webdav/bob/shared/in/"};
  json nodes = json::array();
  for (size_t i = 0; i < 24; ++i) {
    nodes.push_back({{"path", folders[i % folders.size()] + "f" + std::to_string(i) + ".txt"},
                     {"content", std::string(5 + i, 'x')}});
  }
  seed(nodes);
  openBoth();
  Side& ahead = *aheadSide;
  Side& inTurn = *inTurnSide;
  std::mt19937 random(20261215);
  auto pick = [&](size_t count) {
    return static_cast<size_t>(
        std::uniform_int_distribution<int>(0, static_cast<int>(count) - 1)(random));
  };
  enum Change { NewFile, NewFolder, RemoveFile, RemoveFolder, MoveFile, ShareFolder, Count };
  int made[Count] = {};
  std::vector<std::string> files;
  for (const json& node : nodes) files.push_back(node["path"]);
  for (int round = 0; round < 12; ++round) {
    pass(ahead);
    pass(inTurn);
    ASSERT_EQ(rows(ahead), rows(inTurn)) << "after round " << round;
    for (int n = 0; n < 3; ++n) {
      const std::string tag = std::to_string(round) + "-" + std::to_string(n);
      const std::string folder = folders[pick(folders.size())];
      const Change change = static_cast<Change>(pick(Count));
      switch (change) {
        case NewFile:
          seed(json::array({{{"path", folder + "n" + tag + ".txt"}, {"content", tag}}}));
          files.push_back(folder + "n" + tag + ".txt");
          break;
        case NewFolder:
          seed(json::array({{{"path", folder + "sub" + tag + "/g.txt"}, {"content", tag}}}));
          folders.push_back(folder + "sub" + tag + "/");
          break;
        case RemoveFile:
          if (!files.empty())
            server->control("POST", "remove", {{"path", files[pick(files.size())]}});
          break;
        case RemoveFolder:
          // Never a folder of the first tree: the walk keeps some depth.
          if (folders.size() > 7) {
            const size_t at = 7 + pick(folders.size() - 7);
            server->control("POST", "remove", {{"path", folders[at]}});
            folders.erase(folders.begin() + static_cast<long>(at));
          }
          break;
        case MoveFile:
          if (!files.empty()) {
            const std::string from = files[pick(files.size())];
            server->control("POST", "remove", {{"path", from}});
            seed(json::array({{{"path", folder + "m" + tag + ".txt"}, {"content", from}}}));
            files.push_back(folder + "m" + tag + ".txt");
          }
          break;
        case ShareFolder:
          seed(json::array({{{"path", "/webdav/bob/share" + tag + "/s.txt"}, {"content", tag}}}));
          break;
        case Count:
          break;
      }
      ++made[change];
    }
  }
  pass(ahead);
  pass(inTurn);
  EXPECT_EQ(rows(ahead), rows(inTurn));
  EXPECT_TRUE(holds(ahead, "bob\\shared\\in\\f6.txt"));
  for (int change = 0; change < Count; ++change) EXPECT_GT(made[change], 0) << change;
}

// A folder whose listing fails at its turn is passed over with its subtree, its rows
// left as they were; the folders after it are listed. When the pass could not read the
// shared folders at its start, each folder reads them before its own listing, and that
// read failing skips the folder the same way.
TEST_F(PVServerReadAheadPassTest, AFolderThatCannotBeListedIsSkippedAndTheRestListed) {
  struct Case {
    const char* name;
    json fault;
    std::string skipped;
  };
  const std::vector<Case> cases{
      {"refused", {{"method", "PROPFIND"}, {"path", "/webdav/alice/B/"}, {"status", 403}}, "B"},
      {"no answer",
       {{"method", "PROPFIND"}, {"path", "/webdav/alice/B/"}, {"close", "before"}},
       "B"},
      {"not a listing",
       {{"method", "PROPFIND"}, {"path", "/webdav/alice/B/"}, {"status", 207}, {"body", "<x/>"}},
       "B"},
      // The pass's read and then the first folder's (A's) refused.
      {"shared folders refused",
       {{"method", "PROPFIND"}, {"path", "/webdav/"}, {"status", 500}, {"times", 2}},
       "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->control("POST", "sync/config", {{"filecollections", true}});
    seed(json::array({{{"path", "/webdav/alice/A/a.txt"}, {"content", "a"}},
                      {{"path", "/webdav/alice/B/b.txt"}, {"content", "b"}},
                      {{"path", "/webdav/alice/B/deep/d.txt"}, {"content", "d"}},
                      {{"path", "/webdav/alice/C/c.txt"}, {"content", "c"}},
                      {{"path", "/webdav/alice/C/deeper/e.txt"}, {"content", "e"}}}));
    openBoth();
    Side& ahead = *aheadSide;
    Side& inTurn = *inTurnSide;
    pass(ahead);
    pass(inTurn);
    ASSERT_TRUE(holds(ahead, "B\\b.txt"));
    // Changes everywhere, then a pass with the fault.
    seed(json::array({{{"path", "/webdav/alice/A/a2.txt"}, {"content", "a2"}},
                      {{"path", "/webdav/alice/B/b2.txt"}, {"content", "b2"}},
                      {{"path", "/webdav/alice/C/deeper/e2.txt"}, {"content", "e2"}}}));
    server->control("POST", "remove", {{"path", "/webdav/alice/B/deep/d.txt"}});
    for (Side* side : {&ahead, &inTurn}) {
      server->addFault(c.fault);
      pass(*side);
      server->clearFaults();
    }
    EXPECT_EQ(rows(ahead), rows(inTurn));
    EXPECT_TRUE(holds(ahead, "C\\deeper\\e2.txt"));
    // The skipped folder and its subtree as the pass before left them, the others listed.
    EXPECT_EQ(holds(ahead, "A\\a2.txt"), c.skipped != "A");
    EXPECT_EQ(holds(ahead, "B\\b2.txt"), c.skipped != "B");
    EXPECT_TRUE(holds(ahead, "A\\a.txt"));
    EXPECT_TRUE(holds(ahead, "B\\b.txt"));
    if (c.skipped == "B") {
      EXPECT_TRUE(holds(ahead, "B\\deep\\d.txt"));
    }
  }
}

// A full pass reads the shared folders (the accounts' roots, then the other account's
// folders) once, at its start, however many folders it lists, read ahead or in turn; a
// folder shared meanwhile is taken at the next pass, and what both sides write is the same.
TEST_F(PVServerReadAheadPassTest, ASharedFoldersReadIsOneAPass) {
  json nodes = json::array();
  for (int i = 0; i < 6; ++i) {
    const std::string folder = "/webdav/alice/F" + std::to_string(i) + "/";
    nodes.push_back({{"path", folder + "f.txt"}, {"content", "f"}});
    nodes.push_back({{"path", folder + "in/g.txt"}, {"content", "g"}});
  }
  nodes.push_back({{"path", "/webdav/bob/shared/in/s.txt"}, {"content", "s"}});
  seed(nodes);
  openBoth();
  auto reads = [this](const std::string& path) {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == "PROPFIND" && entry["path"] == path) ++count;
    }
    return count;
  };
  for (Side* side : {aheadSide.get(), inTurnSide.get()}) {
    SCOPED_TRACE(side == aheadSide.get() ? "ahead" : "in turn");
    for (int round = 0; round < 2; ++round) {
      server->clearLog();
      pass(*side);
      EXPECT_EQ(reads("/webdav/"), 1) << round;
      // Once as the shared folders' read, once as the walk's listing of bob's folder.
      EXPECT_EQ(reads("/webdav/bob/"), 2) << round;
      // Every folder listed all the same, the shared one under its owner's root.
      EXPECT_EQ(reads("/webdav/alice/F5/in/"), 1) << round;
      EXPECT_EQ(reads("/webdav/bob/shared/in/"), 1) << round;
    }
    EXPECT_TRUE(holds(*side, "bob\\shared\\in\\s.txt"));
  }
  seed(json::array({{{"path", "/webdav/bob/later/l.txt"}, {"content", "l"}}}));
  pass(*aheadSide);
  pass(*inTurnSide);
  EXPECT_TRUE(holds(*aheadSide, "bob\\later\\l.txt"));
  EXPECT_EQ(rows(*aheadSide), rows(*inTurnSide));
}

// Each folder read ahead and completed later lists as getDirectoryList lists it at the
// moment of completion: what changed on the client in between (an ignore rule) counts,
// and a failure of the read (a folder removed, refused, answered with no listing) is
// thrown at completion with the type getDirectoryList throws.
TEST_F(PVServerReadAheadPassTest, ReadThenCompletedListsAsGetDirectoryListAtCompletion) {
  seed(json::array({{{"path", "/webdav/alice/A/a.txt"}, {"content", "a"}},
                    {{"path", "/webdav/alice/A/In/i.txt"}, {"content", "i"}},
                    {{"path", "/webdav/alice/B/b.txt"}, {"content", "b"}},
                    {{"path", "/webdav/bob/shared/in/s.txt"}, {"content", "s"}}}));
  openBoth();
  Side& side = *aheadSide;
  pass(side);
  server->control("POST", "remove", {{"path", "/webdav/alice/B/"}});
  // The records' paths and server paths, or the name of what was thrown.
  auto described = [](const std::function<ov::OVAutoPtr<pv::PVIDirectoryList>()>& list) {
    std::vector<std::string> out;
    try {
      ov::OVAutoPtr<pv::PVIDirectoryList> listing = list();
      for (const auto& entry : listing->directories()) {
        out.push_back(entry.first + " " + entry.second.absolutePath + " " + entry.second.modified);
      }
      for (const auto& entry : listing->files()) {
        out.push_back(entry.first + " " + entry.second.absolutePath + " " +
                      entry.second.etag.packedHash());
      }
    } catch (const PVTimeoutException&) {
      out.push_back("time-out");
    } catch (const PVNotFoundException&) {
      out.push_back("not found");
    } catch (const PVException&) {
      out.push_back("refused");
    }
    return out;
  };
  struct Case {
    const char* name;
    const char* folder;
    std::function<void()> between;  // after the read, before the completion
    json fault;                     // on the read, and on getDirectoryList's request
    const char* thrown;             // what both throw, or "" for a listing
  };
  std::shared_ptr<pv::PVBlacklist> blacklist = side.context->getBlacklist();
  ASSERT_TRUE(blacklist);
  const std::vector<Case> cases{
      {"own folder", "A\\", nullptr, nullptr, ""},
      {"shared folder", "bob\\shared\\", nullptr, nullptr, ""},
      {"below a shared folder", "bob\\shared\\in\\", nullptr, nullptr, ""},
      {"ignored in between", "A\\In\\",
       [&] {
         // As a change of sync mode sets it: every folder of another owner is ignored.
         blacklist->setFilter([](const ov::fs::OVPath& path, const std::string& owner) {
           return path.isDirectory() && owner != "__self__";
         });
       },
       nullptr, ""},
      {"removed on the server", "B\\", nullptr, nullptr, "not found"},
      {"refused",
       "A\\",
       nullptr,
       {{"method", "PROPFIND"}, {"path", "/webdav/alice/A/"}, {"status", 403}, {"times", 1}},
       "refused"},
      {"no listing",
       "A\\",
       nullptr,
       {{"method", "PROPFIND"},
        {"path", "/webdav/alice/A/"},
        {"status", 207},
        {"body", "<x/>"},
        {"times", 1}},
       "time-out"},
      // The read of the shared folders fails on a folder of the server's root that holds
      // none (so that taking the answers throws nothing): the folder is listed at its
      // completion.
      {"shared folders not read",
       "A\\",
       nullptr,
       {{"method", "PROPFIND"}, {"path", "/webdav/users/"}, {"status", 500}, {"times", 1}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ov::fs::OVPath folder = pv::PVFile::relativePath(c.folder);
    if (!c.fault.is_null()) server->addFault(c.fault);
    ov::OVAutoPtr<pv::PVIDirectoryList> read = side.module->readDirectory(folder);
    if (c.between) c.between();
    const std::vector<std::string> completed =
        described([&] { return side.module->completeDirectoryList(read); });
    if (*c.thrown) {
      EXPECT_EQ(completed, std::vector<std::string>{c.thrown});
    } else if (c.between) {
      // The rule set after the read empties the listing all the same.
      EXPECT_EQ(completed, std::vector<std::string>{});
    } else {
      EXPECT_FALSE(completed.empty());
    }
    if (!c.fault.is_null()) server->addFault(c.fault);
    EXPECT_EQ(completed, described([&] {
                return side.module->getDirectoryList(folder, false, true,
                                                     pv::PVIDirectoryList::ListAll);
              }));
    server->clearFaults();
    blacklist->setFilter(nullptr);
  }
}

// A first pass into an empty store adds the rows without looking each one up; it writes
// what a pass writes that looks them up (here over a store that holds one unrelated row),
// for own folders, a shared folder, files of every size, names that differ in case only.
TEST_F(PVServerReadAheadPassTest, AFirstPassWritesWhatAPassThatLooksEachRowUpWrites) {
  seed(json::array({{{"path", "/webdav/alice/A/a.txt"}, {"content", "a"}},
                    {{"path", "/webdav/alice/A/A.txt"}, {"content", "capital"}},
                    {{"path", "/webdav/alice/A/empty.txt"}, {"content", ""}},
                    {{"path", "/webdav/alice/A/In/deep/d.txt"}, {"content", "d"}},
                    {{"path", "/webdav/alice/B/"}},
                    {{"path", "/webdav/alice/b/b.txt"}, {"content", "b"}},
                    {{"path", "/webdav/bob/shared/in/s.txt"}, {"content", "s"}}}));
  openBoth();
  Side& empty = *aheadSide;
  Side& holding = *inTurnSide;
  holding.context->files().add(record("Zed\\"));
  for (Side* side : {&empty, &holding}) pass(*side);
  std::vector<std::string> held;
  for (const std::string& row : rows(holding)) {
    if (row.compare(0, 5, "'Zed\\") != 0) held.push_back(row);
  }
  EXPECT_EQ(rows(empty), held);
  EXPECT_TRUE(holds(empty, "A\\In\\deep\\d.txt"));
  EXPECT_TRUE(holds(empty, "bob\\shared\\in\\s.txt"));
  // The second pass over the rows the first added changes nothing.
  const std::vector<std::string> first = rows(empty);
  pass(empty);
  EXPECT_EQ(rows(empty), first);
}

}  // namespace
}  // namespace pvtest
