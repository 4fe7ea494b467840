#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PVScenarioHarness.h"
#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"
#include "runtime/fs/OVFileLock.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVWait.h"

namespace {

using pv::PVFile;
namespace cf = ov::platform::cloudfiles;

class PVDiffPoolScenarioTest : public pvtest::ScenarioFixture {
 public:
  // A server with Docs\a.txt, synchronised.
  void convergeOnDocs() {
    server->addDirectory("Docs\\");
    server->addFile("Docs\\a.txt", "alpha", "ea:1");
    withoutPlaceholders();
    startPool();
    ASSERT_TRUE(waitConverged());
    newOutput();
    newInput();
  }
  int state(const std::string& display, bool localSide) {
    PVFile found = row(display);
    if (found.path.empty()) return -1;
    return static_cast<int>(localSide ? found.localState : found.remoteState);
  }
};

TEST(PVDiffPoolProgressTest, RemainingSecondsAreAmountBySpeedPlusQueuedCommands) {
  constexpr int64_t longest = std::numeric_limits<int64_t>::max();
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double kib;
    double speed;
    uint64_t queued;
    int64_t expected;
  };
  const Case cases[] = {
      {"300 KiB at 100 KiB/s, two commands", 300, 100, 2, 5},
      {"fractions are cut", 299.9, 100, 0, 2},
      {"no speed counts the commands", 5000, 0, 3, 3},
      {"negative speed counts the commands", 5000, -1, 3, 3},
      {"unknown speed counts the commands", 5000, nan, 3, 3},
      {"negative amount counts the commands", -5000, 10, 3, 3},
      {"a speed near zero saturates", 1e12, 1e-300, 1, longest},
      {"an infinite amount saturates", infinity, 10, 0, longest},
      {"just below 2^63", 9223372036854774784.0, 1, 0, 9223372036854774784},
      {"the commands push it past the limit", 9223372036854774784.0, 1, 2000, longest},
      {"an absurd command count saturates", 0, 0, ~uint64_t{0}, longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pv::PVDiffPool::estimateRemainingSeconds(c.kib, c.speed, c.queued), c.expected);
  }
}

TEST_F(PVDiffPoolScenarioTest, InitialSyncCreatesTheFolderThenTheFile) {
  server->addDirectory("Docs\\");
  server->addFile("Docs\\a.txt", "alpha", "ea:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());

  EXPECT_EQ(newInput(), (Commands{"CreateDir Docs\\", "CreateFile Docs\\a.txt"}));
  EXPECT_EQ(newOutput(), Commands{});
  EXPECT_EQ(root.readFile("Docs/a.txt"), "alpha");
  EXPECT_EQ(state("Docs\\a.txt", true), 1);
  EXPECT_EQ(state("Docs\\a.txt", false), 2);
  EXPECT_EQ(row("Docs\\a.txt").localUid, uidOf("Docs/a.txt"));
  // One batch: started at the thread's start, finished at the second idle cycle.
  EXPECT_EQ(listener->events("started").size(), 1u);
  EXPECT_EQ(listener->events("finished").size(), 1u);
  EXPECT_GT(listener->progressChanges(), 0);
  EXPECT_FALSE(root.exists(".parvel"));
  EXPECT_FALSE(root.exists(".parvel.cache"));
}

// A first full pass that fails (here its first listings; in the program a database busy
// with another connection) is run again at a later idle cycle, as often as it fails: the
// first sync still brings the server's tree, rather than only what later changes mark.
TEST_F(PVDiffPoolScenarioTest, AFailedInitialSyncIsRunAgainUntilItSucceeds) {
  server->addDirectory("Docs\\");
  server->addFile("Docs\\a.txt", "alpha", "ea:1");
  withoutPlaceholders();
  // shared with the engine's thread, which may list again after the test's end
  auto listings = std::make_shared<std::atomic<int>>(0);
  server->beforeListing = [listings](const std::string&) {
    if ((*listings)++ < 3) throw ov::OVException("database is locked", 5);
  };
  startPool();
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return root.exists("Docs/a.txt"); }, std::chrono::seconds(60)));
  ASSERT_TRUE(waitConverged());
  EXPECT_GE(listings->load(), 4);
  EXPECT_EQ(root.readFile("Docs/a.txt"), "alpha");
  EXPECT_EQ(state("Docs\\a.txt", true), 1);
  EXPECT_EQ(state("Docs\\a.txt", false), 2);
  EXPECT_EQ(newOutput(), Commands{});
}

// A failure inside a first sync's server pass, after folders were listed and their rows
// added, ends the pass with those rows stored, not with their transaction left open: the
// next run of the pass begins its own and the sync goes through.
TEST_F(PVDiffPoolScenarioTest, AFirstSyncEndedHalfWayStoresWhatItListedAndGoesOnLater) {
  server->addDirectory("Docs\\");
  server->addFile("Docs\\a.txt", "alpha", "ea:1");
  server->addDirectory("Docs\\Deep\\");
  server->addFile("Docs\\Deep\\b.txt", "beta", "eb:1");
  server->addFile("top.txt", "top", "et:1");
  withoutPlaceholders();
  auto failed = std::make_shared<std::atomic<int>>(0);
  server->beforeListing = [failed](const std::string& path) {
    if (path.find("Deep") != std::string::npos && (*failed)++ == 0) {
      throw ov::OVException("database is locked", 5);
    }
  };
  startPool();
  ASSERT_TRUE(ov::test::waitUntil([&] { return root.exists("Docs/Deep/b.txt"); },
                                  std::chrono::seconds(60)));
  ASSERT_TRUE(waitConverged());
  EXPECT_GE(failed->load(), 2);
  EXPECT_EQ(root.readFile("Docs/a.txt"), "alpha");
  EXPECT_EQ(root.readFile("top.txt"), "top");
  for (const char* path : {"Docs\\a.txt", "Docs\\Deep\\b.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(state(path, true), 1);
    EXPECT_EQ(state(path, false), 2);
  }
}

TEST_F(PVDiffPoolScenarioTest, InitialSyncWithPlaceholdersOnlyCreatesThePlaceholder) {
  usePlaceholders();
  server->addDirectory("Docs\\");
  server->addFile("Docs\\a.txt", "alpha", "ea:1");
  startPool();
  ASSERT_TRUE(waitConverged());

  // The folder is made by the placeholder pass at start; the file is one placeholder.
  EXPECT_EQ(newInput(), (Commands{"CreateFile Docs\\a.txt"}));
  EXPECT_EQ(newOutput(), Commands{});
  cf::OVCfPlaceholderInfo info;
  ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(root.nativeOf("Docs/a.txt"), info));
  EXPECT_TRUE(info.partial);  // the content stays on the server until opened
  EXPECT_EQ(column("Docs\\", "isPlaceholder"), "1");
}

// A folder synced whole, then switched to on demand with a file edited while the
// program was stopped: the start makes both files placeholders; the unchanged one is in
// sync once the local pass finds it the server's, the edit once its upload is done (the
// placeholder pass itself marks neither: an edit marked in sync could be freed up).
TEST_F(PVDiffPoolScenarioTest, SwitchedToOnDemandAnEditIsInSyncOnlyOnceItIsUp) {
  server->addDirectory("Docs\\");
  server->addFile("Docs\\a.txt", "alpha", "ea:1");
  server->addFile("Docs\\b.txt", "beta", "eb:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  pool->stop(true);
  root.writeFile("Docs/b.txt", "beta, edited while stopped");
  ov::fs::OVPlaceholder::instance().setAccess(true);
  usePlaceholders();
  newInput();
  newOutput();
  startPool();
  ASSERT_TRUE(waitConverged());

  EXPECT_EQ(newOutput(), Commands{"CreateFile Docs\\b.txt"});
  EXPECT_EQ(serverContent("Docs\\b.txt"), "beta, edited while stopped");
  for (const char* file : {"Docs/a.txt", "Docs/b.txt"}) {
    SCOPED_TRACE(file);
    cf::OVCfPlaceholderInfo info;
    ASSERT_TRUE(cf::OVCloudFilter::getPlaceholderInfo(root.nativeOf(file), info));
    EXPECT_TRUE(info.inSync);
    EXPECT_FALSE(info.partial);
  }
  EXPECT_EQ(root.readFile("Docs/a.txt"), "alpha");
  EXPECT_EQ(root.readFile("Docs/b.txt"), "beta, edited while stopped");
}

TEST_F(PVDiffPoolScenarioTest, ARestartOnAConvergedTreeQueuesNothing) {
  convergeOnDocs();
  root.writeFile(".parvel", "{\"user\":\"alice\"}");
  root.writeFile(".parvel.cache/blob", "cache");
  pool->stop(true);
  startPool();
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newInput(), Commands{});
  EXPECT_EQ(newOutput(), Commands{});
  // The marker and the cache are never touched, moved or uploaded.
  EXPECT_EQ(root.readFile(".parvel"), "{\"user\":\"alice\"}");
  EXPECT_EQ(root.readFile(".parvel.cache/blob"), "cache");
  EXPECT_TRUE(row(".parvel").path.empty());
  EXPECT_TRUE(row(".parvel.cache\\").path.empty());
  EXPECT_EQ(serverContent("My\\.parvel"), "<absent>");
  EXPECT_EQ(serverContent(".parvel.cache\\blob"), "<absent>");
}

// Local changes in a synchronised folder, each found through the folder's change mark.
struct LocalCase {
  const char* name;
  std::function<void(ov::test::TempDir&)> change;
  std::vector<std::string> output;
  std::function<void(PVDiffPoolScenarioTest&)> check;
};

void PrintTo(const LocalCase& c, std::ostream* out) { *out << c.name; }

class PVLocalChangeScenarioTest : public PVDiffPoolScenarioTest,
                                  public ::testing::WithParamInterface<LocalCase> {};

TEST_P(PVLocalChangeScenarioTest, GoesToTheServer) {
  const LocalCase& c = GetParam();
  convergeOnDocs();
  c.change(root);
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), c.output);
  EXPECT_EQ(newInput(), Commands{});
  c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PVLocalChangeScenarioTest,
    ::testing::Values(
        LocalCase{"NewFile",
                  [](ov::test::TempDir& r) { r.writeFile("Docs/n.txt", "new"); },
                  {"CreateFile Docs\\n.txt"},
                  [](PVDiffPoolScenarioTest& t) {
                    EXPECT_EQ(t.serverContent("Docs\\n.txt"), "new");
                    EXPECT_EQ(t.state("Docs\\n.txt", true), 1);
                    EXPECT_EQ(t.state("Docs\\n.txt", false), 2);
                  }},
        // An empty file goes up once it stayed empty through a pass.
        LocalCase{"NewEmptyFile",
                  [](ov::test::TempDir& r) { r.writeFile("Docs/e.txt", ""); },
                  {"CreateFile Docs\\e.txt"},
                  [](PVDiffPoolScenarioTest& t) {
                    EXPECT_EQ(t.serverContent("Docs\\e.txt"), "");
                    EXPECT_EQ(t.state("Docs\\e.txt", true), 1);
                    EXPECT_EQ(t.state("Docs\\e.txt", false), 2);
                  }},
        // An edit goes up as a create of the file, not as an update.
        LocalCase{"Edit",
                  [](ov::test::TempDir& r) { r.writeFile("Docs/a.txt", "alpha, edited"); },
                  {"CreateFile Docs\\a.txt"},
                  [](PVDiffPoolScenarioTest& t) {
                    EXPECT_EQ(t.serverContent("Docs\\a.txt"), "alpha, edited");
                    EXPECT_EQ(t.state("Docs\\a.txt", true), 1);
                  }},
        LocalCase{"Delete",
                  [](ov::test::TempDir& r) { std::filesystem::remove(r.nativeOf("Docs/a.txt")); },
                  {"DeleteFile Docs\\a.txt"},
                  [](PVDiffPoolScenarioTest& t) {
                    EXPECT_EQ(t.serverContent("Docs\\a.txt"), "<absent>");
                    EXPECT_EQ(t.state("Docs\\a.txt", true), -1);
                  }},
        // A rename is a move only: no delete, no upload.
        LocalCase{"Rename",
                  [](ov::test::TempDir& r) {
                    std::filesystem::rename(r.nativeOf("Docs/a.txt"), r.nativeOf("Docs/b.txt"));
                  },
                  {"MoveFile Docs\\a.txt"},
                  [](PVDiffPoolScenarioTest& t) {
                    EXPECT_EQ(t.serverContent("Docs\\a.txt"), "<absent>");
                    EXPECT_EQ(t.serverContent("Docs\\b.txt"), "alpha");
                    EXPECT_EQ(t.state("Docs\\b.txt", true), 1);
                    EXPECT_EQ(t.state("Docs\\a.txt", true), -1);
                  }}),
    [](const ::testing::TestParamInfo<LocalCase>& info) { return std::string(info.param.name); });

