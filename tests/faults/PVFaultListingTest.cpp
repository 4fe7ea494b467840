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

  // The figures of a run's end: files missing on one side, bytes of files that differ
  // between the two sides, and copies made up (" (Local Copy)" files), besides the
  // bytes lost that `finish` counts. Printed as one line.
  static void printFigures(FaultRun& run, int64_t lost) {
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
    std::cout << "[fault-run] " << run.scenario() << ": files missing " << missing
              << "  bytes lost " << lost << "  bytes that differ " << differ << "  copies made up "
              << copies << std::endl;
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

INSTANTIATE_TEST_SUITE_P(, ShapedListings, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Placeholders" : "Downloads";
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
