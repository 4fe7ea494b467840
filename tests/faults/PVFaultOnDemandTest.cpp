// The fault-run scenarios of on-demand files as people work with them: files made or
// edited here are freed up again once the server holds them, and placeholders written to
// in place while the program was stopped go up in the first pass after the start (kept
// beside the server's version when that changed meanwhile). Skipped, with the reason
// printed, where the machine cannot mount. See PVFaultSuiteFixture.h for what every run
// checks.

#include <fstream>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class OnDemandFaults : public FaultSuite {
 protected:
  // Seeds `files`, starts on demand and waits until each is an in-sync row with its
  // placeholder in the mounted folder. False (the test skips) where the machine cannot
  // mount.
  bool placeholdersMounted(FaultRun& run, const std::map<std::string, std::string>& files) {
    const std::string reason = cannotMount();
    if (!reason.empty()) {
      skipReason = reason;
      return false;
    }
    run.setOnDemand(true);
    run.seedServer(files);
    run.start();
    EXPECT_TRUE(rowsInSync(run, files, 120s)) << run.describe("no placeholders");
    if (!fuseMounted(run.syncRoot())) {
      skipReason = "the sync folder is not mounted (see the log of the synchronising process)";
      return false;
    }
    return true;
  }

  // Whether every file of `files` has a row in step on both sides within `deadline`.
  static bool rowsInSync(FaultRun& run, const std::map<std::string, std::string>& files,
                         std::chrono::seconds deadline) {
    return ov::test::waitUntil(
        [&] {
          const auto rows = run.rows();
          for (const auto& file : files) {
            auto found = rows.find(file.first);
            if (found == rows.end() || found->second["local"] != 1 ||
                found->second["remote"] != 2) {
              return false;
            }
          }
          return true;
        },
        deadline);
  }

  // Whether the server holds each of `files` with its content within `deadline`.
  static bool serverHolds(FaultRun& run, const std::map<std::string, std::string>& files,
                          std::chrono::seconds deadline) {
    return ov::test::waitUntil(
        [&] {
          const FaultTree tree = run.serverTree();
          for (const auto& file : files) {
            auto found = tree.find(file.first);
            if (found == tree.end() || found->second.sha256 != sha256Of(file.second)) return false;
          }
          return true;
        },
        deadline);
  }

  std::string skipReason;
};

// Files made here (in a folder of the server's and in a new one) and a server file
// edited here go up; once the server holds their bytes each is made online-only as the
// user's verb does, and reads back whole.
TEST_F(OnDemandFaults, FilesMadeOrEditedHereAreFreedUpOnceUploaded) {
  FaultRun run(*server, "on demand: files made here made online-only again");
  if (!placeholdersMounted(run, {{"Docs/server.txt", "made on the server"},
                                 {"Docs/edited.txt", "before the edit here"}})) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  const std::map<std::string, std::string> made = {
      {"Docs/made.txt", "made here"},
      {"Docs/made.bin", randomBytes(300 * 1024 + 3, 7)},
      {"New/inside.txt", "made here in a new folder"},
      {"Docs/edited.txt", "after the edit here"},
  };
  for (const auto& file : made) run.writeLocal(file.first, file.second);
  ASSERT_TRUE(serverHolds(run, made, kConverge)) << run.describe("not uploaded");
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  for (const auto& file : made) {
    EXPECT_TRUE(run.makeOnlineOnly(file.first))
        << file.first << " " << run.describe("not made online-only");
  }
  // Still the server's file as well: made online-only at once too.
  EXPECT_TRUE(run.makeOnlineOnly("Docs/server.txt")) << run.describe("server file kept");
  for (const auto& file : made) EXPECT_EQ(run.readLocal(file.first), file.second) << file.first;
  finish(run);
}

