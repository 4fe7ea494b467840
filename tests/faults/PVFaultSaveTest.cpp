// The fault-run scenarios of a user's save that meets a download of the server's newer
// version of the same file: the save is never replaced; both versions stay (the
// collision keeps the local one as a copy). See PVFaultSuiteFixture.h for what every
// run checks.

#include <filesystem>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class SaveFaults : public FaultSuite,
                   public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

// The file is synchronised; the server gets a newer version whose download comes in
// slowly; the user saves the file while it comes (in place, or by a new file renamed
// over it, as editors do).
TEST_P(SaveFaults, ASaveDuringADownloadIsKept) {
  const bool onDemand = std::get<0>(GetParam());
  const bool byRename = std::get<1>(GetParam());
  FaultRun run(*server, std::string("save during a download, ") +
                            (byRename ? "renamed over, " : "in place, ") +
                            (onDemand ? "on demand" : "whole files"));
  run.setOnDemand(onDemand);
  run.seedServer({{"Docs/w.txt", "the first version"}});
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  // Opened once: its content is here (on demand it is fetched by this read).
  ASSERT_EQ(run.readLocal("Docs/w.txt"), "the first version");

  // About eight seconds for the body: the save lands while it comes. The fault is met
  // when the request arrives, before its body is sent.
  const json held = {{"method", "GET"},
                     {"path", FaultRun::home() + "/Docs/w.txt"},
                     {"slow", 0.5},
                     {"slow_chunk", 65536},
                     {"with_credentials", true},
                     {"times", 1}};
  const std::string newer = randomBytes(1024 * 1024, 1200);
  // Seeded while the process is stopped: its first pass after the start finds it.
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  run.seedServer({{"Docs/w.txt", newer}});
  ASSERT_TRUE(run.injectAndWait(held, 120s, [&] { run.start(); }))
      << run.describe("the download of the newer version did not start");
  run.countFault();
  const std::string saved = "the user's save, made while the newer version came in";
  if (byRename) {
    run.writeLocal("Docs/.w.txt.swp", saved);
    std::filesystem::rename(run.syncRoot() + "/Docs/.w.txt.swp", run.syncRoot() + "/Docs/w.txt");
  } else {
    run.writeLocal("Docs/w.txt", saved);
  }
  run.server().clearFaults();

  const bool converged = run.waitConverged(kConverge, why);
  const int64_t lost = run.bytesLost();
  // What the run ends with: files, bytes of the two trees that differ, copies of equal
  // bytes made up.
  const FaultTree local = run.localTree();
  const FaultTree remote = run.serverTree();
  int64_t differ = 0;
  int files = 0;
  for (const auto& entry : local) {
    if (entry.first.back() == '/') continue;
    ++files;
    auto there = remote.find(entry.first);
    if (there == remote.end() || !(there->second == entry.second)) {
      differ += static_cast<int64_t>(entry.second.size);
    }
  }
  const std::vector<std::string> madeUp = run.identicalCopies();
  std::cout << "[fault-run] " << run.scenario() << ": files " << files << ", bytes lost " << lost
            << ", bytes that differ " << differ << ", copies made up " << madeUp.size()
            << std::endl;
  run.line(lost);
  EXPECT_TRUE(converged) << run.describe(why);
  EXPECT_EQ(lost, 0) << run.describe("versions lost");
  EXPECT_EQ(differ, 0) << run.describe("the trees differ");
  EXPECT_EQ(madeUp, std::vector<std::string>()) << run.describe("copies");
  // Both versions are here: the save and the server's.
  bool savedHere = false;
  bool newerHere = false;
  for (const auto& entry : local) {
    if (entry.second.sha256 == sha256Of(saved)) savedHere = true;
    if (entry.second.sha256 == sha256Of(newer)) newerHere = true;
  }
  EXPECT_TRUE(savedHere) << run.describe("the save is gone");
  EXPECT_TRUE(newerHere) << run.describe("the server's version is not here");
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(Modes, SaveFaults,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "OnDemand" : "Whole") +
                                  (std::get<1>(info.param) ? "Renamed" : "InPlace");
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
