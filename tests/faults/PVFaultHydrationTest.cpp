// The fault-run scenarios of hydration through the mount: programs that only read
// placeholders (cat, sha256sum, tar) make no upload and no collision, also when another
// client changes a file while it is read; and a hydration cut by a SIGKILL of the owner
// after part of the content reached the disk leaves a placeholder that the next open
// after a restart hydrates. Skipped, with the reason printed, where the machine cannot
// mount. See PVFaultSuiteFixture.h for what every run checks.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

// What a command printed and whether it ended well.
struct Ran {
  std::string output;
  bool ok = false;
};

// Runs `command` in a shell of its own, as another program of the user.
Ran runCommand(const std::string& command) {
  Ran result;
  FILE* pipe = ::popen(("exec " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = ::pclose(pipe);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

Ran catFile(const std::string& path) { return runCommand("cat '" + path + "'"); }

class HydrationFaults : public FaultSuite {
 protected:
  // Seeds `files`, starts on demand and waits until each is an in-sync placeholder in
  // the mounted folder. False (the test skips) where the machine cannot mount.
  bool placeholdersMounted(FaultRun& run, const std::map<std::string, std::string>& files) {
    const std::string reason = cannotMount();
    if (!reason.empty()) {
      skipReason = reason;
      return false;
    }
    run.setOnDemand(true);
    run.seedServer(files);
    run.start();
    const bool placed = ov::test::waitUntil(
        [&] {
          const auto rows = run.rows();
          for (const auto& file : files) {
            auto found = rows.find(file.first);
            if (found == rows.end() || found->second["local"] != 1 ||
                found->second["remote"] != 2 || !run.localExists(file.first)) {
              return false;
            }
          }
          return true;
        },
        120s);
    EXPECT_TRUE(placed) << run.describe("no placeholders");
    if (!fuseMounted(run.syncRoot())) {
      skipReason = "the sync folder is not mounted (see the log of the synchronising process)";
      return false;
    }
    return placed;
  }

  // The paths of the PUT requests the server received since its log was last cleared.
  static std::set<std::string> puts(FaultRun& run) {
    std::set<std::string> paths;
    for (const json& entry : run.server().requestLog()) {
      if (entry.value("method", "") == "PUT") paths.insert(entry.value("path", ""));
    }
    return paths;
  }

  static std::vector<std::string> localCopies(FaultRun& run) {
    std::vector<std::string> copies;
    for (const auto& entry : run.localTree()) {
      if (entry.first.find(" (Local Copy)") != std::string::npos) copies.push_back(entry.first);
    }
    return copies;
  }

  std::string skipReason;
};

// Programs that only read placeholders (cat, sha256sum, tar) hydrate them and send
// nothing back; a file another client changes while it is being fetched is taken from
// the server again, without a copy of bytes the user never edited. A user's edit of a
// hydrated file is still uploaded.
TEST_F(HydrationFaults, ReadingPlaceholdersSendsNothingBack) {
  FaultRun run(*server, "FUSE: programs reading placeholders");
  std::map<std::string, std::string> files = {{"Repo/big.bin", randomBytes(1536 * 1024 + 7, 3)},
                                              {"Repo/sub/deep.txt", "deep"},
                                              {"Repo/late.txt", "the first version"},
                                              {"Repo/edited.txt", "before the edit"}};
  for (int i = 0; i < 6; ++i) {
    files["Repo/f" + std::to_string(i) + ".txt"] = randomBytes(100 + 4096 * i, 20 + i);
  }
  if (!placeholdersMounted(run, files)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  const std::string root = run.syncRoot();
  run.server().clearLog();
  // Another client writes the file while its hydration's GET is answered: the bytes the
  // mount receives are the first version, the server holds the next one.
  const std::string next = "the next version, written by another client";
  run.server().addFault({{"method", "GET"},
                         {"path", FaultRun::home() + "/Repo/late.txt"},
                         {"times", 1},
                         {"then_write", next}});
  run.keep(next);
  run.release(sha256Of("the first version"));

  const Ran late = catFile(root + "/Repo/late.txt");
  EXPECT_TRUE(late.ok);
  EXPECT_EQ(late.output, "the first version");
  const Ran sums =
      runCommand("sh -c 'cd \"" + root + "\" && find Repo -type f | sort | " + "xargs sha256sum'");
  EXPECT_TRUE(sums.ok);
  for (const auto& file : files) {
    if (file.first == "Repo/late.txt") continue;
    EXPECT_NE(sums.output.find(sha256Of(file.second) + "  " + file.first), std::string::npos)
        << file.first << " read wrong:\n"
        << sums.output;
  }
  const Ran tar = runCommand("tar -C '" + root + "' -cf - Repo");
  EXPECT_TRUE(tar.ok);
  EXPECT_GT(tar.output.size(), files.at("Repo/big.bin").size());

  // The user's own edit of a hydrated file, in the same folder: once it is on the
  // server, the passes that saw the hydrations have run as well.
  run.writeLocal("Repo/edited.txt", "after the edit");
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        const FaultTree tree = run.serverTree();
        auto found = tree.find("Repo/edited.txt");
        return found != tree.end() && found->second.sha256 == sha256Of("after the edit");
      },
      kConverge))
      << run.describe("the edit never reached the server");
  finish(run, false);
  EXPECT_EQ(run.readLocal("Repo/late.txt"), next);
  EXPECT_EQ(localCopies(run), std::vector<std::string>()) << run.describe("copies");
  EXPECT_EQ(puts(run), std::set<std::string>({FaultRun::home() + "/Repo/edited.txt"}))
      << run.describe("uploads of files that were only read");
  stopAndCheck(run);
}

// The owner is killed while a hydration has written part of the file: after the restart
// the next open reads the server's bytes, and the file is no local change.
TEST_F(HydrationFaults, KilledMidHydrationHydratesAfterRestart) {
  FaultRun run(*server, "FUSE: owner killed with part of a file fetched");
  // Larger than the download stream's buffer, so that parts reach the file before the
  // whole body has arrived.
  const std::string big = randomBytes(6 * 1024 * 1024 + 5, 91);
  // The real folder under the mount, opened before the mount hides it: it shows when
  // content of the file has reached the disk.
  ASSERT_EQ(std::system(("mkdir -p '" + run.syncRoot() + "'").c_str()), 0);
  const int real = ::open(run.syncRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{real};
  if (!placeholdersMounted(run, {{"Cut/big.bin", big}, {"Cut/small.txt", "small"}})) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  for (int round = 0; round < soakRounds(); ++round) {
    run.server().addFault({{"method", "GET"},
                           {"path", FaultRun::home() + "/Cut/big.bin"},
                           {"times", 1},
                           {"slow", 0.05},
                           {"slow_chunk", 32768}});
    std::future<Ran> opener =
        std::async(std::launch::async, [&run] { return catFile(run.syncRoot() + "/Cut/big.bin"); });
    const bool partly = ov::test::waitUntil(
        [&] {
          struct stat st {};
          return ::fstatat(real, "Cut/big.bin", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 st.st_blocks * 512 >= 1024 * 1024;
        },
        60s);
    ASSERT_TRUE(partly) << run.describe("no part of the content reached the file");
    run.kill9();
    run.countFault();
    ASSERT_EQ(opener.wait_for(60s), std::future_status::ready)
        << run.describe("the opener still waits after its owner died");
    const Ran first = opener.get();
    EXPECT_FALSE(first.ok && first.output == big) << "a whole read from a killed owner";
    run.server().clearFaults();
    run.server().clearLog();
    run.start();
    ASSERT_TRUE(ov::test::waitUntil([&] { return fuseMounted(run.syncRoot()); }, 60s))
        << run.describe("not mounted again");
    // The restarted process answers opens once it has signed in again; from then on
    // every open reads the server's bytes.
    Ran again;
    ASSERT_TRUE(ov::test::waitUntil(
        [&] {
          again = catFile(run.syncRoot() + "/Cut/big.bin");
          return again.ok;
        },
        60s))
        << run.describe("the file stays unreadable after the restart");
    EXPECT_TRUE(again.output == big) << "the next open read " << again.output.size() << " bytes";
    again = catFile(run.syncRoot() + "/Cut/big.bin");
    EXPECT_TRUE(again.ok && again.output == big) << again.output.size() << " bytes";
  }
  finish(run, false);
  EXPECT_EQ(puts(run), std::set<std::string>()) << run.describe("a fetched file sent back");
  stopAndCheck(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