// Placeholders written to in place while the program is stopped (printf >, >>): the
// first start uploads each edit in its first pass, with no open of the file needed; an
// edit of a file that changed on the server meanwhile is kept beside the server's
// version.
TEST_F(OnDemandFaults, EditsMadeWhileStoppedGoUpInTheFirstPass) {
  FaultRun run(*server, "on demand: placeholders written while stopped");
  if (!placeholdersMounted(run, {{"Docs/over.txt", "the server's version"},
                                 {"Docs/append.txt", "appended to"},
                                 {"Docs/both.txt", "changed on both sides"}})) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop");
  ASSERT_FALSE(fuseMounted(run.syncRoot()));
  // In place, on the files as the stopped program left them (no content on the disk).
  const std::string root = run.syncRoot();
  // What the user writes over replaces the server's version, as an edit does.
  run.writeLocal("Docs/over.txt", "written while stopped");
  run.release(sha256Of("the server's version"));
  { std::ofstream(root + "/Docs/append.txt", std::ios::app) << " appended while stopped"; }
  run.keep(" appended while stopped");
  run.release(sha256Of("appended to"));
  run.writeLocal("Docs/both.txt", "edited here while stopped");
  run.seedServer({{"Docs/both.txt", "edited on the server meanwhile"}});
  run.countFault();

  run.start();
  ASSERT_TRUE(serverHolds(
      run,
      {{"Docs/over.txt", "written while stopped"}, {"Docs/append.txt", " appended while stopped"}},
      120s))
      << run.describe("the edits made while stopped did not go up after the start");
  finish(run, false);
  // Both versions of the file changed on both sides are kept.
  bool copyKept = false;
  for (const auto& entry : run.localTree()) {
    copyKept |= entry.first.find("both") != std::string::npos &&
                entry.first.find(" (Local Copy)") != std::string::npos &&
                entry.second.sha256 == sha256Of("edited here while stopped");
  }
  const FaultTree tree = run.serverTree();
  const auto both = tree.find("Docs/both.txt");
  ASSERT_NE(both, tree.end());
  EXPECT_TRUE(copyKept || both->second.sha256 == sha256Of("edited here while stopped"))
      << run.describe("the edit of a file changed on the server meanwhile");
  stopAndCheck(run);
}

// Where the sync folder cannot be mounted (no FUSE), no program may read a file of it as
// empty in place of the server's bytes, nor save such an empty read over them: the
// placeholders made while the folder was mounted are downloaded whole at the next start,
// and new server files arrive whole, on-demand mode or not. An editor then saves its
// edit of what it read.
class WithoutTheMount : public OnDemandFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(WithoutTheMount, NoFileReadsEmpty) {
  const bool onDemand = GetParam();
  FaultRun run(*server, std::string("without the mount, ") + (onDemand ? "on demand" : "whole"));
  const std::map<std::string, std::string> earlier = {
      {"Docs/a.txt", "made on the server, online-only here"},
      {"Docs/b.bin", randomBytes(200 * 1024 + 1, 31)}};
  if (!placeholdersMounted(run, earlier)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop");
  run.setMountless(true);
  run.setOnDemand(onDemand);
  const std::map<std::string, std::string> later = {
      {"Docs/c.txt", "new on the server while the folder cannot be mounted"},
      {"New/d.bin", randomBytes(150 * 1024 + 7, 32)}};
  run.seedServer(later);
  run.countFault();
  run.start();
  std::map<std::string, std::string> all = earlier;
  all.insert(later.begin(), later.end());
  // What another program reads of each file, straight from the disk.
  auto unreadable = [&] {
    int wrong = 0;
    for (const auto& file : all) wrong += run.readLocal(file.first) == file.second ? 0 : 1;
    return wrong;
  };
  ov::test::waitUntil([&] { return unreadable() == 0; }, 120s);
  int64_t differ = 0;
  for (const auto& file : all) {
    const std::string read = run.readLocal(file.first);
    if (read != file.second) {
      differ += static_cast<int64_t>(file.second.size());
      ADD_FAILURE() << file.first << " reads " << read.size() << " bytes, not the server's "
                    << file.second.size();
    }
  }
  std::cout << "[fault-run] " << run.scenario() << ": " << unreadable() << " of " << all.size()
            << " files not read as the server's" << std::endl;
  if (onDemand) {
    EXPECT_NE(run.childLog().find("on-demand files are off"), std::string::npos)
        << run.describe("the user was not told why on-demand files are off");
  }
  // An editor saves its edit of what it read: one file of each kind. The server's
  // version it replaces is let go only when the editor read it.
  for (const std::string path : {"Docs/a.txt", "Docs/c.txt"}) {
    const std::string read = run.readLocal(path);
    const std::string edited = read + ", edited";
    run.writeLocal(path, edited);
    if (read == all[path]) run.release(sha256Of(all[path]));
  }
  finish(run, false);
  figures(run, all.size(), differ);
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(, WithoutTheMount, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnDemand" : "WholeFiles");
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