TEST_F(PVDiffPoolScenarioTest, NewFileInANewSubfolderCreatesTheFolderFirst) {
  convergeOnDocs();
  root.writeFile("Docs/Sub/s.txt", "sub");
  markLocal("Docs\\");
  markLocal("Docs\\Sub\\");
  ASSERT_TRUE(waitConverged());
  Commands sent = newOutput();
  ASSERT_EQ(sent.size(), 2u);
  const std::string id =
      pv::PVDiffDirectoryLocalToDatabase::newDirectoryId("Docs\\Sub" + uidOf("Docs/Sub")) + "\\";
  EXPECT_EQ(sent[0], "CreateDir Docs\\" + id);
  EXPECT_EQ(sent[1], "CreateFile Docs\\" + id + "s.txt");
  EXPECT_EQ(serverContent("Docs\\Sub\\s.txt"), "sub");
  EXPECT_EQ(state("Docs\\Sub\\s.txt", false), 2);
}

// Between two cycles the pool waits no longer than the work left lets it: a change mark
// is looked at once the queues are idle, and a pass whose commands bring work for the
// next one (a folder made on the server, whose file can go up only then) is followed by
// that pass as soon as they have run, not a cycle period later.
TEST_F(PVDiffPoolScenarioTest, ThePassAfterCommandsThatBroughtWorkComesAtOnce) {
  convergeOnDocs();
  startPool(std::chrono::minutes(10));
  ASSERT_TRUE(waitCycles(1));
  root.writeFile("Docs/Sub/s.txt", "sub");
  markLocal("Docs\\");
  markLocal("Docs\\Sub\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return serverContent("Docs\\Sub\\s.txt") == "sub"; },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(state("Docs\\Sub\\s.txt", false), 2);
}

// A change heard while a pass runs, after the pass read the marks (here while it lists
// the folder on the server, after its disk listing), is looked at by the next pass at
// once, not a cycle period later.
TEST_F(PVDiffPoolScenarioTest, AChangeHeardDuringAPassIsLookedAtByTheNextAtOnce) {
  convergeOnDocs();
  startPool(std::chrono::minutes(10));
  ASSERT_TRUE(waitCycles(1));
  auto written = std::make_shared<std::atomic<bool>>(false);
  server->beforeListing = [written, ctx = context,
                           late = root.nativeOf("Docs/late.txt")](const std::string& path) {
    if (path != "Docs\\" || written->exchange(true)) return;
    std::ofstream(late) << "late";
    // as the directory watcher marks a change
    ctx->activity().noteDiskChange();
    ctx->files().updateMemdb(pv::PVSafePath::relative("Docs\\"), std::string());
    ctx->activity().noteChangeHeard();
  };
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return serverContent("Docs\\late.txt") == "late"; },
                                  std::chrono::seconds(60)));
  server->beforeListing = nullptr;
  EXPECT_EQ(state("Docs\\late.txt", false), 2);
}

// Passes that fail (the state database on a full disk) leave their marks for a later pass,
// and the worker does not rest on them: once the failure is gone the change goes up at
// the next cycle, not when the rest period is over.
TEST_F(PVDiffPoolScenarioTest, FailingPassesAreTriedAgainByTheCycleNotAfterARest) {
  convergeOnDocs();
  local->watching = true;  // a module that reports changes: the worker may rest
  startPool(std::chrono::milliseconds(200));
  ASSERT_TRUE(waitCycles(1));
  failingProbes = 6;
  root.writeFile("Docs/late.txt", "late");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return serverContent("Docs\\late.txt") == "late"; },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(failingProbes.load(), 0);
  EXPECT_EQ(state("Docs\\late.txt", false), 2);
}

// While files keep landing in the sync folder (a folder being copied in), a pass waits
// for the disk to be quiet a moment and then lists the folder once; but a file written
// over and over without pause still goes up while it is being written, not only once
// the writing stops.
TEST_F(PVDiffPoolScenarioTest, APassWaitsForTheDiskToBeQuietButNotForEver) {
  convergeOnDocs();
  startPool();
  ASSERT_TRUE(waitCycles(1));
  const std::size_t from = cycleCount();
  // 5 s of writes 50 ms apart, the watcher's notice with each
  const auto writingEnds = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool wentUpWhileWritten = false;
  for (int i = 0; std::chrono::steady_clock::now() < writingEnds; ++i) {
    root.writeFile("Docs/log.txt", "line " + std::to_string(i));
    context->activity().noteDiskChange();
    markLocal("Docs\\");
    wentUpWhileWritten = wentUpWhileWritten || serverContent("Docs\\log.txt") != "<absent>";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(wentUpWhileWritten);
  const auto held = cyclesSince(from);
  EXPECT_TRUE(std::any_of(held.begin(), held.end(),
                          [](const pv::PVDiffPool::Cycle& cycle) { return cycle.heldForDisk; }));
  // once the writing stopped, its last version goes up
  const std::string last = root.readFile("Docs/log.txt");
  ASSERT_TRUE(ov::test::waitUntil([&] { return serverContent("Docs\\log.txt") == last; },
                                  std::chrono::seconds(30)));
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(state("Docs\\log.txt", false), 2);
}

// What the watcher hears of the engine's own work (a download put in place, a
// placeholder made) holds no pass: a first sync making its files would wait for itself.
TEST_F(PVDiffPoolScenarioTest, TheEnginesOwnWorkOnTheDiskHoldsNoPass) {
  convergeOnDocs();
  startPool();
  ASSERT_TRUE(waitCycles(1));
  server->addFile("Docs\\fetched.txt", "from the server", "ef:1");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return root.exists("Docs/fetched.txt"); },
                                  std::chrono::seconds(20)));
  // the watcher's notice of the download, a moment later, and a mark
  ASSERT_TRUE(waitCycles(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  context->activity().noteDiskChange();
  const std::size_t from = cycleCount();
  markLocal("Docs\\");
  ASSERT_TRUE(waitCycles(3));
  const auto after = cyclesSince(from);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                           [](const pv::PVDiffPool::Cycle& cycle) { return cycle.heldForDisk; }));
}

// Programs that make a tree in one go (a clone, an archive unpacked, mkdir -p): the
// marks come as the directory watcher sends them (a new folder marks its parent and
// itself, a new file its folder), while the pool runs, in the order the program wrote.
// Folders new here are not on the server until their creation has run; every file
// reaches the server without a restart, whatever the order of the marks.
TEST_F(PVDiffPoolScenarioTest, FilesInFoldersMadeInABurstAllReachTheServer) {
  struct Case {
    const char* name;
    bool deepestFirst;  // files written from the deepest folder up
    bool interleaved;   // a pass runs between the levels
  };
  const Case cases[] = {{"top down", false, false},
                        {"deepest first", true, false},
                        {"top down, passes between", false, true},
                        {"deepest first, passes between", true, true}};
  convergeOnDocs();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string top = "Docs/t" + std::to_string(round++);
    // mkdir -p top/b/c/d, and two siblings at the second level
    const std::vector<std::string> folders = {top,        top + "/b", top + "/b/c", top + "/b/c/d",
                                              top + "/e", top + "/f"};
    auto backslashed = [](std::string path) {
      std::replace(path.begin(), path.end(), '/', '\\');
      return path;
    };
    auto parentOf = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
    for (const std::string& folder : folders) {
      std::filesystem::create_directories(root.nativeOf(folder));
      markLocal(backslashed(parentOf(folder)) + "\\");
      markLocal(backslashed(folder) + "\\");
    }
    std::vector<std::string> order = folders;
    if (c.deepestFirst) std::reverse(order.begin(), order.end());
    std::vector<std::string> files;
    for (const std::string& folder : order) {
      for (int i = 0; i < 3; ++i) {
        const std::string file = folder + "/f" + std::to_string(i) + ".txt";
        root.writeFile(file, "content of " + file);
        markLocal(backslashed(folder) + "\\");
        files.push_back(file);
      }
      if (c.interleaved) {
        ASSERT_TRUE(waitCycles(2));
      }
    }
    ASSERT_TRUE(waitConverged());
    for (const std::string& file : files) {
      EXPECT_EQ(serverContent(backslashed(file)), "content of " + file) << file;
      EXPECT_EQ(state(backslashed(file), false), 2) << file;
    }
  }
}

