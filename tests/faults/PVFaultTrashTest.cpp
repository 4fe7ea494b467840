// The fault-run scenarios of deletions made in a file manager, in whole-file and in
// on-demand mode: a file deleted in the mounted sync folder can be restored from the
// user's trash, and its restore syncs back; the trash folders a file manager keeps at
// the folder's top (".Trash-<uid>") never reach the server.
//
// - As the file managers on GIO (Nautilus, Nemo, Caja, Thunar, pcmanfm-qt) delete:
//   `gio trash` first; GIO refuses a mount it does not list as a drive, so they delete
//   permanently (an unlink through the mount). The file must be in the user's trash
//   ("$XDG_DATA_HOME/Trash") all the same, and restoring it (moving it back to the path
//   its record names) brings it back on the server.
// - As Dolphin (KIO) trashes: into "<sync folder>/.Trash-<uid>/files" with a record in
//   ".../info", by a rename through the mount; restored by the rename back.
//
// Each scenario prints one line: scenario, files, bytes lost, bytes that differ, copies
// made up; the last three must be 0. Skipped, with the reason printed, where the machine
// cannot mount. See PVFaultSuiteFixture.h for what every run checks.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PVFaultShell.h"
#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

namespace fs = std::filesystem;

// The record of a trashed file (freedesktop.org trash): its "Path" key.
std::string trashedFrom(const std::string& info) {
  std::ifstream in(info);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 5, "Path=") == 0) return line.substr(5);
  }
  return std::string();
}

class TrashFaults : public FaultSuite, public ::testing::WithParamInterface<bool> {};

TEST_P(TrashFaults, DeletedFilesComeBackFromTheTrash) {
  const bool onDemand = GetParam();
  FaultRun run(*server, std::string("deleted in a file manager, ") +
                            (onDemand ? "on demand" : "whole files"));
  const std::string reason = cannotMount();
  if (!reason.empty()) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << reason << std::endl;
    GTEST_SKIP() << reason;
  }
  const std::string trash = run.dataHome() + "/Trash";
  const std::map<std::string, std::string> files = {
      {"Docs/report.txt", "deleted in a GTK file manager"},
      {"Docs/photo.bin", randomBytes(180 * 1024 + 5, 41)},
      {"Docs/kept.txt", "not deleted"}};
  run.setOnDemand(onDemand);
  run.seedServer(files);
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  if (!fuseMounted(run.syncRoot())) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: not mounted" << std::endl;
    GTEST_SKIP() << "the sync folder is not mounted";
  }
  if (onDemand) {
    ASSERT_TRUE(run.makeOnlineOnly("Docs/report.txt")) << run.describe("online-only");
  }
  const std::string root = run.syncRoot();
  run.countFault();

  // A GTK file manager: the trash first, then (refused) the permanent deletion.
  const std::string report = root + "/Docs/report.txt";
  const int trashed = std::system(("gio trash " + shellWord(report) + " 2>/dev/null").c_str());
  if (fs::exists(report)) {
    std::error_code error;
    fs::remove(report, error);
    EXPECT_FALSE(error) << error.message();
  }
  // Dolphin: into the folder's own trash, by a rename through the mount.
  const std::string kioTrash = root + "/.Trash-" + std::to_string(::geteuid());
  fs::create_directories(kioTrash + "/files");
  fs::create_directories(kioTrash + "/info");
  std::ofstream(kioTrash + "/info/photo.bin.trashinfo")
      << "[Trash Info]\nPath=" << root << "/Docs/photo.bin\nDeletionDate=2026-12-17T10:00:00\n";
  fs::rename(root + "/Docs/photo.bin", kioTrash + "/files/photo.bin");

  // Both deletions reach the server; nothing of the trash folder goes up.
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        const FaultTree tree = run.serverTree();
        return tree.count("Docs/report.txt") == 0 && tree.count("Docs/photo.bin") == 0;
      },
      kConverge))
      << run.describe("the deletions did not reach the server");
  // The folder's own trash is the file manager's, left out of the comparison here; what
  // of it reached the server is counted on the server's whole tree.
  run.exclude(".Trash-" + std::to_string(::geteuid()) + "/");
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
  int uploadedTrash = 0;
  for (const auto& entry : run.wholeServerTree()) uploadedTrash += entry.first.find(".Trash") == 0;
  EXPECT_EQ(uploadedTrash, 0) << run.describe("the trash folder went up");

  // Where the GTK file manager's deletion went: the user's trash (or, where GIO trashed
  // it, the folder's own).
  std::string kept;
  std::string record;
  for (const std::string& folder : {trash, kioTrash}) {
    if (!fs::is_directory(folder + "/info")) continue;
    for (const auto& info : fs::directory_iterator(folder + "/info")) {
      if (trashedFrom(info.path().string()) != report) continue;
      record = info.path().string();
      kept = folder + "/files/" + info.path().stem().string();
    }
  }
  const bool inTrash = !kept.empty() && fs::exists(kept);
  std::cout << "[fault-run] " << run.scenario() << ": gio trash "
            << (trashed == 0 ? "trashed" : "refused") << ", the deleted file "
            << (inTrash ? "is" : "is not") << " in the user's trash" << std::endl;
  EXPECT_TRUE(inTrash) << run.describe("the file deleted in a GTK file manager is in no trash");

  // Restored as the file managers restore: moved back where the record says.
  if (inTrash) {
    std::error_code error;
    fs::rename(kept, report, error);
    if (error) {  // the trash on another file system: copied back
      fs::copy_file(kept, report);
      fs::remove(kept);
    }
    fs::remove(record);
  }
  fs::rename(kioTrash + "/files/photo.bin", root + "/Docs/photo.bin");
  fs::remove(kioTrash + "/info/photo.bin.trashinfo");
  EXPECT_TRUE(ov::test::waitUntil(
      [&] {
        const FaultTree tree = run.serverTree();
        for (const auto& file : files) {
          auto found = tree.find(file.first);
          if (found == tree.end() || found->second.sha256 != sha256Of(file.second)) return false;
        }
        return true;
      },
      inTrash ? kConverge : std::chrono::seconds(5)))
      << run.describe("the restored files did not come back on the server");
  finish(run, false);
  int64_t differ = 0;
  const FaultTree local = run.localTree();
  for (const auto& file : files) {
    auto found = local.find(file.first);
    if (found == local.end() || found->second.sha256 != sha256Of(file.second)) {
      differ += static_cast<int64_t>(file.second.size());
    }
  }
  figures(run, files.size(), differ);
  stopAndCheck(run);
}

INSTANTIATE_TEST_SUITE_P(, TrashFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnDemand" : "WholeFiles");
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
