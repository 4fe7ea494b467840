#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PVScenarioHarness.h"
#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"
#include "runtime/fs/OVFileLock.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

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
  EXPECT_EQ(serverContent("My\\.parvel"), "<absent>");
}

// Local changes in a synchronised folder, each found through the folder's change mark.
struct LocalCase {
  const char* name;
  std::function<void(ov::test::TempDir&)> change;
  std::vector<std::string> output;
  std::function<void(PVDiffPoolScenarioTest&)> check;
};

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
        LocalCase{"NewEmptyFile",
                  [](ov::test::TempDir& r) { r.writeFile("Docs/e.txt", ""); },
                  {},
                  [](PVDiffPoolScenarioTest& t) {
                    EXPECT_EQ(t.serverContent("Docs\\e.txt"), "<absent>");
                    EXPECT_EQ(t.state("Docs\\e.txt", true), 1);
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

// Server changes, found through the folder's change mark (as a notification marks it).
struct ServerCase {
  const char* name;
  std::function<void(pvtest::FakeServerModule&)> change;
  std::vector<std::string> input;
  const char* file;
  const char* content;  // null: gone
};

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

// While the local file cannot be renamed to its copy, the server version is not fetched
// over it: nothing is queued for it, and it is settled once the rename works.
TEST_F(PVDiffPoolScenarioTest, AFailedLocalCopyRenameQueuesNothingAndIsRetried) {
  convergeOnDocs();
  root.writeFile("Docs/a.txt", "mine");
  server->addFile("Docs\\a.txt", "theirs", "ea:2");
  {
    ov::fs::OVFileLock lock = ov::fs::OVFile(root.text("Docs/a.txt")).getLock();
    ASSERT_TRUE(lock.lock());
    markLocal("Docs\\");
    ASSERT_TRUE(waitCycles(6));
    EXPECT_EQ(newInput(), Commands{});
    EXPECT_EQ(root.readFile("Docs/a.txt"), "mine");
    EXPECT_FALSE(root.exists("Docs/a (Local Copy).txt"));
    EXPECT_EQ(state("Docs\\a.txt", true), 3);
    EXPECT_EQ(state("Docs\\a.txt", false), 3);
  }
  ASSERT_TRUE(waitConverged());
  EXPECT_EQ(root.readFile("Docs/a.txt"), "theirs");
  EXPECT_EQ(root.readFile("Docs/a (Local Copy).txt"), "mine");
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

}  // namespace