// Server changes, found through the folder's change mark (as a notification marks it).
struct ServerCase {
  const char* name;
  std::function<void(pvtest::FakeServerModule&)> change;
  std::vector<std::string> input;
  const char* file;
  const char* content;  // null: gone
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class PVServerChangeScenarioTest : public PVDiffPoolScenarioTest,
                                   public ::testing::WithParamInterface<ServerCase> {};

TEST_P(PVServerChangeScenarioTest, ComesToTheDisk) {
  const ServerCase& c = GetParam();
  convergeOnDocs();
  c.change(*server);
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newInput(), c.input);
  EXPECT_EQ(newOutput(), Commands{});
  if (c.content) {
    EXPECT_EQ(root.readFile(c.file), c.content);
  } else {
    EXPECT_FALSE(root.exists(c.file));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PVServerChangeScenarioTest,
    ::testing::Values(ServerCase{"EtagChange",
                                 [](pvtest::FakeServerModule& s) {
                                   s.addFile("Docs\\a.txt", "alpha two", "ea:2");
                                 },
                                 {"UpdateFile Docs\\a.txt"},
                                 "Docs/a.txt",
                                 "alpha two"},
                      ServerCase{"AddedFile",
                                 [](pvtest::FakeServerModule& s) {
                                   s.addFile("Docs\\b.txt", "bee", "eb:1");
                                 },
                                 {"CreateFile Docs\\b.txt"},
                                 "Docs/b.txt",
                                 "bee"},
                      ServerCase{"DeletedFile",
                                 [](pvtest::FakeServerModule& s) { s.remove("Docs\\a.txt"); },
                                 {"DeleteFile Docs\\a.txt"},
                                 "Docs/a.txt",
                                 nullptr}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// Both sides edited: the local file is kept as a local copy, the server version is
// fetched under the old name, and the copy goes up as a new file in the next pass.
TEST_F(PVDiffPoolScenarioTest, BothEditedKeepsALocalCopyAndFetchesTheServerVersion) {
  convergeOnDocs();
  root.writeFile("Docs/a.txt", "mine");
  server->addFile("Docs\\a.txt", "theirs", "ea:2");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());

  EXPECT_EQ(root.readFile("Docs/a.txt"), "theirs");
  EXPECT_EQ(root.readFile("Docs/a (Local Copy).txt"), "mine");
  // The row reaches the command generation as local 0, server 3: a create.
  EXPECT_EQ(newInput(), (Commands{"CreateFile Docs\\a.txt"}));
  EXPECT_EQ(newOutput(), (Commands{"CreateFile Docs\\a (Local Copy).txt"}));
  EXPECT_EQ(serverContent("Docs\\a (Local Copy).txt"), "mine");
  EXPECT_EQ(serverContent("Docs\\a.txt"), "theirs");
  EXPECT_EQ(listener->events("notify 2 1 collision autosolved.").size(), 1u);
  EXPECT_EQ(state("Docs\\a.txt", true), 1);
  EXPECT_EQ(state("Docs\\a (Local Copy).txt", true), 1);
}

TEST_F(PVDiffPoolScenarioTest, ALocalCopyNameThatIsTakenGetsANumber) {
  server->addFile("Docs\\a (Local Copy).txt", "older copy", "ec:1");
  convergeOnDocs();
  root.writeFile("Docs/a.txt", "mine");
  server->addFile("Docs\\a.txt", "theirs", "ea:2");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(root.readFile("Docs/a (Local Copy).txt"), "older copy");
  EXPECT_EQ(root.readFile("Docs/a (Local Copy) (1).txt"), "mine");
  EXPECT_EQ(serverContent("Docs\\a (Local Copy) (1).txt"), "mine");
}

// The local copy's name for names of every shape: a hidden dot-file keeps its leading
// dot, a name at the file-name limit gives up part of its stem. Each collision is
// settled in one pass.
TEST_F(PVDiffPoolScenarioTest, LocalCopyNamesFitEveryFileName) {
  struct Case {
    std::string name;
    std::string copy;
  };
  const Case cases[] = {
      {"notes", "notes (Local Copy)"},
      {".env", ".env (Local Copy)"},
      {std::string(251, 'x') + ".txt", std::string(238, 'x') + " (Local Copy).txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    server->addDirectory("Docs\\");
    server->addFile("Docs\\" + c.name, "alpha", "ea:1");
    withoutPlaceholders();
    startPool();
    ASSERT_TRUE(waitConverged());
    listener->clear();
    root.writeFile("Docs/" + c.name, "mine");
    server->addFile("Docs\\" + c.name, "theirs", "ea:2");
    markLocal("Docs\\");
    ASSERT_TRUE(waitConverged());
    EXPECT_EQ(root.readFile("Docs/" + c.name), "theirs");
    EXPECT_EQ(root.readFile("Docs/" + c.copy), "mine");
    EXPECT_EQ(serverContent("Docs\\" + c.copy), "mine");
    EXPECT_EQ(listener->events("notify 2 1 collision autosolved.").size(), 1u);
    pool.reset();
    server->remove("Docs\\" + c.name);
    server->remove("Docs\\" + c.copy);
  }
}

// Two long names whose shortened copies come out alike in one pass: the second copy
// takes the next number instead of replacing the first.
TEST_F(PVDiffPoolScenarioTest, LocalCopiesOfOnePassNeverReplaceEachOther) {
  const std::string stem(251, 'x');
  const std::string first = stem + ".txt";
  const std::string second = stem.substr(0, 250) + "y.txt";
  server->addDirectory("Docs\\");
  server->addFile("Docs\\" + first, "one", "e1:1");
  server->addFile("Docs\\" + second, "two", "e2:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  root.writeFile("Docs/" + first, "my one");
  root.writeFile("Docs/" + second, "my two");
  server->addFile("Docs\\" + first, "their one", "e1:2");
  server->addFile("Docs\\" + second, "their two", "e2:2");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  const std::string copy = std::string(238, 'x') + " (Local Copy).txt";
  const std::string numbered = std::string(234, 'x') + " (Local Copy) (1).txt";
  EXPECT_EQ(root.readFile("Docs/" + first), "their one");
  EXPECT_EQ(root.readFile("Docs/" + second), "their two");
  std::set<std::string> copies{root.readFile("Docs/" + copy), root.readFile("Docs/" + numbered)};
  EXPECT_EQ(copies, (std::set<std::string>{"my one", "my two"}));
}

// A copy name the server has a file under, arriving in the same pass (another client's
// copy, say), is taken too: that file is fetched under its name, and the local copy
// takes the next number instead of being overwritten by it.
TEST_F(PVDiffPoolScenarioTest, ALocalCopyNameOnTheServerIsTakenToo) {
  convergeOnDocs();
  root.writeFile("Docs/a.txt", "mine");
  server->addFile("Docs\\a.txt", "theirs", "ea:2");
  server->addFile("Docs\\a (Local Copy).txt", "another copy", "ec:1");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(root.readFile("Docs/a.txt"), "theirs");
  EXPECT_EQ(root.readFile("Docs/a (Local Copy).txt"), "another copy");
  EXPECT_EQ(root.readFile("Docs/a (Local Copy) (1).txt"), "mine");
  EXPECT_EQ(serverContent("Docs\\a (Local Copy) (1).txt"), "mine");
  EXPECT_EQ(serverContent("Docs\\a (Local Copy).txt"), "another copy");
}

// While the local file cannot be renamed to its copy, the server version is not fetched
// over it: nothing is queued for it, and it is settled once the rename works.
TEST_F(PVDiffPoolScenarioTest, AFailedLocalCopyRenameQueuesNothingAndIsRetried) {
  convergeOnDocs();
  root.writeFile("Docs/a.txt", "mine!!");  // the size of the server's: bytes compared
  server->addFile("Docs\\a.txt", "theirs", "ea:2");
  server->downloads = 0;
  {
    ov::fs::OVFileLock lock = ov::fs::OVFile(root.text("Docs/a.txt")).getLock();
    ASSERT_TRUE(lock.lock());
    markLocal("Docs\\");
    ASSERT_TRUE(waitCycles(6));
    EXPECT_EQ(newInput(), Commands{});
    EXPECT_EQ(root.readFile("Docs/a.txt"), "mine!!");
    // found different once, not fetched again in every pass
    EXPECT_EQ(server->downloads.load(), 1);
    EXPECT_FALSE(root.exists("Docs/a (Local Copy).txt"));
    EXPECT_EQ(state("Docs\\a.txt", true), 3);
    EXPECT_EQ(state("Docs\\a.txt", false), 3);
    // Nothing was settled, so nothing is reported as solved.
    EXPECT_EQ(listener->events("notify 2 1 collision autosolved.").size(), 0u);
  }
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(root.readFile("Docs/a.txt"), "theirs");
  EXPECT_EQ(root.readFile("Docs/a (Local Copy).txt"), "mine!!");
  EXPECT_EQ(listener->events("notify 2 1 collision autosolved.").size(), 1u);
}

TEST_F(PVDiffPoolScenarioTest, LocalDeleteAndServerEditRestoresTheFile) {
  convergeOnDocs();
  std::filesystem::remove(root.nativeOf("Docs/a.txt"));
  server->addFile("Docs\\a.txt", "theirs", "ea:2");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newInput(), (Commands{"CreateFile Docs\\a.txt"}));
  EXPECT_EQ(newOutput(), Commands{});
  EXPECT_EQ(root.readFile("Docs/a.txt"), "theirs");
  EXPECT_EQ(serverContent("Docs\\a.txt"), "theirs");
}

TEST_F(PVDiffPoolScenarioTest, LocalEditAndServerDeleteUploadsTheFile) {
  convergeOnDocs();
  root.writeFile("Docs/a.txt", "mine");
  server->remove("Docs\\a.txt");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"UpdateFile Docs\\a.txt"}));
  EXPECT_EQ(newInput(), Commands{});
  EXPECT_EQ(serverContent("Docs\\a.txt"), "mine");
}

// A folder deleted on the server while the local side changed something in it is not
// deleted locally (the changes would be lost with it): it goes back to the server with
// the changes, while the untouched files in it follow the server's deletion.
TEST_F(PVDiffPoolScenarioTest, AFolderDeletedOnTheServerKeepsTheLocalChangesInIt) {
  struct Case {
    const char* name;
    const char* file;
    Commands output;
  };
  const Case cases[] = {
      {"edited file", "Docs/a.txt", {"CreateDir Docs\\", "UpdateFile Docs\\a.txt"}},
      {"new file", "Docs/new.txt", {"CreateDir Docs\\", "CreateFile Docs\\new.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->addDirectory("Docs\\");
    server->addFile("Docs\\a.txt", "alpha", "ea:1");
    server->addFile("Docs\\b.txt", "bee", "eb:1");
    withoutPlaceholders();
    startPool();
    ASSERT_TRUE(waitConverged());
    newOutput();
    newInput();
    root.writeFile(c.file, "my precious edit");
    server->remove("Docs\\a.txt");
    server->remove("Docs\\b.txt");
    server->remove("Docs\\");
    ov::test::LogCapture log;
    markLocal("Docs\\");
    markLocal("");
    ASSERT_TRUE(waitConverged());
    // The log shows the folder with "/" after its name, as every path it shows.
    EXPECT_EQ(log.count("Folder Docs/ deleted on the server holds local changes: kept"), 1u)
        << log.contents();
    EXPECT_EQ(log.contents().find("Docs\\"), std::string::npos) << log.contents();
    EXPECT_EQ(root.readFile(c.file), "my precious edit");
    EXPECT_EQ(serverContent(std::string(c.file).replace(4, 1, "\\")), "my precious edit");
    EXPECT_NE(serverContent("Docs\\"), "<absent>");
    EXPECT_EQ(newOutput(), c.output);
    EXPECT_FALSE(root.exists("Docs/b.txt"));  // untouched here: deleted as on the server
    pool.reset();
    server->remove("Docs\\a.txt");
    server->remove("Docs\\new.txt");
    server->remove("Docs\\");
    std::filesystem::remove_all(root.nativeOf("Docs"));
    startPool();
    ASSERT_TRUE(waitConverged());
    pool.reset();
    resetSeen();
    newOutput();
    newInput();
  }
}

// The same when the local change was found in an earlier pass and its upload failed:
// whichever pass saw it, it keeps the folder, which is made on the server again. The
// server's deletion may be seen through the parent's mark, only through a mark of the
// folder itself (its own listing then finds it gone), also when its parent went too, or
// through no mark at all: the failing upload's retry lists its folder again.
TEST_F(PVDiffPoolScenarioTest, AFolderDeletedOnTheServerKeepsChangesFoundInEarlierPasses) {
  struct Case {
    const char* name;
    const char* folder;  // made, then deleted on the server
    const char* file;
    const char* mark;    // the folder marked after the deletion, if any
    const char* parent;  // an ancestor deleted with it, or ""
  };
  const Case cases[] = {
      {"edit whose upload failed", "Edited", "a.txt", "", ""},
      {"new file whose upload failed", "Added", "new.txt", "", ""},
      {"edit, the folder's own mark", "Marked", "a.txt", "Marked\\", ""},
      {"edit in a subfolder, the subfolder's mark", "Outer\\Inner", "a.txt", "Outer\\Inner\\", ""},
      {"edit in a subfolder deleted with its parent", "Upper\\Lower", "a.txt", "Upper\\Lower\\",
       "Upper\\"},
      {"edit, no mark after the deletion", "Unmarked", "a.txt", nullptr, ""},
  };
  withoutPlaceholders();
  startPool();
  pool->stop(true);
  pool->setRetryDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(80));
  pool->start();
  ASSERT_TRUE(waitConverged());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string(c.folder) + "\\";
    std::string shown = c.folder;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    const std::string local = shown + "/" + c.file;
    const std::string top = folder.substr(0, folder.find('\\') + 1);
    if (top != folder) server->addDirectory(top);
    server->addDirectory(folder);
    server->addFile(folder + "a.txt", "alpha", "ea:1");
    // as the server's notices of the new folders would
    markLocal("");
    ASSERT_TRUE(waitConverged());
    markLocal(folder);
    ASSERT_TRUE(waitConverged());
    ASSERT_EQ(root.readFile(shown + "/a.txt"), "alpha");

    serverProcessor->failingBelow = folder;
    root.writeFile(local, "my precious edit");
    markLocal(folder);
    ASSERT_TRUE(waitConverged());
    ASSERT_NE(serverContent(folder + c.file), "my precious edit");  // the upload failed

    server->remove(folder + "a.txt");
    server->remove(folder);
    if (*c.parent) server->remove(c.parent);
    serverProcessor->failingBelow.clear();
    if (c.mark) markLocal(c.mark);
    ASSERT_TRUE(waitConverged());
    // Found through no mark, the deletion comes with the failed upload's retry, which on a
    // busy machine may come after two quiet cycles.
    ov::test::waitUntil([&] { return serverContent(folder + c.file) == "my precious edit"; },
                        std::chrono::seconds(20));
    ASSERT_TRUE(waitConverged());
    EXPECT_EQ(root.readFile(local), "my precious edit");
    EXPECT_NE(serverContent(folder), "<absent>");
    EXPECT_EQ(serverContent(folder + c.file), "my precious edit");
  }
}

