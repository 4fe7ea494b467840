/*
 * Checks what the directory actions leave behind: commands in a queue, rows in the state database
 * and directories in the pending queue. A test fills the fake server tree, the sync folder or the
 * store, calls an action, then reads the recording listeners and the rows. Commands for the local
 * side land in input, those for the server in output, and nothing here runs them.
 */
#include <gtest/gtest.h>

#include <queue>
#include <string>
#include <vector>

#include "PVEngineTestSupport.h"
#include "modules/core/src/engine/PVDirectoryDiffActions.h"
#include "runtime/fs/OVFile.h"

namespace {

using pv::PVFile;
using Commands = std::vector<std::string>;

// The server fake is given no context, so it looks a listing up by the path exactly as asked for;
// the records walked here therefore carry display paths.
class PVDirectoryDiffActionsTest : public pvtest::EngineFixture {
 protected:
  pv::PVDirectoryDiffActions actions() {
    return pv::PVDirectoryDiffActions(ov::OVAutoPtr<pv::PVILocalSyncModule>(local),
                                      ov::OVAutoPtr<pv::PVISyncModule>(server), pending);
  }
  // A display path without a row yields the state of an empty record, not a failure; rowCount
  // tells the two apart.
  int64_t storeStateOf(const std::string& display) {
    return static_cast<int64_t>(row(display).storeState);
  }

