// The fault-run scenarios of process deaths: kill -9 at points of an initial sync, of
// uploads and of downloads, each followed by a restart. Each synchronises alice's
// account in a process of its own and checks that the server's tree, the local tree
// and the state database agree byte for byte, that SQLite finds the database sound and
// that no version the scenario made was lost. Each prints one line: scenario, faults
// injected, bytes lost, seconds to converge.

#include <gtest/gtest-spi.h>
#include <unistd.h>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

// No thread of a synchronising process sent a request to the mount that process served:
// a kill landing during such a request leaves that thread waiting for good, so the
// process never ends and the folder hangs (the run then fails at that kill).
void expectNoWaitOnOwnMount(const FaultRun& run) { EXPECT_EQ(run.ownMountRequests(), ""); }

// The generator of a scenario's kill points; its seed goes to the log, so that a failing
// run can be told apart and repeated.
std::mt19937 killPoints(const FaultRun& run, unsigned seed) {
  std::cerr << run.scenario() << ": kill points from seed " << seed << std::endl;
  return std::mt19937(seed);
}

// The same initial sync with no fault: the measure the others are read against.
TEST_F(FaultSuite, InitialSyncWithoutFaults) {
  FaultRun run(*server, "initial sync, no fault");
  seedInitialTree(run);
  run.start();
  finish(run);
  expectNoWaitOnOwnMount(run);
}

// kill -9 at ten points of an initial sync (listings, downloads mid-body, uploads,
// folder creation), each followed by a restart; every point must meet its request
// while the sync is still under way.
constexpr double kPace = 0.1;
TEST_F(FaultSuite, KillDuringInitialSync) {
  FaultRun run(*server, "kill -9 during initial sync");
  seedInitialTree(run);
  // The sync outlasts its kill points: with every ten points more folders to make, files
  // to send and files to fetch, and a server that takes a while over each request.
  for (int round = 0; round < soakRounds(); ++round) {
    const std::string tag = std::to_string(round);
    std::map<std::string, std::string> more;
    for (int i = 0; i < 12; ++i) {
      more["More" + tag + "/s" + std::to_string(i) + ".bin"] =
          randomBytes(8 * 1024, 1000 + static_cast<unsigned>(round * 100 + i));
    }
    run.seedServer(more);
    for (int i = 0; i < 8; ++i) {
      run.writeLocal("Mine" + tag + "_" + std::to_string(i % 4) + "/m" + std::to_string(i) + ".bin",
                     randomBytes(8 * 1024, 5000 + static_cast<unsigned>(round * 100 + i)));
    }
  }
  server->control("POST", "pace", {{"seconds", kPace}});
  run.start();
  std::mt19937 random = killPoints(run, 7);
  const std::vector<std::string> methods = {"*",   "GET", "MKCOL", "*", "GET",
                                            "PUT", "*",   "PUT",   "*", "*"};
  const int points = 10 * soakRounds();
  int met = 0;
  for (int point = 0; point < points; ++point) {
    const std::string& method = methods[point % methods.size()];
    // a point waits for its request for as long as the sync has not converged, however
    // slow a restart is
    if (killAt(run, holdFault(method, static_cast<int>(random() % (method == "*" ? 5 : 2))), {},
               kConverge)) {
      ++met;
    }
  }
  server->control("POST", "pace", {{"seconds", 0}});
  finish(run);
  expectNoWaitOnOwnMount(run);
  EXPECT_EQ(met, points) << "kill points that fell inside the initial sync";
}

// kill -9 at ten points of uploads of changed and new files after a first sync. Every
// other upload under way never reaches the server; the others land there after the
// client is gone (only the answer is lost), so the restart meets the bytes it sent on
// both sides.
TEST_F(FaultSuite, KillDuringUpload) {
  FaultRun run(*server, "kill -9 during upload");
  seedInitialTree(run);
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  // twenty new files and an edit wait to go up when the kills begin; between kills the
  // edited file changes again
  for (int i = 0; i < 10 * soakRounds() + 10; ++i) {
    run.writeLocal("Up/file" + std::to_string(i) + ".bin",
                   randomBytes(64 * 1024 + static_cast<size_t>(i) * 4096, 100 + i));
  }
  std::mt19937 random = killPoints(run, 11);
  const int points = 10 * soakRounds();
  int met = 0;
  for (int point = 0; point < points; ++point) {
    run.writeLocal("Docs/a.txt", "alpha, edit " + std::to_string(point));
    // a new file with every point as well: a point that lets one upload through still
    // meets the next once the files written before have all gone up
    run.writeLocal("Up/later" + std::to_string(point) + ".bin",
                   randomBytes(64 * 1024, 500 + point));
    if (killAt(run, holdFault("PUT", static_cast<int>(random() % 2), point % 2 == 1), {},
               kConverge)) {
      ++met;
    }
  }
  finish(run);
  expectNoWaitOnOwnMount(run);
  EXPECT_EQ(met, points) << "kill points that fell inside an upload";
}