// The other way round: a folder deleted here while the server changed something in it
// is not deleted on the server (the server's changes would go with it): it comes back
// with them, while the untouched files in it follow the local deletion.
TEST_F(PVDiffPoolScenarioTest, AFolderDeletedHereKeepsTheServerChangesInIt) {
  struct Case {
    const char* name;
    const char* file;
    const char* etag;
  };
  const Case cases[] = {
      {"edited on the server", "Docs\\a.txt", "ea:2"},
      {"new on the server", "Docs\\new.txt", "en:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->addDirectory("Docs\\");
    server->addFile("Docs\\a.txt", "alpha", "ea:1");
    server->addFile("Docs\\b.txt", "bee", "eb:1");
    withoutPlaceholders();
    startPool();
    ASSERT_TRUE(waitConverged());
    newOutput();
    newInput();
    std::filesystem::remove_all(root.nativeOf("Docs"));
    server->addFile(c.file, "their precious edit", c.etag);
    markLocal("Docs\\");
    markLocal("");
    ASSERT_TRUE(waitConverged());
    EXPECT_EQ(serverContent(c.file), "their precious edit");
    EXPECT_NE(serverContent("Docs\\"), "<absent>");
    EXPECT_EQ(serverContent("Docs\\b.txt"), "<absent>");  // untouched there: deleted
    std::string local = c.file;
    local[4] = '/';
    EXPECT_EQ(root.readFile(local), "their precious edit");
    Commands sent = newOutput();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "DeleteDir Docs\\"), 0);
    pool.reset();
    for (const char* path : {"Docs\\a.txt", "Docs\\new.txt", "Docs\\"}) server->remove(path);
    std::filesystem::remove_all(root.nativeOf("Docs"));
    startPool();
    ASSERT_TRUE(waitConverged());
    pool.reset();
    resetSeen();
  }
}

// A name whose letter case alone changed: the old entry's deletion goes first.
TEST_F(PVDiffPoolScenarioTest, ACaseOnlyRenameDeletesBeforeItCreates) {
  server->addDirectory("Docs\\");
  server->addFile("Docs\\Report.txt", "report", "er:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  newOutput();
  // A new file (a new inode) whose time is older than the stored one.
  std::filesystem::remove(root.nativeOf("Docs/Report.txt"));
  root.writeFile("Docs/report.txt", "report, renamed");
  struct tm old {};
  old.tm_year = 100;
  old.tm_mday = 1;
  ASSERT_TRUE(ov::fs::OVFile(root.text("Docs/report.txt")).setModifiedDate(old));
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"DeleteFile Docs\\Report.txt", "CreateFile Docs\\report.txt"}));
}

// A local deletion of the default folder or of an account-root ancestor stays local:
// no server deletion, an ignore rule, and the rows go.
TEST_F(PVDiffPoolScenarioTest, DeletingASystemFolderLocallyDoesNotDeleteItOnTheServer) {
  server->addDirectory("My\\");
  server->addFile("My\\m.txt", "mine", "em:1");
  server->addDirectory("Org\\").resourceType = "account-root-ancestor";
  server->addFile("Org\\o.txt", "org", "eo:1");
  server->addDirectory("Docs\\");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  newOutput();
  newInput();
  std::filesystem::remove_all(root.nativeOf("My"));
  std::filesystem::remove_all(root.nativeOf("Org"));
  markLocal("");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), Commands{});
  EXPECT_EQ(newInput(), Commands{});
  EXPECT_EQ(serverContent("My\\m.txt"), "mine");
  EXPECT_EQ(serverContent("Org\\o.txt"), "org");
  EXPECT_TRUE(row("My\\").path.empty());
  EXPECT_TRUE(row("Org\\").path.empty());
  EXPECT_TRUE(row("My\\m.txt").path.empty());
  EXPECT_TRUE(context->getBlacklist()->isIgnored(ov::fs::OVPath("My\\"), ""));
  EXPECT_TRUE(context->getBlacklist()->isIgnored(ov::fs::OVPath("Org\\"), ""));
  EXPECT_EQ(listener->events("dir deleted").size(), 2u);
  EXPECT_FALSE(root.exists("My"));
}

// Refused for access rights: the new file is moved into the default folder (mirroring
// its path), the user is told, and the moved file goes up from there.
TEST_F(PVDiffPoolScenarioTest, ARefusedUploadIsMovedIntoTheDefaultFolderAndUploadedThere) {
  server->addDirectory("My\\");
  server->addDirectory("Shared\\");
  serverProcessor->refusedBelow = "Shared\\";
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  newOutput();
  root.writeFile("Shared/x.txt", "secret");
  markLocal("Shared\\");
  ASSERT_TRUE(listener->waitFor("notify 2 Cannot upload", std::chrono::seconds(20)));
  EXPECT_EQ(listener->events("notify 2 Cannot upload"),
            std::vector<std::string>{
                "notify 2 Cannot upload 1 files to ther destination because of ACL. Moved to "
                "'My\\'."});
  EXPECT_FALSE(root.exists("Shared/x.txt"));
  EXPECT_EQ(root.readFile("My/Shared/x.txt"), "secret");
  // The directory watcher reports the new folder and the emptied one.
  markLocal("My\\");
  markLocal("My\\Shared\\");
  markLocal("Shared\\");
  ASSERT_TRUE(waitConverged());
  Commands sent = newOutput();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "CreateFile Shared\\x.txt");  // the refused one
  EXPECT_EQ(sent[1].rfind("CreateDir My\\", 0), 0u);
  EXPECT_EQ(sent[2].rfind("CreateFile My\\", 0), 0u);
  EXPECT_EQ(serverContent("My\\Shared\\x.txt"), "secret");
  EXPECT_EQ(serverContent("Shared\\x.txt"), "<absent>");
  EXPECT_TRUE(row("Shared\\x.txt").path.empty());
}

TEST_F(PVDiffPoolScenarioTest, ARefusedUploadWhoseTargetIsTakenGetsACopyPrefix) {
  server->addDirectory("My\\");
  server->addDirectory("Shared\\");
  serverProcessor->refusedBelow = "Shared\\";
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  root.writeFile("My/Shared/x.txt", "first");
  root.writeFile("My/Shared/(copy) x.txt", "second");
  root.writeFile("Shared/x.txt", "third");
  markLocal("Shared\\");
  ASSERT_TRUE(listener->waitFor("notify 2 Cannot upload", std::chrono::seconds(20)));
  EXPECT_EQ(root.readFile("My/Shared/x.txt"), "first");
  EXPECT_EQ(root.readFile("My/Shared/(copy) x.txt"), "second");
  EXPECT_EQ(root.readFile("My/Shared/(copy) (copy) x.txt"), "third");
}

// A taken target whose "(copy) " name would be longer than a file name can be: the
// name gives up the end of its stem (whole characters), keeping its extension.
TEST_F(PVDiffPoolScenarioTest, ARefusedUploadWithALongTakenNameIsShortenedToFit) {
  server->addDirectory("My\\");
  server->addDirectory("Shared\\");
  serverProcessor->refusedBelow = "Shared\\";
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  const std::string name = std::string(243, 'x') + "\xc3\xa9.txt";  // 249 bytes
  root.writeFile("My/Shared/" + name, "first");
  root.writeFile("Shared/" + name, "second");
  markLocal("Shared\\");
  ASSERT_TRUE(listener->waitFor("notify 2 Cannot upload", std::chrono::seconds(20)));
  EXPECT_EQ(listener->events("notify 2 Cannot upload 1 files").size(), 1u);
  EXPECT_EQ(root.readFile("My/Shared/" + name), "first");
  EXPECT_EQ(root.readFile("My/Shared/(copy) " + std::string(243, 'x') + ".txt"), "second");
  EXPECT_FALSE(root.exists("Shared/" + name));
}

// A refused upload whose file is gone by the time it would be moved: nothing to move,
// so no folder is made for it in the default folder (it would go up as an empty one).
TEST_F(PVDiffPoolScenarioTest, ARefusedUploadThatIsGoneMakesNoFolders) {
  server->addDirectory("My\\");
  server->addDirectory("Shared\\");
  serverProcessor->refusedBelow = "Shared\\";
  serverProcessor->onRefuse = [this](const std::string&) {
    std::filesystem::remove(root.nativeOf("Shared/x.txt"));
  };
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  root.writeFile("Shared/x.txt", "secret");
  markLocal("Shared\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_FALSE(root.exists("Shared/x.txt"));
  EXPECT_FALSE(root.exists("My/Shared"));
  EXPECT_EQ(listener->events("notify 2 Cannot upload").size(), 0u);
}

// A refused upload with no default folder to move it into stays where it is, and the
// user is told, once, which file is not synchronized and why.
TEST_F(PVDiffPoolScenarioTest, ARefusedUploadWithNowhereToGoIsToldAsNotSynchronized) {
  server->defaultDirectory = "";
  server->addDirectory("Shared\\");
  serverProcessor->refusedBelow = "Shared\\";
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  root.writeFile("Shared/x.txt", "mine");
  markLocal("Shared\\");
  ASSERT_TRUE(listener->waitFor("notify 2 Shared/x.txt", std::chrono::seconds(20)));
  ASSERT_TRUE(waitCycles(5));
  EXPECT_EQ(listener->events("notify 2 "),
            (std::vector<std::string>{
                "notify 2 Shared/x.txt could not be uploaded: you may not write there, and the "
                "server names no folder of yours to move it into. It is not synchronized."}));
  EXPECT_EQ(root.readFile("Shared/x.txt"), "mine");
}

// A refused deletion is given up: remote state 4, an ignore rule, the listener told.
TEST_F(PVDiffPoolScenarioTest, ARefusedDeletionIsGivenUpAndIgnored) {
  server->addDirectory("My\\");
  server->addDirectory("Shared\\");
  server->addFile("Shared\\y.txt", "kept", "ey:1");
  serverProcessor->refusedBelow = "Shared\\";
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  newOutput();
  newInput();
  std::filesystem::remove(root.nativeOf("Shared/y.txt"));
  markLocal("Shared\\");
  ASSERT_TRUE(listener->waitFor("deleted Shared\\y.txt", std::chrono::seconds(20)));
  EXPECT_TRUE(context->getBlacklist()->isIgnored(ov::fs::OVPath("Shared\\y.txt"), ""));
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"DeleteFile Shared\\y.txt"}));
  // Remote state 4 beside the local 4: the row is cleaned up locally only.
  EXPECT_EQ(newInput(), (Commands{"DeleteFile Shared\\y.txt"}));
  EXPECT_EQ(serverContent("Shared\\y.txt"), "kept");
  EXPECT_FALSE(root.exists("Shared/y.txt"));  // not fetched again
  EXPECT_EQ(listener->events("notify 2 Cannot upload").size(), 0u);
}

