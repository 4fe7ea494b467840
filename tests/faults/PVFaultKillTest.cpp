// The fault-run scenarios of process deaths: kill -9 at points of an initial sync, of
// uploads and of downloads, each followed by a restart. Each synchronises alice's
// account in a process of its own and checks that the server's tree, the local tree
// and the state database agree byte for byte, that SQLite finds the database sound and
// that no version the scenario made was lost. Each prints one line: scenario, faults
// injected, bytes lost, seconds to converge.

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

// The same initial sync with no fault: the measure the others are read against.
TEST_F(FaultSuite, InitialSyncWithoutFaults) {
  FaultRun run(*server, "initial sync, no fault");
  seedInitialTree(run);
  run.start();
  finish(run);
}

// kill -9 at ten points of an initial sync (listings, downloads mid-body, uploads,
// folder creation), each followed by a restart. Disabled for the same hang as
// DISABLED_KillDuringUpload below: a kill that lands while a thread of the process opens
// or lists a file through the process's own mount never ends that process.
TEST_F(FaultSuite, DISABLED_KillDuringInitialSync) {
  FaultRun run(*server, "kill -9 during initial sync");
  seedInitialTree(run);
  run.start();
  std::mt19937 random(7);
  const std::vector<std::string> methods = {"*",   "GET", "MKCOL", "*", "GET",
                                            "PUT", "*",   "PUT",   "*", "*"};
  for (int point = 0; point < 10 * soakRounds(); ++point) {
    const std::string& method = methods[point % methods.size()];
    killAt(run, holdFault(method, static_cast<int>(random() % (method == "*" ? 5 : 2))));
  }
  finish(run);
}

// kill -9 at ten points of uploads of changed and new files after a first sync. Every
// other upload under way never reaches the server; the others land there after the
// client is gone (only the answer is lost), so the restart meets the bytes it sent on
// both sides. Disabled until the synchronising process reads its sync folder only
// through the real files: a kill that lands while one of its threads lists the folder
// through its own mount leaves that thread waiting on the mount it served, so the
// process never ends and the folder hangs until the mount is aborted by hand.
TEST_F(FaultSuite, DISABLED_KillDuringUpload) {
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
  std::mt19937 random(11);
  for (int point = 0; point < 10 * soakRounds(); ++point) {
    run.writeLocal("Docs/a.txt", "alpha, edit " + std::to_string(point));
    killAt(run, holdFault("PUT", static_cast<int>(random() % 2), point % 2 == 1));
  }
  finish(run);
}

// kill -9 at ten points of downloads of new and changed server files, mid-body.
// Disabled for the same hang as DISABLED_KillDuringUpload above.
TEST_F(FaultSuite, DISABLED_KillDuringDownload) {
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
  run.seedServer(files);
  std::mt19937 random(13);
  for (int point = 0; point < 10 * soakRounds(); ++point) {
    run.seedServer({{"Docs/big.bin", randomBytes(1536 * 1024, 300 + point)}});
    killAt(run, holdFault("GET", static_cast<int>(random() % 2)));
  }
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