// kill -9 at ten points of downloads of new and changed server files, mid-body. Each
// point's fault is in place before the server's change lands: a client that fetches a
// change at once would otherwise finish before the fault could meet its GET.
TEST_F(FaultSuite, KillDuringDownload) {
  FaultRun run(*server, "kill -9 during download");
  seedInitialTree(run);
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  // twenty new files and a new version of a large one wait to come down when the kills
  // begin; between kills the large one changes again
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10 * soakRounds() + 10; ++i) {
    files["Down/file" + std::to_string(i) + ".bin"] =
        randomBytes(192 * 1024 + static_cast<size_t>(i) * 8192, 200 + i);
  }
  std::mt19937 random = killPoints(run, 13);
  const int points = 10 * soakRounds();
  int met = 0;
  for (int point = 0; point < points; ++point) {
    if (point > 0) {
      // a new file with every later point as well: a point that lets one download through
      // still meets the next
      files.clear();
      files["Down/later" + std::to_string(point) + ".bin"] = randomBytes(192 * 1024, 400 + point);
    }
    files["Docs/big.bin"] = randomBytes(1536 * 1024, 300 + point);
    const bool hit = killAt(
        run, holdFault("GET", static_cast<int>(random() % 2)),
        [&run, &files] {
          run.seedServer(files);
          // the server announces the writes, as it does every write
          run.server().control(
              "POST", "sync/push",
              {{"path", FaultRun::home() + "/Docs/big.bin"}, {"action", "update"}});
          if (files.size() > 1) {
            run.server().control(
                "POST", "sync/push",
                {{"path", FaultRun::home() + "/Down/"}, {"action", "add"}, {"collection", true}});
          }
        },
        kConverge);
    if (hit) ++met;
  }
  finish(run);
  expectNoWaitOnOwnMount(run);
  EXPECT_EQ(met, points) << "kill points that fell inside a download";
}

// The harness's own check that a process a kill cannot end fails the run instead of
// hanging it: a thread of the process opens a placeholder through the mount the process
// serves (which the runtime never does) and waits there while the download is held.
// SIGKILL then leaves that thread waiting for good; the kill fails with what the
// threads wait in, the mount's connection is aborted, and a restart converges.
FaultRun* gStuckRun = nullptr;
TEST_F(FaultSuite, AProcessAKillCannotEndFailsTheRunInsteadOfHangingIt) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  if (!fuseControlAvailable()) GTEST_SKIP() << "no fuse control file system";
  FaultRun run(*server, "kill -9 with a thread on its own mount");
  run.setOnDemand(true);
  run.seedServer({{"Held/big.bin", randomBytes(512 * 1024, 500)}});
  run.start();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        const auto rows = run.rows();
        auto found = rows.find("Held/big.bin");
        return found != rows.end() && found->second["local"] == 1 &&
               run.localExists("Held/big.bin");
      },
      kConverge))
      << run.describe("no placeholder");
  server->addFault({{"method", "GET"},
                    {"path", FaultRun::home() + "/"},
                    {"prefix", true},
                    {"delay", 60},
                    {"times", 1}});
  run.openThroughOwnMount("Held/big.bin");
  ASSERT_TRUE(ov::test::waitUntil([&] {
    for (const json& fault : server->faults()) {
      if (fault.value("times", 1) == 0) return true;
    }
    return false;
  }));
  gStuckRun = &run;
  EXPECT_NONFATAL_FAILURE(gStuckRun->kill9(), "did not end after SIGKILL");
  gStuckRun = nullptr;
  run.countFault();
  server->clearFaults();
  run.start();
  finish(run);
}

// A first sync over a folder that already holds some of the server's files: older
// versions of some, the same bytes for others. Nothing is overwritten: an equal file is
// the same file, a differing one is kept beside the server's as " (Local Copy)".
TEST_F(FaultSuite, FirstSyncOverOlderAndEqualCopies) {
  FaultRun run(*server, "first sync over older and equal copies");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "Shared/f" + std::to_string(i) + ".txt";
    files[name] = "server version " + std::to_string(i) + " " + randomBytes(2048, 400 + i);
  }
  run.seedServer(files);
  int i = 0;
  for (const auto& file : files) {
    // the even ones hold an older version, the odd ones the server's bytes
    run.writeLocal(file.first, i % 2 == 0 ? "older copy " + std::to_string(i) : file.second);
    ++i;
  }
  run.start();
  finish(run);
  for (const auto& file : files) EXPECT_EQ(run.readLocal(file.first), file.second) << file.first;
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