TEST_F(PVDiffPoolScenarioTest, AStrayFileInTheRootIsMovedIntoTheDefaultFolder) {
  server->addDirectory("My\\");
  withoutPlaceholders();
  root.writeFile(".parvel", "{}");
  startPool();
  ASSERT_TRUE(waitConverged());
  root.writeFile("stray.txt", "lost");
  ASSERT_TRUE(waitCycles(3));
  EXPECT_FALSE(root.exists("stray.txt"));
  EXPECT_EQ(root.readFile("My/stray.txt"), "lost");
  EXPECT_EQ(root.readFile(".parvel"), "{}");  // the marker stays where it is
  markLocal("My\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(serverContent("My\\stray.txt"), "lost");
}

// Without a default folder (none, the sync folder itself, or one that would lead out of
// it) nothing is moved, and the user is told which file is not synchronized and why,
// once however many cycles pass; a file put there later is told in its turn. The log
// says once that the folder is missing.
TEST_F(PVDiffPoolScenarioTest, WithoutADefaultFolderStrayFilesStayAndTheNoticeComesOnce) {
  struct Case {
    const char* folder;
    size_t refusals;  // "Refused default folder" lines
  };
  const Case cases[] = {{"", 0}, {".\\", 0}, {"..\\me%40parvel.test\\", 1}};
  for (const Case& c : cases) {
    const char* folder = c.folder;
    SCOPED_TRACE(folder);
    ov::test::LogCapture log;
    server->defaultDirectory = folder;
    withoutPlaceholders();
    startPool();
    ASSERT_TRUE(waitConverged());
    root.writeFile("stray.txt", "lost");
    ASSERT_TRUE(waitCycles(10));
    EXPECT_EQ(root.readFile("stray.txt"), "lost");
    EXPECT_FALSE(root.exists("(copy) stray.txt"));
    EXPECT_FALSE(std::filesystem::exists(root.nativeOf("../me%40parvel.test")));
    EXPECT_EQ(listener->events("notify 2 ").size(), 1u);
    EXPECT_EQ(listener
                  ->events("notify 2 stray.txt is at the top of the sync folder, where files "
                           "are not synchronized: move it into a folder to synchronize it.")
                  .size(),
              1u);
    root.writeFile("later.txt", "also lost");
    ASSERT_TRUE(waitCycles(10));
    EXPECT_EQ(listener->events("notify 2 ").size(), 2u);
    EXPECT_EQ(listener->events("notify 2 later.txt is at the top").size(), 1u);
    EXPECT_EQ(log.count("No default folder to move files into"), 1u) << log.contents();
    EXPECT_EQ(log.count("Refused default folder"), c.refusals) << log.contents();
    pool.reset();
    std::filesystem::remove(root.nativeOf("stray.txt"));
    std::filesystem::remove(root.nativeOf("later.txt"));
    listener->clear();
  }
}

// A wrong password: the handler is told once and, stopping the pool from the worker
// thread, ends the worker without a deadlock.
TEST_F(PVDiffPoolScenarioTest, AnAuthenticationErrorIsHandedOnOnceAndEndsTheWorker) {
  server->addDirectory("Docs\\");
  server->authenticationFails = true;
  withoutPlaceholders();
  onFailure = [this](std::exception_ptr) { pool->stop(true); };
  startPool();
  {
    std::unique_lock<std::mutex> lock(cycleMutex);
    ASSERT_TRUE(cycleChanged.wait_for(lock, std::chrono::seconds(20),
                                      [this] { return !failures.empty(); }));
  }
  // The stop came from the worker; the pool winds down by itself.
  for (int i = 0; i < 2000 && pool->isRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(pool->isRunning());
  const std::size_t cyclesNow = cycleCount();
  pool.reset();  // joins the ended worker
  EXPECT_EQ(failureCount(), 1u);
  std::lock_guard<std::mutex> lock(cycleMutex);
  EXPECT_EQ(cycles.size(), cyclesNow);
  try {
    std::rethrow_exception(failures.front());
  } catch (const PVAuthenticationException&) {
  } catch (...) {
    ADD_FAILURE() << "not an authentication failure";
  }
}

// A server error in the first full pass skips the repair passes and the local full
// pass of that attempt; the full pass runs again at the next idle cycle and finds both
// sides' entries (the local one in a folder: files lying in the sync root are not listed).
TEST_F(PVDiffPoolScenarioTest, AFailingFirstFullPassSkipsTheRestAndIsRunAgain) {
  root.writeFile("Mine/early.txt", "early");
  server->addDirectory("My\\");
  server->defaultDirectory = "";
  server->failingListings = 1;
  withoutPlaceholders();
  startPool();
  // no mark needed: the whole full pass runs again at the next idle cycle
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return !row("My\\").path.empty(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newInput(), (Commands{"CreateDir My\\"}));
  EXPECT_EQ(state("Mine\\early.txt", true), 1);
}

// A folder the server keeps refusing to list holds up neither its sibling folders, nor
// the later marks and the rest of the pass, nor the local full pass of a start; its own
// mark is replayed until the listing works again.
TEST_F(PVDiffPoolScenarioTest, AFolderThatCannotBeListedHoldsUpNothingElse) {
  server->addDirectory("Bad\\");
  server->addDirectory("Bad\\Inner\\");
  server->addDirectory("Bad\\Zed\\");
  server->addFile("Bad\\Inner\\i.txt", "inner", "ei:1");
  convergeOnDocs();
  server->failOn("Bad\\Inner\\");
  server->addFile("Bad\\Inner\\j.txt", "jay", "ej:1");
  server->addFile("Bad\\Zed\\z.txt", "zed", "ez:1");
  markLocal("Bad\\Inner\\");
  ASSERT_TRUE(waitCycles(2));
  root.writeFile("Docs/n.txt", "new");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"CreateFile Docs\\n.txt"}));
  EXPECT_EQ(serverContent("Docs\\n.txt"), "new");
  EXPECT_EQ(root.readFile("Bad/Zed/z.txt"), "zed");
  EXPECT_FALSE(root.exists("Bad/Inner/j.txt"));

  server->heal("Bad\\Inner\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(root.readFile("Bad/Inner/j.txt"), "jay");

  server->failOn("Bad\\Inner\\");
  pool->stop(true);
  root.writeFile("Docs/offline.txt", "offline");
  startPool();
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"CreateFile Docs\\offline.txt"}));
}

// A folder whose listing times out (a huge one, or one gone from the server) is passed
// over by the full pass and by a refresh; the folders beside it are still compared.
// The change mark of a folder whose listing does not come (a time-out, a short outage)
// stays: the change is fetched once the server answers, with no new mark.
TEST_F(PVDiffPoolScenarioTest, AChangeMarkOutlastsAListingThatDoesNotCome) {
  struct Case {
    const char* name;
    std::function<void(pvtest::FakeServerModule&)> outage;
    const char* file;
  };
  const Case cases[] = {
      {"time-out", [](pvtest::FakeServerModule& s) { s.timeOutOn("Docs\\"); }, "t.txt"},
      {"server error", [](pvtest::FakeServerModule& s) { s.failOn("Docs\\"); }, "e.txt"},
  };
  convergeOnDocs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file;
    c.outage(*server);
    server->addFile("Docs\\" + file, "pushed", "ep:1");
    markLocal("Docs\\");  // as the server's change notice does
    ASSERT_TRUE(waitCycles(3));
    EXPECT_FALSE(root.exists("Docs/" + file));
    server->heal("Docs\\");
    std::unique_lock<std::mutex> lock(cycleMutex);
    EXPECT_TRUE(cycleChanged.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return root.exists("Docs/" + file); }));
  }
}

TEST_F(PVDiffPoolScenarioTest, AFolderThatTimesOutIsPassedOverAlone) {
  for (const char* name : {"Aaa", "Zzz"}) {
    server->addDirectory("Docs\\" + std::string(name) + "\\");
  }
  server->addDirectory("Docs\\Slow\\");
  server->addFile("Docs\\Slow\\s.txt", "slow", "es:1");
  server->timeOutOn("Docs\\Slow\\");
  convergeOnDocs();
  EXPECT_FALSE(root.exists("Docs/Slow/s.txt"));  // passed over at the start
  root.writeFile("Docs/Aaa/a.txt", "a");
  root.writeFile("Docs/Zzz/z.txt", "z");
  markLocal("Docs\\Aaa\\");
  ASSERT_TRUE(waitConverged());
  Commands sent = newOutput();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (Commands{"CreateFile Docs\\Aaa\\a.txt", "CreateFile Docs\\Zzz\\z.txt"}));
}

// A local folder that cannot be read is skipped, not taken for empty: nothing in it is
// deleted on the server, its siblings and the rest of the tree are still compared, at a
// start as in a refresh.
TEST_F(PVDiffPoolScenarioTest, AnUnreadableLocalFolderIsSkippedNotEmptied) {
  server->addDirectory("Alpha\\");
  server->addFile("Alpha\\keep.txt", "keep", "ek:1");
  server->addDirectory("Zulu\\");
  convergeOnDocs();
  pool->stop(true);
  local->failOn("Alpha\\");
  root.writeFile("Docs/offline.txt", "offline");
  root.writeFile("Zulu/z.txt", "zed");
  startPool();
  ASSERT_TRUE(waitConverged());
  Commands sent = newOutput();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (Commands{"CreateFile Docs\\offline.txt", "CreateFile Zulu\\z.txt"}));
  EXPECT_EQ(serverContent("Alpha\\keep.txt"), "keep");

  root.writeFile("Zulu/y.txt", "why");
  markLocal("Zulu\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"CreateFile Zulu\\y.txt"}));
  EXPECT_EQ(serverContent("Alpha\\keep.txt"), "keep");
  EXPECT_EQ(state("Alpha\\keep.txt", true), 1);
}

// Closing the batch at a stop may fail (the listener, the store, a file move): the stop
// completes all the same, so that its caller can go on pausing or stopping the rest.
TEST_F(PVDiffPoolScenarioTest, AStopCompletesWhenClosingTheBatchFails) {
  server->addDirectory("Docs\\");
  withoutPlaceholders();
  listener->finishFails = true;
  // One cycle only before the stop: the batch opened at the start is still open.
  startPool(std::chrono::hours(1));
  {
    std::unique_lock<std::mutex> lock(cycleMutex);
    ASSERT_TRUE(
        cycleChanged.wait_for(lock, std::chrono::seconds(20), [this] { return !cycles.empty(); }));
  }
  EXPECT_NO_THROW(pool->stop(true));
  EXPECT_FALSE(pool->isRunning());
  EXPECT_EQ(listener->events("finished").size(), 1u);
  listener->finishFails = false;
  startPool();
  ASSERT_TRUE(waitConverged());
}

