// The fault-run scenarios of listings shaped otherwise than the project's own server
// shapes them: the folder's own entry last in its answer or missing from it, and hrefs
// that write "[" and "]" unescaped (as nginx does). No order is fixed in a multi-status
// answer, and a listing that lacks an entry says nothing of it: nothing may be deleted
// on either side, and what changes on each side still goes across. See
// PVFaultSuiteFixture.h for what every run checks.

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class ShapedListings : public FaultSuite, public ::testing::WithParamInterface<bool> {
 protected:
  // Every listing of alice's tree from now on takes `shape` (see tests/server/README.md).
  static void shapeListings(FaultRun& run, json shape) {
    const pv::test::PVHttpReply reply =
        pv::test::httpExchange(run.server().port(), "POST", "/_control/listing", shape.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // Tells the process of server changes to files, as the server's notices do (a seed
  // sends none): `action` "add" or "update", paths below alice's home.
  static void pushChanges(FaultRun& run, const std::string& action,
                          const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      run.server().control("POST", "sync/push",
                           {{"path", FaultRun::home() + "/" + path}, {"action", action}});
    }
  }

  // The figures of a run's end: files missing on one side, bytes of files that differ
  // between the two sides, and copies made up (" (Local Copy)" files), besides the
  // bytes lost that `finish` counts. Printed as one line, after `phase` when given.
  static void printFigures(FaultRun& run, int64_t lost, const std::string& phase = "") {
    const FaultTree remote = run.serverTree();
    const FaultTree local = run.localTree();
    int missing = 0;
    int64_t differ = 0;
    int copies = 0;
    for (const auto& [path, file] : remote) {
      auto there = local.find(path);
      if (there == local.end()) {
        ++missing;
      } else if (!(there->second == file)) {
        differ += std::max(file.size, there->second.size);
      }
    }
    for (const auto& [path, file] : local) {
      if (remote.count(path) == 0) ++missing;
      if (path.find(" (Local Copy)") != std::string::npos) ++copies;
    }
    std::cout << "[fault-run] " << run.scenario() << (phase.empty() ? "" : ", " + phase)
              << ": files missing " << missing << "  bytes lost " << lost << "  bytes that differ "
              << differ << "  copies made up " << copies << std::endl;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(copies, 0);
  }
};

// A synchronised tree whose listings then put the folder's own entry last (the account's
// home among them: its first real entry is the folder Docs/), leave it out of one folder,
// and write "[" and "]" unescaped in every href. Changes on both sides follow, in those
// folders and at the top, and the process is restarted once: every file stays on both
// sides and every change goes across.
TEST_P(ShapedListings, ListingsInAnyOrderOrNotWholeDeleteNothing) {
  const bool onDemand = GetParam();
  FaultRun run(*server, std::string("own entry last or missing, [ ] unescaped") +
                            (onDemand ? ", on demand" : ""));
  run.setOnDemand(onDemand);
  run.seedServer({{"Docs/a.txt", "alpha"},
                  {"Docs/b[1].txt", "bracketed"},
                  {"Docs/[draft] notes.txt", "a draft"},
                  {"Docs/Sub/c.txt", "deep"},
                  {"Lost/x.txt", "in a folder listed without its own entry"},
                  {"Lost/y[2].txt", "bracketed, there too"},
                  {"Zeta/z.txt", "the last folder"}});
  run.writeLocal("Docs/mine.txt", "made here");
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  shapeListings(
      run,
      {{"path", FaultRun::home() + "/"}, {"prefix", true}, {"self", "last"}, {"unescaped", "[]"}});
  shapeListings(run, {{"path", FaultRun::home() + "/Lost/"}, {"self", "missing"}});
  shapeListings(run, {{"path", FaultRun::home() + "/Zeta/"}, {"self", "missing"}});
  run.countFault(3);

  // Changes in every shaped folder, on both sides, so that each is listed again.
  run.seedServer({{"Docs/a.txt", "alpha, changed on the server"},
                  {"Docs/new[3].txt", "new on the server"},
                  {"Lost/x.txt", "changed on the server"}});
  run.writeLocal("Docs/Sub/here.txt", "made here later");
  run.writeLocal("Lost/here[4].txt", "made here, in the folder listed without its own entry");
  run.writeLocal("Zeta/z.txt", "changed here");
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  // The full passes of a start list every folder, the account's home first.
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  run.seedServer({{"New/n.txt", "a new top-level folder"}});
  run.start();
  run.countFault();
  finish(run, false);
  printFigures(run, run.bytesLost());
  EXPECT_EQ(run.readLocal("Docs/b[1].txt"), "bracketed");
  EXPECT_EQ(run.readLocal("Lost/x.txt"), "changed on the server");
  stopAndCheck(run);
}

// In the program's default mode, own folders only, a folder is synchronised when its
// own entry names this account as its owner. Sub-folders at several depths whose
// listings lack their own entry (the test server's "missing" shape), or give it without
// the owner (a 404 propstat for it), say nothing of their files: nothing of them is
// deleted here, by the passes after a change nor by the full passes of a start, and the
// changes made meanwhile around and in them go across. Once the listings are whole
// again, the server's change in such a folder comes too.
TEST_P(ShapedListings, OwnFoldersOnlyListingsWithoutTheOwnerDeleteNothing) {
  const bool onDemand = GetParam();
  FaultRun run(*server, std::string("own folders only, own entry or its owner missing") +
                            (onDemand ? ", on demand" : ""));
  run.setOnDemand(onDemand);
  run.setSyncMode(0);
  run.seedServer({{"Docs/a.txt", "alpha"},
                  {"Lost/x.txt", "in a folder listed without its own entry"},
                  {"Lost/y.bin", randomBytes(96 * 1024, 7)},
                  {"Lost/Sub/c.txt", "below that folder"},
                  {"Plain/p.txt", "in a folder whose own entry has no owner"},
                  {"Docs/Deep/Owner/o.txt", "three levels down, no owner given"},
                  {"Docs/Deep/Owner/o.bin", randomBytes(64 * 1024, 8)}});
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  const std::string home = FaultRun::home();
  shapeListings(run, {{"path", home + "/Lost/"}, {"self", "missing"}});
  shapeListings(run, {{"path", home + "/Plain/"}, {"self_without", {"collectionowner"}}});
  shapeListings(run, {{"path", home + "/Docs/Deep/Owner/"}, {"self_without", {"collectionowner"}}});
  run.countFault(3);

  // Changes beside and in the shaped folders, on both sides, so that each is listed again.
  run.seedServer({{"Docs/a.txt", "alpha, changed on the server"},
                  {"Docs/Deep/d.txt", "new on the server, beside a shaped folder"}});
  pushChanges(run, "update", {"Docs/a.txt"});
  pushChanges(run, "add", {"Docs/Deep/d.txt"});
  run.writeLocal("Lost/here.txt", "made here, in the folder listed without its own entry");
  run.writeLocal("Plain/p.txt", "changed here");
  run.writeLocal("Docs/Deep/Owner/mine.txt", "made here, three levels down");
  EXPECT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  printFigures(run, run.bytesLost(), "changes made");

  // The full passes of a start list every folder, the shaped ones among them.
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  run.start();
  run.countFault();
  EXPECT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  printFigures(run, run.bytesLost(), "started again");

  // Whole listings again: a change the server made in such a folder comes down.
  shapeListings(run, {{"path", home + "/Lost/"}});
  shapeListings(run, {{"path", home + "/Plain/"}});
  shapeListings(run, {{"path", home + "/Docs/Deep/Owner/"}});
  run.seedServer({{"Lost/x.txt", "changed on the server once listed whole"}});
  pushChanges(run, "update", {"Lost/x.txt"});
  finish(run, false);
  printFigures(run, run.bytesLost(), "listed whole again");
  EXPECT_EQ(run.readLocal("Lost/x.txt"), "changed on the server once listed whole");
  EXPECT_EQ(run.readLocal("Docs/Deep/Owner/o.txt"), "three levels down, no owner given");
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(, ShapedListings, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Placeholders" : "Downloads";
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
