// The fault-run scenarios of a user's save that meets a download of the server's newer
// version of the same file: the save is never replaced; both versions stay (the
// collision keeps the local one as a copy). See PVFaultSuiteFixture.h for what every
// run checks.

#include <cstdio>
#include <filesystem>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class SaveFaults : public FaultSuite,
                   public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

// The file is synchronised; the server gets a newer version, whose download the server
// holds half sent; the user saves the file while the rest of it has not come (in place,
// or by a new file renamed over it, as editors do); then the rest comes.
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

  // The newer version's answer: its first 64 KiB, then the rest once released.
  const std::string path = FaultRun::home() + "/Docs/w.txt";
  const std::string newer = randomBytes(1024 * 1024, 1200);
  // Seeded while the process is stopped: its first pass after the start finds it.
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  run.seedServer({{"Docs/w.txt", newer}});
  run.server().addFault({{"method", "GET"},
                         {"path", path},
                         {"hold", 120},
                         {"hold_after", 65536},
                         {"with_credentials", true},
                         {"times", 1}});
  run.start();
  ASSERT_TRUE(waitHeld(run, "GET", path, 120s))
      << run.describe("the download of the newer version did not start");
  run.countFault();
  const std::string saved = "the user's save, made while the newer version came in";
  if (byRename) {
    run.writeLocal("Docs/.w.txt.swp", saved);
    std::filesystem::rename(run.syncRoot() + "/Docs/.w.txt.swp", run.syncRoot() + "/Docs/w.txt");
  } else {
    run.writeLocal("Docs/w.txt", saved);
  }
  // The save was made while the download's body was still on its way.
  const std::vector<json> met = holds(run, "GET", path);
  ASSERT_EQ(met.size(), 1u) << run.describe("one held download");
  ASSERT_TRUE(met.front().value("held", false)) << run.describe("the download was not held");
  ASSERT_LT(met.front().value("body_sent", 0), static_cast<int>(newer.size()));
  releaseHolds(run);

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
  for (const auto& entry : remote) {
    if (entry.first.back() != '/' && local.count(entry.first) == 0) differ += entry.second.size;
  }
  const std::vector<std::string> madeUp = run.identicalCopies();
  // The held answer went whole: the download was carried through, not cut.
  const std::vector<json> after = holds(run, "GET", path);
  const int sent = after.empty() ? 0 : after.front().value("body_sent", 0);
  char text[320];
  std::snprintf(text, sizeof text,
                "%-44s files %2d  bytes lost %7lld  bytes that differ %7lld  copies made up %d",
                run.scenario().c_str(), files, static_cast<long long>(lost),
                static_cast<long long>(differ), static_cast<int>(madeUp.size()));
  std::cout << "[faults] " << text << std::endl;
  run.line(lost);
  EXPECT_EQ(sent, static_cast<int>(newer.size())) << run.describe("the held body was cut");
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