// With a local module that reports the disk's changes, a converged pool rests: no
// cycle runs until something happens. A change mark ends the rest at once (the rest
// period, minutes, is far beyond the waits here), and so does any other activity.
TEST_F(PVDiffPoolScenarioTest, AConvergedPoolRestsUntilAMarkOrAnEndedCommand) {
  local->watching = true;
  convergeOnDocs();
  const std::size_t resting = cycleCount();
  // Dozens of 15 ms cycle periods.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(cycleCount(), resting) << "cycles ran while nothing changed";

  root.writeFile("Docs/n.txt", "new");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"CreateFile Docs\\n.txt"}));
  EXPECT_EQ(serverContent("Docs\\n.txt"), "new");

  server->addFile("Docs\\b.txt", "beta", "eb:1");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newInput(), (Commands{"CreateFile Docs\\b.txt"}));
  EXPECT_EQ(root.readFile("Docs/b.txt"), "beta");

  // Any notice of the context's activity (the queues give one for each command that
  // ends) ends the rest too.
  const std::size_t before = cycleCount();
  context->activity().notify();
  ASSERT_TRUE(waitCycles(1));
  EXPECT_GT(cycleCount(), before);
}

// A server change nobody announced (the notification channel was down) is found only
// when the server's tree is compared whole again: a request for it wakes a resting pool
// and runs a full pass, and nothing else does.
TEST_F(PVDiffPoolScenarioTest, AServerPassRequestCatchesUpAnUnannouncedChange) {
  local->watching = true;
  convergeOnDocs();
  server->addFile("Docs\\unheard.txt", "unheard", "eu:1");
  // a cycle woken by a plain notice runs the dirty pass alone, which lists nothing
  const std::size_t before = cycleCount();
  context->activity().notify();
  ASSERT_TRUE(ov::test::waitUntil([&] { return cycleCount() > before; }, std::chrono::seconds(20)));
  EXPECT_FALSE(root.exists("Docs/unheard.txt")) << "found without a request";

  context->activity().requestServerPass();
  ASSERT_TRUE(ov::test::waitUntil([&] { return root.exists("Docs/unheard.txt"); },
                                  std::chrono::seconds(60)));
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(root.readFile("Docs/unheard.txt"), "unheard");
  EXPECT_FALSE(context->activity().serverPassRequested());
}

// A comparison asked for later (the notification channel's catch-up, paced) is not run
// before it is due, however many cycles run meanwhile; one due soon ends the pool's rest
// when it is due, the rest being far longer.
TEST_F(PVDiffPoolScenarioTest, AServerPassRequestedForLaterRunsWhenDue) {
  local->watching = true;
  convergeOnDocs();
  server->addFile("Docs\\unheard.txt", "unheard", "eu:1");
  using Clock = pv::PVEngineActivity::Clock;
  context->activity().requestServerPass(Clock::now() + std::chrono::hours(1));
  // cycles woken by other notices meanwhile
  for (int notice = 0; notice < 2; ++notice) {
    const std::size_t before = cycleCount();
    context->activity().notify();
    ASSERT_TRUE(
        ov::test::waitUntil([&] { return cycleCount() > before; }, std::chrono::seconds(20)));
  }
  EXPECT_FALSE(root.exists("Docs/unheard.txt")) << "compared before it was due";

  // The earlier of two standing requests is kept.
  context->activity().requestServerPass(Clock::now() + std::chrono::seconds(1));
  ASSERT_TRUE(ov::test::waitUntil([&] { return root.exists("Docs/unheard.txt"); },
                                  std::chrono::seconds(60)));
  ASSERT_TRUE(waitConverged());
  EXPECT_FALSE(context->activity().serverPassRequested()) << "one pass answers both";
}

TEST_F(PVDiffPoolScenarioTest, AMissingSyncFolderIsFatal) {
  convergeOnDocs();
  std::filesystem::remove_all(root.native());
  ASSERT_TRUE(listener->waitFor("fatal", std::chrono::seconds(5)));
  EXPECT_EQ(listener->events("fatal"),
            std::vector<std::string>{"fatal Error: Sync directory not found, closing program."});
  std::filesystem::create_directories(root.native());
}

// Too little free space at the start is told once and holds the passes back; the
// worker stays and the sync starts by itself once space returns. The shortage is no
// failure for the runtime's handler, whose pause nobody would lift.
TEST_F(PVDiffPoolScenarioTest,
       TooLittleFreeSpaceAtStartIsReportedAndTheSyncStartsWhenSpaceReturns) {
  server->addDirectory("Docs\\");
  withoutPlaceholders();
  freeBytes = pv::PVDiffPool::kRequiredFreeSpace - 1;
  startPool();
  ASSERT_TRUE(listener->waitFor("notify", std::chrono::seconds(20)));
  // told once while the worker keeps looking
  EXPECT_FALSE(ov::test::waitUntil([&] { return listener->events("notify").size() > 1; },
                                   std::chrono::milliseconds(300)));
  EXPECT_EQ(listener->events("notify"),
            std::vector<std::string>{"notify 2 The disk of the sync folder is full: downloads "
                                     "wait until 100 MB are free; uploads go on."});
  EXPECT_TRUE(pool->isRunning());
  EXPECT_EQ(newInput(), Commands{});
  EXPECT_TRUE(row("Docs\\").path.empty());  // no pass ran
  // the lasting state the tray shows while it waits
  EXPECT_EQ(listener->events("space"), std::vector<std::string>{"space wait"});

  // Exactly the required space is enough: the same worker goes on, and says so.
  freeBytes = pv::PVDiffPool::kRequiredFreeSpace;
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(failureCount(), 0u);
  EXPECT_EQ(newInput(), (Commands{"CreateDir Docs\\"}));
  EXPECT_EQ(listener->events("notify 2 There is free space in the sync folder again").size(), 1u);
  EXPECT_EQ(listener->events("space"), (std::vector<std::string>{"space wait", "space back"}));
}

// A start while the worker runs changes nothing: it returns at once and no second
// worker runs.
TEST_F(PVDiffPoolScenarioTest, StartWhileRunningDoesNothing) {
  convergeOnDocs();
  auto second = std::async(std::launch::async, [this] { pool->start(); });
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(listener->events("started").size(), 1u);
  EXPECT_TRUE(pool->isRunning());
  pool->stop(true);
  EXPECT_FALSE(pool->isRunning());
  pool->start();  // a stopped pool starts again
  ASSERT_TRUE(waitConverged());
  EXPECT_TRUE(pool->isRunning());
}

// The notice counts the files really moved.
TEST_F(PVDiffPoolScenarioTest, TheRefusedUploadNoticeCountsOnlyMovedFiles) {
  server->addDirectory("My\\");
  server->addDirectory("Shared\\");
  serverProcessor->refusedBelow = "Shared\\";
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  root.writeFile("Shared/x.txt", "one");
  root.writeFile("Shared/y.txt", "two");
  // y.txt cannot move while another program holds a lock on it.
  ov::fs::OVFileLock lock = ov::fs::OVFile(root.text("Shared/y.txt")).getLock();
  ASSERT_TRUE(lock.lock());
  markLocal("Shared\\");
  ASSERT_TRUE(listener->waitFor("notify 2 Cannot upload", std::chrono::seconds(20)));
  EXPECT_EQ(listener->events("notify 2 Cannot upload"),
            std::vector<std::string>{
                "notify 2 Cannot upload 1 files to ther destination because of ACL. Moved to "
                "'My\\'."});
  EXPECT_EQ(root.readFile("My/Shared/x.txt"), "one");
  EXPECT_EQ(root.readFile("Shared/y.txt"), "two");
}

// Stamps have whole seconds: changes that follow each other within one second are all
// handed on.
TEST_F(PVDiffPoolScenarioTest, ChangesWithinOneSecondAreAllHandedOn) {
  convergeOnDocs();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string content = "version " + std::to_string(round);
    root.writeFile("Docs/a.txt", content);
    markLocal("Docs\\");
    ASSERT_TRUE(waitConverged());
    EXPECT_EQ(newOutput(), (Commands{"CreateFile Docs\\a.txt"}));
    EXPECT_EQ(serverContent("Docs\\a.txt"), content);
  }
}

// A walk that ends half-way (here a file whose content cannot be opened once makes the
// pass throw) has moved the pass's cursor past records it never handed on, the failing
// one included: they are read again by the next pass, and the file reaches the server.
TEST_F(PVDiffPoolScenarioTest, RecordsAWalkFailedBeforeAreHandedOnLater) {
  std::atomic<bool> armed{false};
  local->onOpen = [&armed](const ov::fs::OVPath& file) {
    if (file.toString(ov::fs::OVPath::Unix).find("b.txt") != std::string::npos &&
        armed.exchange(false)) {
      throw ov::OVException("cannot open the file", 0);
    }
  };
  convergeOnDocs();
  armed = true;
  root.writeFile("Docs/b.txt", "made here");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_FALSE(armed.load());
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(serverContent("Docs\\b.txt"), "made here");
}

// Sibling folders marked together share one refresh of their parent's folders: the
// changes in every one of them are still found, on either side.
TEST_F(PVDiffPoolScenarioTest, ChangesInSiblingFoldersMarkedTogetherAreAllFound) {
  server->addDirectory("Docs\\");
  server->addDirectory("Docs\\A\\");
  server->addDirectory("Docs\\B\\");
  server->addDirectory("Docs\\C\\");
  server->addFile("Docs\\A\\a.txt", "alpha", "ea:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  newOutput();
  newInput();

  server->addFile("Docs\\A\\server.txt", "from the server", "es:1");
  server->addFile("Docs\\C\\other.txt", "also from the server", "eo:1");
  root.writeFile("Docs/B/local.txt", "made here");
  markLocal("Docs\\A\\");
  markLocal("Docs\\B\\");
  markLocal("Docs\\C\\");
  ASSERT_TRUE(waitConverged());

  Commands input = newInput();
  std::sort(input.begin(), input.end());
  EXPECT_EQ(input, (Commands{"CreateFile Docs\\A\\server.txt", "CreateFile Docs\\C\\other.txt"}));
  EXPECT_EQ(newOutput(), (Commands{"CreateFile Docs\\B\\local.txt"}));
  EXPECT_EQ(root.readFile("Docs/A/server.txt"), "from the server");
  EXPECT_EQ(root.readFile("Docs/C/other.txt"), "also from the server");
  EXPECT_EQ(serverContent("Docs\\B\\local.txt"), "made here");
}

// Later, a short disk holds back the downloads alone: while space is short a server
// file waits (told once, no failure for the runtime's handler) and a local file goes up
// all the same; when space returns the waiting download comes without a restart.
TEST_F(PVDiffPoolScenarioTest, TooLittleFreeSpaceInADirtyPassWaitsForSpace) {
  convergeOnDocs();
  freeBytes = pv::PVDiffPool::kRequiredFreeSpace - 1;
  server->addFile("Docs\\b.txt", "bee", "eb:1");
  root.writeFile("Docs/up.txt", "made while the disk is full");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return serverContent("Docs\\up.txt") == "made while the disk is full"; },
      std::chrono::seconds(20)));
  ASSERT_TRUE(waitCycles(5));
  EXPECT_TRUE(pool->isRunning());
  EXPECT_FALSE(root.exists("Docs/b.txt"));
  EXPECT_EQ(failureCount(), 0u);
  EXPECT_EQ(listener->events("notify 2 The disk of the sync folder is full").size(), 1u);

  freeBytes = pv::PVDiffPool::kRequiredFreeSpace;
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return root.exists("Docs/b.txt"); }, std::chrono::seconds(20)));
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(root.readFile("Docs/b.txt"), "bee");
  EXPECT_EQ(failureCount(), 0u);
}