  // Outlives the temporary returned by actions(), so it gathers what successive calls add.
  std::queue<ov::fs::OVPath> pending;
};

// A server directory missing locally arrives breadth first: the directory, its
// subfolder, its file, then the subfolder's file, each with a row in store state 7 and
// the listed record (size, etag, item id) in its command.
TEST_F(PVDirectoryDiffActionsTest, CreateLocalWalksTheServerTreeBreadthFirst) {
  PVFile docs = server->addDirectory("Docs\\");
  server->addFile("Docs\\a.txt", "hello", "ea:3");
  server->addDirectory("Docs\\Sub\\");
  server->addFile("Docs\\Sub\\b.txt", "bee", "eb:1");

  actions().onCreateLocal(docs, context);

  EXPECT_EQ(input->queued(), (Commands{"CreateDir Docs\\", "CreateDir Docs\\Sub\\",
                                       "CreateFile Docs\\a.txt", "CreateFile Docs\\Sub\\b.txt"}));
  EXPECT_TRUE(output->queued().empty());
  for (const char* display : {"Docs\\", "Docs\\Sub\\", "Docs\\a.txt", "Docs\\Sub\\b.txt"}) {
    SCOPED_TRACE(display);
    EXPECT_EQ(storeStateOf(display), 7);
  }
  EXPECT_EQ(rowCount(), 4);
  // The listener stores texts and records together, so index 2 is the third command above: hello
  // gives size 5, and the packed etag ea:3 splits into hash ea and counter 3.
  const PVFile fileA = input->records()[2];
  EXPECT_EQ(fileA.size, 5);
  EXPECT_EQ(fileA.etag, pv::PVHash("ea", 3));
  EXPECT_EQ(fileA.itemId, "a.txt");
  EXPECT_EQ(input->records()[3].etag, pv::PVHash("eb", 1));
  EXPECT_EQ(context->inputQueue().size(), 4u);
  EXPECT_TRUE(pending.empty());
}

// Server names that are not plain names never become local commands or rows; the
// rest of the walk goes on.
TEST_F(PVDirectoryDiffActionsTest, CreateLocalRefusesNamesThatLeaveTheirFolder) {
  PVFile docs = server->addDirectory("Docs\\");
  server->addFile("Docs\\ok.txt", "x");
  const std::vector<std::string> unsafe = {"Docs\\..\\x", "Docs\\a/b", "Docs\\..\\",
                                           std::string("Docs\\n\x01l"), "Docs\\.\\"};
  for (const std::string& path : unsafe) {
    PVFile bad = pvtest::FakeServerModule::makeRecord(path, path.back() == '\\');
    bad.dir = "Docs\\";
    server->addRaw(bad, "evil");
  }

  actions().onCreateLocal(docs, context);

  EXPECT_EQ(input->queued(), (Commands{"CreateDir Docs\\", "CreateFile Docs\\ok.txt"}));
  EXPECT_EQ(rowCount(), 2);
  EXPECT_EQ(server->listings(), 1);  // the refused folders are never listed

  // A refused directory itself queues nothing.
  PVFile outside = pvtest::FakeServerModule::makeRecord("..\\", true);
  actions().onCreateLocal(outside, context);
  EXPECT_EQ(input->queued().size(), 2u);
}

TEST_F(PVDirectoryDiffActionsTest, CreateLocalSkipsAFolderWhoseListingTimesOut) {
  PVFile docs = server->addDirectory("Docs\\");
  server->addDirectory("Docs\\Slow\\");
  server->addFile("Docs\\Slow\\lost.txt", "x");
  server->addDirectory("Docs\\Fast\\");
  server->addFile("Docs\\Fast\\kept.txt", "x");
  server->timeOutOn("Docs\\Slow\\");

  actions().onCreateLocal(docs, context);

  EXPECT_EQ(input->queued(),
            (Commands{"CreateDir Docs\\", "CreateDir Docs\\Fast\\", "CreateDir Docs\\Slow\\",
                      "CreateFile Docs\\Fast\\kept.txt"}));
}

TEST_F(PVDirectoryDiffActionsTest, CreateRemoteOfAnEmptyDirectoryQueuesOneCommand) {
  root.makeDir("Empty");
  PVFile a = pvtest::FakeServerModule::makeRecord("Empty\\", true);
  PVFile b = a;
  // Only path differs between the two records, so the expected text shows that the command carries
  // the second one's.
  b.path = "0000000026a7\\";
  actions().onCreateRemote(a, b, context);
  EXPECT_EQ(output->queued(), (Commands{"CreateDir 0000000026a7\\"}));
  EXPECT_TRUE(input->queued().empty());
}

TEST_F(PVDirectoryDiffActionsTest, CreateRemoteWalksTheLocalTreeBreadthFirst) {
  root.writeFile("New/f.txt", "hello");
  root.writeFile("New/Sub/g.txt", "gee");
  // Left out as a folder compare leaves them out.
  root.writeFile("New/hidden.txt", "x");
  root.writeFile("New/Sub/temp.txt", "x");
  // Asserted because a file left without the attribute would be walked like f.txt, and the command
  // list below would fail for a misleading reason.
  ASSERT_TRUE(ov::fs::OVFile(root.text("New/hidden.txt")).setAttributes(ov::fs::OVFile::Hidden));
  ASSERT_TRUE(
      ov::fs::OVFile(root.text("New/Sub/temp.txt")).setAttributes(ov::fs::OVFile::Temporary));
  storeRow("", "n-id\\", "New", 1, 0);
  PVFile a = pvtest::FakeServerModule::makeRecord("New\\", true);
  actions().onCreateRemote(a, a, context);
  EXPECT_EQ(output->queued(), (Commands{"CreateDir New\\", "CreateDir New\\Sub\\",
                                        "CreateFile New\\f.txt", "CreateFile New\\Sub\\g.txt"}));
  EXPECT_EQ(output->records()[2].size, 5);
  EXPECT_EQ(storeStateOf("New\\"), 4);
}

TEST_F(PVDirectoryDiffActionsTest, SyncQueuesTheDirectoryAndRecordsAnUnknownOne) {
  storeRow("", "f-docs\\", "Docs", 1, 2);
  PVFile known = pvtest::FakeServerModule::makeRecord("Docs\\", true);
  actions().onSync(known, known, context);
  EXPECT_EQ(rowCount(), 1);
  // Stops the test here when nothing was queued, since front() on an empty queue is undefined.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.front().toString(), "Docs\\");

  PVFile unknown = pvtest::FakeServerModule::makeRecord("Other\\", true);
  actions().onSync(unknown, unknown, context);
  EXPECT_EQ(rowCount(), 2);
  // The unknown directory gets a row as well as its pending entry, so both counts go from 1 to 2.
  EXPECT_EQ(storeStateOf("Other\\"), 3);
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_TRUE(input->queued().empty());
  EXPECT_TRUE(output->queued().empty());
}

TEST_F(PVDirectoryDiffActionsTest, DeletesGoToTheirSideWithTheirStoreState) {
  storeRow("", "f-docs\\", "Docs", 1, 2);
  storeRow("", "f-old\\", "Old", 1, 2);
  actions().onDeleteLocal(row("Docs\\"), context);
  actions().onDeleteRemote(row("Old\\"), context);
  EXPECT_EQ(input->queued(), (Commands{"DeleteDir f-docs\\"}));
  EXPECT_EQ(output->queued(), (Commands{"DeleteDir f-old\\"}));
  // Both rows were stored with the same store state, so the difference comes from the actions: 7
  // for work on the local side, 4 for the server, as in the create tests. Queueing a delete leaves
  // the row in place.
  EXPECT_EQ(storeStateOf("Docs\\"), 7);
  EXPECT_EQ(storeStateOf("Old\\"), 4);
}

}  // namespace
