// The fault-run scenarios of the mount: files come as placeholders and other programs'
// opens hydrate them through the mount; with --soak the file is made online-only between
// rounds, so that every round hydrates it again. The owner killed while an opener waits, and a
// download cut mid-body during a hydration: the opener gets an error at once, nothing
// partial is marked in sync, and the next open works. Skipped, with the reason printed,
// where the machine cannot mount. See PVFaultSuiteFixture.h for what every run checks.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "PVFaultSuiteFixture.h"
#include "modules/core/src/PVRuntimeInstance.h"

namespace pvtest {
namespace faults {
namespace {

// What another process read from a file: its bytes and whether it ended well.
struct Opened {
  std::string bytes;
  bool ok = false;
};

// `cat` of `path` in a process of its own, as another program opens the file.
Opened catFile(const std::string& path) {
  Opened result;
  FILE* pipe = ::popen(("exec cat '" + path + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.bytes.append(buffer, count);
  const int status = ::pclose(pipe);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

class FuseFaults : public FaultSuite {
 protected:
  // Placeholders for a few server files, one of them large enough to be caught mid-body,
  // the sync folder mounted. False (the test skips) where the machine cannot mount.
  bool placeholdersMounted(FaultRun& run) {
    const std::string reason = cannotMount();
    if (!reason.empty()) {
      skipReason = reason;
      return false;
    }
    run.setOnDemand(true);
    big = randomBytes(2 * 1024 * 1024 + 123, 77);
    run.seedServer({{"Fuse/big.bin", big}, {"Fuse/small.txt", "small"}});
    run.start();
    const bool placed = ov::test::waitUntil(
        [&] {
          const auto rows = run.rows();
          auto found = rows.find("Fuse/big.bin");
          return found != rows.end() && found->second["local"] == 1 &&
                 found->second["remote"] == 2 && run.localExists("Fuse/big.bin");
        },
        120s);
    EXPECT_TRUE(placed) << run.describe("no placeholder");
    if (!fuseMounted(run.syncRoot())) {
      skipReason = "the sync folder is not mounted (see the log of the synchronising process)";
      return false;
    }
    return placed;
  }
  // Starts `cat` of a file of the run in the background.
  static std::future<Opened> openInBackground(FaultRun& run, const std::string& relative) {
    const std::string path = run.syncRoot() + "/" + relative;
    return std::async(std::launch::async, [path] { return catFile(path); });
  }
  // Waits until the fault tagged `tag` met a request.
  static bool met(FaultRun& run, int tag) {
    return ov::test::waitUntil(
        [&] {
          for (const json& known : run.server().faults()) {
            if (known.value("tag", 0) == tag && known.value("times", 1) == 0) return true;
          }
          return false;
        },
        60s);
  }
  // The stored hash of a file: empty until a hydration or download completed.
  static std::string storedHash(FaultRun& run, const std::string& display) {
    const auto rows = run.rows();
    auto found = rows.find(display);
    return found == rows.end() ? "<no row>" : found->second["hash"].get<std::string>();
  }

  // Before another round (--soak): the file becomes online-only again, so that the
  // round's open hydrates it anew instead of reading what the last round fetched.
  static void onlineOnlyForTheNextRound(FaultRun& run, int round) {
    if (round + 1 >= soakRounds()) return;
    EXPECT_TRUE(run.makeOnlineOnly("Fuse/big.bin")) << run.describe("cannot make it online-only");
  }

  std::string big;
  std::string skipReason;
};

// The owner of the mount is killed while another program waits on a hydrating open: the
// opener gets an error at once instead of hanging, the restarted owner clears the stale
// mount, and the next open reads the server's bytes.
TEST_F(FuseFaults, OwnerKilledWhileAnOpenerWaits) {
  FaultRun run(*server, "FUSE: owner killed during a hydrating open");
  if (!placeholdersMounted(run)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  for (int round = 0; round < soakRounds(); ++round) {
    json fault = holdFault("GET", 0);
    fault["path"] = FaultRun::home() + "/Fuse/big.bin";
    fault["prefix"] = false;
    fault["tag"] = 7000 + round;
    fault["times"] = 1;
    run.server().addFault(fault);
    std::future<Opened> opener = openInBackground(run, "Fuse/big.bin");
    ASSERT_TRUE(met(run, 7000 + round)) << run.describe("the open sent no GET");
    run.kill9();
    run.countFault();
    ASSERT_EQ(opener.wait_for(60s), std::future_status::ready)
        << run.describe("the opener still waits after its owner died");
    const Opened first = opener.get();
    EXPECT_FALSE(first.ok && first.bytes == big) << "a whole read from a killed owner";
    run.server().clearFaults();
    run.start();
    ASSERT_TRUE(ov::test::waitUntil([&] { return fuseMounted(run.syncRoot()); }, 60s))
        << run.describe("not mounted again");
    ASSERT_TRUE(ov::test::waitUntil([&] { return run.rows().count("Fuse/big.bin") != 0; }, 60s));
    const Opened again = catFile(run.syncRoot() + "/Fuse/big.bin");
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.bytes == big) << "the next open read " << again.bytes.size() << " bytes";
    onlineOnlyForTheNextRound(run, round);
  }
  finish(run);
}

// A hydration whose download is cut mid-body: the opener gets an error, the record keeps
// no hash of bytes that never arrived, the file stays a placeholder, and the next open
// reads the whole file.
TEST_F(FuseFaults, DownloadCutMidBodyDuringAHydration) {
  FaultRun run(*server, "FUSE: download cut mid-body");
  if (!placeholdersMounted(run)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  for (int round = 0; round < soakRounds(); ++round) {
    run.server().addFault({{"method", "GET"},
                           {"path", FaultRun::home() + "/Fuse/big.bin"},
                           {"close", "mid"},
                           {"times", 1},
                           {"tag", 7100 + round}});
    const Opened cut = catFile(run.syncRoot() + "/Fuse/big.bin");
    ASSERT_TRUE(met(run, 7100 + round)) << run.describe("the open sent no GET");
    run.countFault();
    EXPECT_FALSE(cut.ok) << "the opener was told a cut read went well";
    EXPECT_FALSE(cut.bytes == big);
    if (round == 0) {
      EXPECT_EQ(storedHash(run, "Fuse/big.bin"), "") << run.describe("a hash of a cut download");
    }
    run.server().clearFaults();
    const Opened again = catFile(run.syncRoot() + "/Fuse/big.bin");
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.bytes == big) << "the next open read " << again.bytes.size() << " bytes";
    onlineOnlyForTheNextRound(run, round);
  }
  finish(run);
}

// Another program takes the mount away: fusermount3 -u, and a lazy unmount as a file
// manager's eject makes. The folder is mounted over again at once; what was written,
// renamed and removed in the bare folder meanwhile reaches the server, and so do files
// written through the new mount, whose placeholders still hydrate when opened.
TEST_F(FuseFaults, AMountTakenAwayIsMountedAgainAndNothingDoneMeanwhileIsMissed) {
  FaultRun run(*server, "FUSE: the mount taken away by another program");
  if (!placeholdersMounted(run)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  run.writeLocal("Kept/renamed.txt", "renamed while the folder was bare");
  run.writeLocal("Kept/removed.txt", "removed while the folder was bare");
  run.seedServer({{"Fuse/both.txt", "the server's first text"}});
  std::string why;
  ASSERT_TRUE(run.waitConverged(120s, why)) << run.describe(why);
  const std::string root = run.syncRoot();
  // A lazy unmount needs the right to unmount; fusermount3 offers its own to the user.
  const std::vector<std::string> takers = {"fusermount3 -u",
                                           ::geteuid() == 0 ? "umount -l" : "fusermount3 -u -z"};
  for (size_t i = 0; i < takers.size(); ++i) {
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(std::system((takers[i] + " '" + root + "'").c_str()), 0) << takers[i];
    run.countFault();
    const std::string n = std::to_string(i);
    run.writeLocal("Bare/new" + n + ".txt", "written while the folder was bare " + n);
    if (i == 0) {
      ASSERT_EQ(std::rename((root + "/Kept/renamed.txt").c_str(),
                            (root + "/Kept/renamed-bare.txt").c_str()),
                0);
      run.release(sha256Of(run.readLocal("Kept/removed.txt")));
      ASSERT_EQ(std::remove((root + "/Kept/removed.txt").c_str()), 0);
    }
    ASSERT_TRUE(ov::test::waitUntil([&] { return fuseMounted(root); }, 60s))
        << run.describe("not mounted again after " + takers[i]);
    std::cout << "[fault-run] " << run.scenario() << ": " << takers[i] << ": mounted again within "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - began)
                     .count()
              << " ms" << std::endl;
    run.writeLocal("After/new" + n + ".txt", "written through the new mount " + n);
    finish(run, false);
  }
  const Opened opened = catFile(root + "/Fuse/small.txt");
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.bytes, "small");
  EXPECT_TRUE(fuseMounted(root));

  // It cannot be mounted again: sync pauses and the user is told, instead of running on
  // over a bare folder; a resume mounts it once it can, and takes up what was done.
  ASSERT_TRUE(run.makeOnlineOnly("Fuse/big.bin")) << run.describe("cannot make it online-only");
  run.setFuseDevice(run.scratch("no-fuse-device"));
  ASSERT_EQ(std::system(("fusermount3 -u '" + root + "'").c_str()), 0);
  run.countFault();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        return run.childLog().find("cannot be mounted again") != std::string::npos &&
               run.runtimeState() == pv::PVRuntimeInstance::PVRuntimeStatePaused;
      },
      60s))
      << run.describe("not paused");
  EXPECT_FALSE(fuseMounted(root));
  // An online-only file on the bare disk gives programs nothing, never zeros in place
  // of its content.
  const Opened bare = catFile(root + "/Fuse/big.bin");
  EXPECT_TRUE(bare.bytes.empty()) << "a placeholder on the bare disk read as " << bare.bytes.size()
                                  << " bytes, "
                                  << (bare.bytes.find_first_not_of('\0') == std::string::npos
                                          ? "all zeros"
                                          : "not zeros");
  run.writeLocal("Bare/while-paused.txt", "written while sync was paused");
  // Written over while its server version changed too: the user's text is kept as a
  // copy beside the server's new version.
  run.seedServer({{"Fuse/both.txt", "the server's second text"}});
  run.writeLocal("Fuse/both.txt", "the user's text written while the folder was bare");
  // A placeholder written over meanwhile is the user's edit, uploaded once mounted again.
  run.release(sha256Of(big));
  run.writeLocal("Fuse/big.bin", "a placeholder written over while the folder was bare");
  EXPECT_EQ(run.readLocal("Fuse/big.bin"), "a placeholder written over while the folder was bare");
  EXPECT_FALSE(run.resume());
  EXPECT_EQ(run.runtimeState(), pv::PVRuntimeInstance::PVRuntimeStatePaused);
  run.setFuseDevice("");
  EXPECT_TRUE(run.resume()) << run.describe("no resume");
  EXPECT_TRUE(fuseMounted(root));
  finish(run, false);
  FaultTree tree = run.serverTree();
  EXPECT_EQ(tree["Fuse/big.bin"].sha256,
            sha256Of("a placeholder written over while the folder was bare"));
  EXPECT_EQ(tree["Fuse/both.txt"].sha256, sha256Of("the server's second text"));
  EXPECT_EQ(run.readLocal("Fuse/both.txt"), "the server's second text");
  std::string copy;
  for (const auto& entry : tree) {
    if (entry.first.rfind("Fuse/both", 0) == 0 &&
        entry.first.find("(Local Copy)") != std::string::npos) {
      copy = entry.first;
    }
  }
  ASSERT_FALSE(copy.empty()) << run.describe("no copy of the user's text");
  EXPECT_EQ(tree[copy].sha256, sha256Of("the user's text written while the folder was bare"));
  EXPECT_EQ(run.readLocal(copy), "the user's text written while the folder was bare");
  stopAndCheck(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
