// The fault-run scenarios of folders that change faster than the synchronising process
// looks at them: whole trees written in one burst (mkdir -p with files at every level, a
// large tree copied in with cp -r) while the process runs, and a folder renamed here
// while the files in it are still coming down. See PVFaultSuiteFixture.h for what every
// run checks.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <thread>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

const std::string kGit = "git -c user.name=t -c user.email=t@t -c init.defaultBranch=main ";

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
  // How many requests of `method` the server received under alice's home.
  static int requests(FaultRun& run, const std::string& method) {
    const json counts = run.server().control("GET", "log/counts?path=" + FaultRun::home() + "/");
    return counts.value(method, 0);
  }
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

// A burst of new folders: what is made ready outside the sync folder, how the burst
// lands in the sync folder `root`, and how many folders it makes.
struct NewFolders {
  const char* name;
  int folders;
  std::function<void(FaultRun& run)> prepare;
  std::function<std::string(FaultRun& run, const std::string& root)> burst;  // the command
};

void PrintTo(const NewFolders& burst, std::ostream* out) { *out << burst.name; }

const NewFolders kNewFolderBursts[] = {
    // 256 folders side by side with two files each, copied in at once.
    {"TwoHundredFiftySixFoldersOfTwoFiles", 256,
     [](FaultRun& run) {
       const std::string source = run.scratch("burst/Burst");
       for (int i = 0; i < 256; ++i) {
         const std::string folder = source + "/d" + std::to_string(i);
         std::filesystem::create_directories(folder);
         for (const char* name : {"a", "b"}) {
           const std::string content = std::string(name) + " of " + std::to_string(i);
           std::ofstream(folder + "/" + name + ".txt", std::ios::binary) << content;
           run.keep(content);
         }
       }
     },
     [](FaultRun& run, const std::string& root) {
       return "cp -r '" + run.scratch("burst/Burst") + "' '" + root + "/'";
     }},
    // A clone of a repository whose objects are loose (a folder for each first byte of
    // their names): git copies the objects folder as it is.
    {"GitCloneOfLooseObjects", 256,
     [](FaultRun& run) {
       const std::string source = run.scratch("repo");
       std::filesystem::create_directories(source);
       for (int i = 0; i < 1200; ++i) {
         std::ofstream(source + "/f" + std::to_string(i) + ".txt") << "file " << i << "\n";
       }
       const std::string make = "cd '" + source + "' && " + kGit + "init -q && " + kGit +
                                "add . && " + kGit + "commit -q -m one";
       ASSERT_EQ(std::system(make.c_str()), 0) << make;
     },
     [](FaultRun& run, const std::string& root) {
       return kGit + "clone -q --no-hardlinks '" + run.scratch("repo") + "' '" + root + "/Clone'";
     }},
};

class NewFolderBurst : public BurstFaults, public ::testing::WithParamInterface<NewFolders> {};

// Every folder made here in one burst is made on the server in the pass that finds it
// and is not asked of the server again and again while its siblings' marks come in: the
// PROPFINDs the server answers with 404 grow with the burst (a few per folder), not with
// its square. The time from the burst to the first MKCOL and all PROPFINDs are printed
// (the figures of this scenario).
TEST_P(NewFolderBurst, NewFoldersReachTheServerWithoutAListingStorm) {
  const NewFolders& burst = GetParam();
  FaultRun run(*server, std::string("new folders in one burst: ") + burst.name);
  ASSERT_NO_FATAL_FAILURE(synced(run));
  ASSERT_NO_FATAL_FAILURE(burst.prepare(run));
  run.server().clearLog();
  const std::string command = burst.burst(run, run.syncRoot());
  const auto began = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(shell(command));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.countFault();
  const bool made = ov::test::waitUntil(
      [&] {
        if (requests(run, "MKCOL") > 0) return true;
        std::this_thread::sleep_for(50ms);
        return false;
      },
      kConverge);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << "[fault-run] " << run.scenario() << ": the burst took " << took << " s, first MKCOL "
            << (made ? std::to_string(seconds) + " s after it began" : "never") << ", "
            << requests(run, "PROPFIND") << " PROPFINDs by then" << std::endl;
  finish(run, false);
  int propfinds = 0;
  int notFound = 0;
  for (const json& entry : run.server().requestLog()) {
    if (entry.value("method", "") != "PROPFIND") continue;
    ++propfinds;
    if (entry.value("status", 0) == 404) ++notFound;
  }
  std::cout << "[fault-run] " << run.scenario() << ": " << propfinds << " PROPFINDs (" << notFound
            << " of them 404), " << requests(run, "MKCOL") << " MKCOLs, " << requests(run, "PUT")
            << " PUTs" << std::endl;
  EXPECT_TRUE(made) << run.describe("no folder was made on the server");
  // each new folder is asked once per pass until the pass's own MKCOL has made it, not
  // once for every mark of its siblings
  EXPECT_LE(notFound, 3 * burst.folders) << run.describe("new folders asked again and again");
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(, NewFolderBurst, ::testing::ValuesIn(kNewFolderBursts),
                         [](const ::testing::TestParamInfo<NewFolders>& info) {
                           return std::string(info.param.name);
                         });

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