// Inside a folder made locally (whose stored id differs from its name) the local file
// is read at its display path: a local edit against a server deletion uploads the edit.
TEST_F(PVDiffPoolScenarioTest, ALocalFileInALocallyMadeFolderIsReadWhereItIs) {
  convergeOnDocs();
  root.writeFile("Docs/Sub/s.txt", "sub");
  markLocal("Docs\\");
  markLocal("Docs\\Sub\\");
  ASSERT_TRUE(waitConverged());
  ASSERT_EQ(serverContent("Docs\\Sub\\s.txt"), "sub");
  root.writeFile("Docs/Sub/s.txt", "sub, edited");
  server->remove("Docs\\Sub\\s.txt");
  markLocal("Docs\\Sub\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(serverContent("Docs\\Sub\\s.txt"), "sub, edited");
}

// A folder given a new name locally goes to the server as a move only, its content
// staying where it is.
TEST_F(PVDiffPoolScenarioTest, ALocalFolderRenameIsAMoveOnly) {
  server->addDirectory("Docs\\");
  server->addDirectory("Docs\\Old\\");
  server->addFile("Docs\\Old\\x.txt", "ex", "ex:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  newOutput();
  newInput();
  std::filesystem::rename(root.nativeOf("Docs/Old"), root.nativeOf("Docs/New"));
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"MovePath Docs\\Old\\"}));
  EXPECT_EQ(newInput(), Commands{});
  EXPECT_EQ(serverContent("Docs\\New\\x.txt"), "ex");
  EXPECT_EQ(serverContent("Docs\\Old\\x.txt"), "<absent>");
  EXPECT_EQ(state("Docs\\New\\", true), 1);
  EXPECT_EQ(state("Docs\\New\\x.txt", true), 1);
  EXPECT_EQ(root.readFile("Docs/New/x.txt"), "ex");
}

// A file given a new name or moved here while the server changed it: the server
// version comes under the old name, and the file here stays under its new name and goes
// up as a file of its own, its later edits too.
TEST_F(PVDiffPoolScenarioTest, AFileMovedHereAndEditedThereKeepsBothVersions) {
  struct Case {
    const char* name;
    const char* to;  // where the file goes here
  };
  const Case cases[] = {{"renamed", "Docs/b.txt"}, {"moved", "Docs/Sub/a.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->addDirectory("Docs\\");
    server->addDirectory("Docs\\Sub\\");
    server->addFile("Docs\\a.txt", "alpha", "ea:1");
    withoutPlaceholders();
    startPool();
    ASSERT_TRUE(waitConverged());
    std::filesystem::rename(root.nativeOf("Docs/a.txt"), root.nativeOf(c.to));
    server->addFile("Docs\\a.txt", "theirs", "ea:2");
    markLocal("Docs\\");
    markLocal("Docs\\Sub\\");
    ASSERT_TRUE(waitConverged());
    std::string moved = c.to;
    std::replace(moved.begin(), moved.end(), '/', '\\');
    EXPECT_EQ(root.readFile("Docs/a.txt"), "theirs");
    EXPECT_EQ(root.readFile(c.to), "alpha");
    EXPECT_EQ(serverContent("Docs\\a.txt"), "theirs");
    EXPECT_EQ(serverContent(moved), "alpha");
    root.writeFile(c.to, "alpha, edited");
    markLocal(moved.substr(0, moved.rfind('\\') + 1));
    ASSERT_TRUE(waitConverged());
    EXPECT_EQ(serverContent(moved), "alpha, edited");
    EXPECT_EQ(serverContent("Docs\\a.txt"), "theirs");
    pool.reset();
    for (const char* path :
         {"Docs\\a.txt", "Docs\\b.txt", "Docs\\Sub\\a.txt", "Docs\\Sub\\", "Docs\\"}) {
      server->remove(path);
    }
    std::filesystem::remove_all(root.nativeOf("Docs"));
    startPool();
    ASSERT_TRUE(waitConverged());
    pool.reset();
    resetSeen();
  }
}

// A folder moved here into a folder the server deleted meanwhile: the move is a local
// change inside that folder, which is therefore created on the server again and not
// deleted here with the moved folder in it.
TEST_F(PVDiffPoolScenarioTest, AFolderMovedIntoAFolderDeletedOnTheServerIsKept) {
  server->addDirectory("Docs\\");
  server->addDirectory("Docs\\Target\\");
  server->addDirectory("Docs\\Src\\");
  server->addFile("Docs\\Src\\x.txt", "ex", "ex:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  newOutput();
  newInput();
  std::filesystem::rename(root.nativeOf("Docs/Src"), root.nativeOf("Docs/Target/Src"));
  server->remove("Docs\\Target\\");
  markLocal("Docs\\");
  markLocal("Docs\\Target\\");
  ASSERT_TRUE(waitConverged());
  const Commands input = newInput();
  EXPECT_EQ(std::count(input.begin(), input.end(), "DeleteDir Docs\\Target\\"), 0);
  EXPECT_EQ(root.readFile("Docs/Target/Src/x.txt"), "ex");
  const Commands sent = newOutput();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "CreateDir Docs\\Target\\"), 1);
  EXPECT_NE(serverContent("Docs\\Target\\"), "<absent>");
}

}  // namespace

// Every file below the sync folder, as paths relative to it.
std::set<std::string> filesUnder(const ov::test::TempDir& dir) {
  std::set<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir.native(), error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) {
      found.insert(std::filesystem::relative(it->path(), dir.native()).generic_string());
    }
  }
  return found;
}

// A download that does not end with the whole file on the disk (a transfer cut short, a
// folder removed or renamed while it runs) marks nothing in sync, leaves no partial
// file at the destination and never touches an older local version.
TEST_F(PVDiffPoolScenarioTest, ADownloadThatIsNotWrittenWholeIsNeverInSync) {
  struct Case {
    const char* name;
    const char* folder;      // display path of the server folder, made for the case
    bool olderLocalVersion;  // the file was in sync before the server changed it
    std::function<void(PVDiffPoolScenarioTest&, const std::string&)> fault;
    std::set<std::string> filesAfter;  // below the sync folder, the case's folder only
  };
  const std::string content(100000, 'x');
  const Case cases[] = {
      {"new file, transfer cut",
       "Cut",
       false,
       [](PVDiffPoolScenarioTest& t, const std::string& file) { t.server->cutDownload(file, 10); },
       {}},
      {"changed file, transfer cut",
       "CutOld",
       true,
       [](PVDiffPoolScenarioTest& t, const std::string& file) { t.server->cutDownload(file, 10); },
       {"CutOld/f.bin"}},
      {"folder removed during the download",
       "Gone",
       false,
       [](PVDiffPoolScenarioTest& t, const std::string&) {
         t.localProcessor->duringDownload = [&t](const std::string&) {
           std::filesystem::remove_all(t.root.nativeOf("Gone"));
         };
       },
       {}},
      {"folder renamed during the download",
       "Moved",
       true,
       [](PVDiffPoolScenarioTest& t, const std::string&) {
         t.localProcessor->duringDownload = [&t](const std::string&) {
           std::filesystem::rename(t.root.nativeOf("Moved"), t.root.nativeOf("Moved2"));
         };
       },
       {"Moved2/f.bin"}},
  };
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string(c.folder) + "\\";
    const std::string file = folder + "f.bin";
    server->addDirectory(folder);
    if (c.olderLocalVersion) {
      server->addFile(file, "older", "old:1");
      markLocal("");
      ASSERT_TRUE(waitConverged());
      ASSERT_EQ(root.readFile(std::string(c.folder) + "/f.bin"), "older");
      server->addFile(file, content, "new:2");
    } else {
      server->addFile(file, content, "new:1");
    }
    c.fault(*this, file);
    markLocal(c.olderLocalVersion ? folder : "");
    ASSERT_TRUE(waitConverged());
    localProcessor->duringDownload = nullptr;
    server->healDownload(file);

    const PVFile stored = row(file);
    const bool inSync = stored.localState == PVFile::ON_LOCAL &&
                        stored.remoteState == PVFile::ON_REMOTE &&
                        stored.etag == server->tree().at(file).record.etag;
    EXPECT_FALSE(inSync);
    std::set<std::string> files;
    for (const std::string& path : filesUnder(root)) {
      if (path.compare(0, std::strlen(c.folder), c.folder) == 0) files.insert(path);
    }
    EXPECT_EQ(files, c.filesAfter);
    for (const std::string& path : files) {
      const std::string kept = root.readFile(path);
      EXPECT_TRUE(kept == "older") << path << " holds " << kept.size() << " bytes";
    }
  }
}

// A disk that fills up during a download: the file is not in sync and nothing of it is
// left at the destination. Needs a small file system of its own (a tmpfs mount).
TEST_F(PVDiffPoolScenarioTest, ADownloadOntoAFullDiskIsNeverInSync) {
  root.makeDir("Full");
  if (::mount("tmpfs", root.nativeOf("Full").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root.nativeOf("Full")};
  server->addDirectory("Full\\");
  server->addFile("Full\\big.bin", std::string(1 << 20, 'b'), "big:1");
  server->addFile("Full\\small.txt", "fits", "small:1");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  pool.reset();

  EXPECT_NE(row("Full\\big.bin").localState, PVFile::ON_LOCAL);
  EXPECT_EQ(row("Full\\small.txt").localState, PVFile::ON_LOCAL);
  EXPECT_EQ(filesUnder(root), (std::set<std::string>{"Full/small.txt"}));
}

// An upload whose outcome could not be stored leaves the row behind on both sides; the
// next pass finds the same bytes here and there and makes no local copy of them.
TEST_F(PVDiffPoolScenarioTest, EqualBytesOnBothSidesAreNoCollision) {
  convergeOnDocs();
  serverProcessor->storeFailsAfterUpload = true;
  root.writeFile("Docs/a.txt", "my edit");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  ASSERT_EQ(serverContent("Docs\\a.txt"), "my edit");
  // the store never heard of the upload
  ASSERT_NE(row("Docs\\a.txt").etag, server->tree().at("Docs\\a.txt").record.etag);
  serverProcessor->storeFailsAfterUpload = false;
  newOutput();
  newInput();
  listener->clear();

  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(filesUnder(root), (std::set<std::string>{"Docs/a.txt"}));
  EXPECT_EQ(root.readFile("Docs/a.txt"), "my edit");
  EXPECT_EQ(serverContent("Docs\\a (Local Copy).txt"), "<absent>");
  EXPECT_EQ(newOutput(), Commands{});
  EXPECT_EQ(newInput(), Commands{});
  EXPECT_EQ(state("Docs\\a.txt", true), 1);
  EXPECT_EQ(state("Docs\\a.txt", false), 2);
  EXPECT_EQ(row("Docs\\a.txt").hash.value, pvtest::sha256Hex("my edit"));
  EXPECT_TRUE(listener->events("notify 2").empty());
}

// Empty files are files: a new one reaches the server once it stayed empty through a
// pass, and one cut to nothing is an edit that reaches it too.
TEST_F(PVDiffPoolScenarioTest, EmptyFilesAreChangesLikeAnyOther) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"new empty file", "empty.txt"},
      {"file cut to nothing", "a.txt"},
  };
  convergeOnDocs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file;
    root.writeFile("Docs/" + file, "");
    markLocal("Docs\\");
    ASSERT_TRUE(waitConverged());
    EXPECT_EQ(serverContent("Docs\\" + file), "");
    EXPECT_EQ(state("Docs\\" + file, true), 1);
    EXPECT_EQ(state("Docs\\" + file, false), 2);
  }
  // and nothing goes up twice
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(newOutput(), (Commands{"CreateFile Docs\\empty.txt", "CreateFile Docs\\a.txt"}));
}

