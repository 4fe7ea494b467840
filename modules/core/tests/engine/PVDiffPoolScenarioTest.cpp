#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PVScenarioHarness.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace {

using pv::PVFile;
namespace cf = ov::platform::cloudfiles;

class PVDiffPoolScenarioTest : public pvtest::ScenarioFixture {
 protected:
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

}  // namespace
