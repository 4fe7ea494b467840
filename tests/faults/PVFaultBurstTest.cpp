// The fault-run scenarios of folders that change faster than the synchronising process
// looks at them: whole trees written in one burst (mkdir -p with files at every level, a
// large tree copied in with cp -r) while the process runs, and a folder renamed here
// while the files in it are still coming down. See PVFaultSuiteFixture.h for what every
// run checks.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class BurstFaults : public FaultSuite {
 protected:
  // A first sync of a small tree, converged.
  static void synced(FaultRun& run) {
    run.seedServer({{"Docs/a.txt", "alpha"}});
    run.start();
    std::string why;
    ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  }
  // Runs a shell command line, as a user's program would.
  static void shell(const std::string& line) { ASSERT_EQ(std::system(line.c_str()), 0) << line; }
  static std::string quoted(const std::string& path) { return "'" + path + "'"; }
};

// Folders made in one burst while the process runs: mkdir -p of four levels with files
// at each level written right after it, then a tree of 40 folders and 240 files copied
// in with cp -r. None of the folders is on the server when its files are seen; every
// file reaches it, byte for byte, without a restart.
TEST_F(BurstFaults, FoldersMadeInABurstAreUploadedWhole) {
  FaultRun run(*server, "folders made in a burst");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  const std::string root = run.syncRoot();

  ASSERT_NO_FATAL_FAILURE(shell("mkdir -p " + quoted(root + "/Burst/a/b/c")));
  int seed = 900;
  for (const std::string level : {"Burst", "Burst/a", "Burst/a/b", "Burst/a/b/c"}) {
    for (int i = 0; i < 3; ++i) {
      run.writeLocal(level + "/f" + std::to_string(i) + ".bin",
                     randomBytes(4096 + static_cast<size_t>(seed) % 7 * 1000, seed));
      ++seed;
    }
  }

  // The tree is made outside the sync folder, then copied in at once.
  const std::string source = run.scratch("tree/Copied");
  for (int top = 0; top < 8; ++top) {
    for (int sub = 0; sub < 5; ++sub) {
      const std::string folder = source + "/d" + std::to_string(top) + "/s" + std::to_string(sub);
      std::filesystem::create_directories(folder);
      for (int i = 0; i < 6; ++i) {
        const std::string content = randomBytes(1024 + static_cast<size_t>(i) * 512, ++seed);
        std::ofstream(folder + "/file" + std::to_string(i) + ".dat", std::ios::binary) << content;
        run.keep(content);
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(shell("cp -r " + quoted(source) + " " + quoted(root + "/")));
  finish(run);
}

// A folder coming down from the server is renamed here while its files are still being
// downloaded (each download is slowed to take a while): the files land under the
// folder's new name, the rename reaches the server once, and neither side keeps the old
// name or misses a file.
TEST_F(BurstFaults, AFolderRenamedDuringItsDownloads) {
  FaultRun run(*server, "folder renamed here during its downloads");
  ASSERT_NO_FATAL_FAILURE(synced(run));
  constexpr int kFiles = 4;
  run.server().addFault({{"method", "GET"},
                         {"path", FaultRun::home() + "/Album/"},
                         {"prefix", true},
                         {"slow", 0.05},
                         {"slow_chunk", 32768},
                         {"times", kFiles}});
  std::map<std::string, std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    files["Album/photo" + std::to_string(i) + ".jpg"] = randomBytes(768 * 1024, 1000 + i);
  }
  run.seedServer(files);
  run.server().control(
      "POST", "sync/push",
      {{"path", FaultRun::home() + "/Album/"}, {"action", "add"}, {"collection", true}});
  // The first download is under way and the folder is here.
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        return run.server().faults().at(0).value("times", kFiles) < kFiles &&
               run.localExists("Album");
      },
      60s))
      << run.describe("no download of the folder began");
  run.countFault();
  std::filesystem::rename(run.syncRoot() + "/Album", run.syncRoot() + "/Renamed");
  finish(run, false);

  EXPECT_FALSE(run.localExists("Album"));
  const FaultTree there = run.serverTree();
  for (const auto& entry : files) {
    const std::string name = entry.first.substr(entry.first.find('/') + 1);
    EXPECT_EQ(run.readLocal("Renamed/" + name), entry.second) << name;
    EXPECT_EQ(there.count("Album/" + name), 0u) << name;
    EXPECT_EQ(there.count("Renamed/" + name), 1u) << name;
  }
  EXPECT_EQ(there.count("Album/"), 0u);
  // one rename of the folder (its display name, or a move), and no folder made again
  int renames = 0;
  int made = 0;
  for (const json& entry : run.server().requestLog()) {
    const std::string method = entry.value("method", "");
    const std::string path = entry.value("path", "");
    if ((method == "PROPPATCH" || method == "MOVE") &&
        path.rfind(FaultRun::home() + "/Album", 0) == 0) {
      ++renames;
    }
    if (method == "MKCOL") ++made;
  }
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(made, 0);
  stopAndCheck(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