// A command that fails is made again after a growing wait, without any new change, and
// reaches the server once it can; the user is told once that changes wait, and once
// that the server is full. The batch that leaves the change waiting ends only after the
// count of waiting changes was told (it is no completed sync), and the count goes back
// to none once the upload went through.
TEST_F(PVDiffPoolScenarioTest, AFailedUploadIsTriedAgainUntilItGoesThrough) {
  struct Case {
    const char* name;
    bool full;
    const char* notice;
  };
  const Case cases[] = {
      {"connection broke", false, "notify 2 Some changes could not be sent"},
      {"server full", true, "notify 2 The server has no room left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->addDirectory("Docs\\");
    server->addFile("Docs\\a.txt", "alpha", "ea:1");
    withoutPlaceholders();
    startPool();
    pool->stop(true);
    pool->setRetryDelays(std::chrono::milliseconds(20), std::chrono::milliseconds(80));
    pool->start();
    ASSERT_TRUE(waitConverged());
    listener->clear();
    serverProcessor->failedUploads = 0;
    serverProcessor->failingFull = c.full;
    serverProcessor->failingBelow = "Docs\\";
    root.writeFile("Docs/a.txt", std::string("edit while ") + c.name);
    markLocal("Docs\\");
    {
      std::unique_lock<std::mutex> lock(cycleMutex);
      ASSERT_TRUE(cycleChanged.wait_for(lock, std::chrono::seconds(20), [this] {
        return serverProcessor->failedUploads.load() >= 3;
      }));
    }
    EXPECT_EQ(serverContent("Docs\\a.txt"), "alpha");
    {
      const std::vector<std::string> told = listener->events();
      const auto waiting = std::find(told.begin(), told.end(), "waiting 1");
      ASSERT_NE(waiting, told.end()) << "the waiting change was never told";
      EXPECT_LT(waiting - told.begin(),
                std::find(told.begin(), told.end(), "finished") - told.begin())
          << "the batch ended before the waiting change was told";
    }
    serverProcessor->failingBelow.clear();
    {
      std::unique_lock<std::mutex> lock(cycleMutex);
      ASSERT_TRUE(cycleChanged.wait_for(lock, std::chrono::seconds(20), [this, &c] {
        return serverContent("Docs\\a.txt") == std::string("edit while ") + c.name;
      }));
    }
    ASSERT_TRUE(waitConverged());
    EXPECT_EQ(state("Docs\\a.txt", true), 1);
    EXPECT_EQ(state("Docs\\a.txt", false), 2);
    EXPECT_EQ(listener->events(c.notice).size(), 1u);
    EXPECT_EQ(listener->events("waiting ").back(), "waiting 0");
    // the server's lack of room is cleared once the upload went through
    EXPECT_EQ(listener->events("notify 2 The server has room again").size(), c.full ? 1u : 0u);
    pool.reset();
    resetSeen();
    newOutput();
    newInput();
    server->remove("Docs\\a.txt");
    server->remove("Docs\\");
    std::filesystem::remove_all(root.nativeOf("Docs"));
    startPool();
    ASSERT_TRUE(waitConverged());
    pool.reset();
  }
}

// An upload that found its file unreadable (removed just then, and made again as it
// was: the same name, size and time, as an unpacked archive makes it) sent nothing and
// left its row as the pass did; no change of the file ever hands it on again. It is
// made again within seconds, well before the back-off of failed commands, and the user
// is not told of changes that could not be sent.
TEST_F(PVDiffPoolScenarioTest, AnUploadThatFoundItsFileUnreadableIsMadeAgainSoon) {
  server->addDirectory("Docs\\");
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());
  listener->clear();
  serverProcessor->unsettledUploads = 1;
  root.writeFile("Docs/new.txt", "made, removed and made again");
  markLocal("Docs\\");
  {
    std::unique_lock<std::mutex> lock(cycleMutex);
    ASSERT_TRUE(cycleChanged.wait_for(lock, std::chrono::seconds(15), [this] {
      return serverContent("Docs\\new.txt") == "made, removed and made again";
    }));
  }
  EXPECT_EQ(serverProcessor->unsettledUploads.load(), 0);
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(state("Docs\\new.txt", true), 1);
  EXPECT_EQ(state("Docs\\new.txt", false), 2);
  EXPECT_TRUE(listener->events("notify 2 Some changes could not be sent").empty());
}

// A first sync over a folder that already holds files at the server's names: a file
// with other bytes is kept as a local copy and the server's version is fetched (never
// sent over it); a file with the same bytes is simply in sync, with no copy.
TEST_F(PVDiffPoolScenarioTest, AFirstSyncOverOlderCopiesKeepsBothVersions) {
  struct Case {
    const char* name;
    std::string here;
    std::string there;
    const char* copy;  // the local copy's name, or nullptr for none
  };
  const Case cases[] = {
      {"older.txt", "old words", "newer words on the server", "older (Local Copy).txt"},
      {"same size.txt", "AAAA", "BBBB", "same size (Local Copy).txt"},
      {"equal.txt", "equal bytes", "equal bytes", nullptr},
      {"cut.bin", std::string(3000, 'z'), std::string(9000, 'z'), "cut (Local Copy).bin"},
  };
  server->addDirectory("Docs\\");
  for (const Case& c : cases) {
    server->addFile(std::string("Docs\\") + c.name, c.there, std::string("e") + c.name + ":1");
    root.writeFile(std::string("Docs/") + c.name, c.here);
  }
  withoutPlaceholders();
  startPool();
  ASSERT_TRUE(waitConverged());

  std::set<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    expected.insert("Docs/" + name);
    EXPECT_TRUE(serverContent("Docs\\" + name) == c.there);
    EXPECT_TRUE(root.readFile("Docs/" + name) == c.there);
    EXPECT_EQ(state("Docs\\" + name, true), 1);
    EXPECT_EQ(state("Docs\\" + name, false), 2);
    if (c.copy) {
      const std::string copy = c.copy;
      expected.insert("Docs/" + copy);
      EXPECT_TRUE(root.readFile("Docs/" + copy) == c.here);
      EXPECT_TRUE(serverContent("Docs\\" + copy) == c.here);
    }
  }
  EXPECT_EQ(filesUnder(root), expected);
  for (const std::string& command : newOutput()) {
    EXPECT_EQ(command.find("equal.txt"), std::string::npos) << command;
  }
}

namespace {

// A stop asked for while a pass replays many marks ends the pass at the next folder:
// the folders after it are not listed, and their marks wait for the next pass.
TEST_F(PVDiffPoolScenarioTest, AStopEndsAPassAtTheNextFolder) {
  convergeOnDocs();
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) server->addDirectory("Docs\\f" + std::to_string(i) + "\\");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  std::mutex held;
  std::condition_variable changed;
  bool listingHeld = false;
  bool release = false;
  int listed = 0;
  server->beforeListing = [&](const std::string&) {
    std::unique_lock<std::mutex> lock(held);
    ++listed;
    if (listingHeld) return;
    listingHeld = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
  };
  for (int i = 0; i < kFolders; ++i) markLocal("Docs\\f" + std::to_string(i) + "\\");
  {
    std::unique_lock<std::mutex> lock(held);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return listingHeld; }));
  }
  std::thread stopper([&] { pool->stop(true); });
  ASSERT_TRUE(ov::test::waitUntil([&] { return !pool->isRunning(); }, std::chrono::seconds(20)));
  {
    std::lock_guard<std::mutex> lock(held);
    release = true;
  }
  changed.notify_all();
  stopper.join();
  server->beforeListing = nullptr;
  std::lock_guard<std::mutex> lock(held);
  // the held listing, and at most the one folder begun as the stop came
  EXPECT_LE(listed, 2);
}

}  // namespace

// A new folder at the top of the sync folder is marked twice, as the watcher marks it
// (the sync folder's root for the new entry, the folder itself for its files), in either
// order: the root's refresh lists the top folders too, so the folders beside the new one
// are listed once for both marks, and once more when the folder made on the server is
// compared.
class PVNewTopFolderScenarioTest : public PVDiffPoolScenarioTest,
                                   public ::testing::WithParamInterface<bool> {};

TEST_P(PVNewTopFolderScenarioTest, ListsTheFoldersBesideItOncePerPass) {
  const bool rootFirst = GetParam();
  server->addDirectory("Other\\");
  server->addFile("Other\\o.txt", "other", "eo:1");
  server->addDirectory("Docs\\Sub\\");
  convergeOnDocs();
  root.writeFile("New/n.txt", "new");
  // Both marks are made while a pass lists a folder below Docs (which lists no top
  // folder), so that the next replay holds both, as a replay does after a quick copy.
  auto marked = std::make_shared<std::atomic<bool>>(false);
  auto others = std::make_shared<std::atomic<int>>(0);
  server->beforeListing = [marked, others, rootFirst, ctx = context](const std::string& path) {
    if (path == "Other\\" && marked->load()) ++*others;
    if (path != "Docs\\Sub\\" || marked->exchange(true)) return;
    for (const char* folder : rootFirst ? std::vector<const char*>{"", "New\\"}
                                        : std::vector<const char*>{"New\\", ""}) {
      ctx->files().updateMemdb(pv::PVSafePath::relative(folder), std::string());
    }
  };
  markLocal("Docs\\Sub\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return serverContent("New\\n.txt") == "new"; },
                                  std::chrono::seconds(60)));
  ASSERT_TRUE(waitConverged());
  server->beforeListing = nullptr;
  EXPECT_TRUE(marked->load());
  EXPECT_EQ(state("New\\n.txt", false), 2);
  EXPECT_EQ(state("Other\\o.txt", false), 2);
  EXPECT_EQ(others->load(), 2);
}

INSTANTIATE_TEST_SUITE_P(MarkOrders, PVNewTopFolderScenarioTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "RootFirst" : "FolderFirst");
                         });

// A marked folder's refresh lets its disk listing go once it was compared with the
// stored one, before the server's listing is taken: a folder of 100,000 entries is held
// as two listings at a time, not three.
TEST_F(PVDiffPoolScenarioTest, ARefreshHoldsNoDiskListingWhileTheServerLists) {
  convergeOnDocs();
  auto heldAtServer = std::make_shared<std::atomic<int>>(-1);
  server->beforeListing = [held = local->heldListings, heldAtServer](const std::string& path) {
    if (path == "Docs\\") heldAtServer->store(held->load());
  };
  root.writeFile("Docs/n.txt", "new");
  markLocal("Docs\\");
  ASSERT_TRUE(waitConverged());
  server->beforeListing = nullptr;
  EXPECT_EQ(serverContent("Docs\\n.txt"), "new");
  EXPECT_EQ(heldAtServer->load(), 0);
}
