// The fault-run scenarios of hydration through the mount: programs that only read
// placeholders (cat, sha256sum, tar) make no upload and no collision, also when another
// client changes a file while it is read; and a hydration cut by a SIGKILL of the owner
// after part of the content reached the disk leaves a placeholder that the next open
// after a restart hydrates. Skipped, with the reason printed, where the machine cannot
// mount. See PVFaultSuiteFixture.h for what every run checks.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "PVFaultShell.h"
#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

CommandRun catFile(const std::string& path) { return runCommand("cat '" + path + "'"); }

// The state byte of the placeholder record of `relative` below the real folder open as
// `real` (OVCfEntryRecord.h); -1 without a record.
constexpr int kStateInSync = 2;
constexpr int kStatePartial = 4;
constexpr int kStateFetching = 8;
int recordState(int real, const std::string& relative) {
  char record[512];
  const std::string path = "/proc/self/fd/" + std::to_string(real) + "/" + relative;
  const ssize_t n = ::lgetxattr(path.c_str(), "user.parvel.cf", record, sizeof record);
  return n >= 2 ? static_cast<unsigned char>(record[1]) : -1;
}

// The most bytes that process `pid` holds in a file without a name in a folder whose
// path ends in `folder` ("/Cut"): a fetch under way into a file of its own.
int64_t namelessBytes(pid_t pid, const std::string& folder) {
  int64_t most = 0;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return 0;
  while (struct dirent* item = ::readdir(dir)) {
    const std::string link = fds + "/" + item->d_name;
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string text(target, static_cast<size_t>(n));
    struct stat st {};
    if (text.find(folder + "/#") != std::string::npos &&
        text.find(" (deleted)") != std::string::npos && ::stat(link.c_str(), &st) == 0) {
      most = std::max<int64_t>(most, st.st_blocks * 512);
    }
  }
  ::closedir(dir);
  return most;
}

// The mode bits of `path` (links not followed); -1 when it cannot be read.
int modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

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

  const CommandRun late = catFile(root + "/Repo/late.txt");
  EXPECT_TRUE(late.ok);
  EXPECT_EQ(late.output, "the first version");
  const CommandRun sums =
      runCommand("sh -c 'cd \"" + root + "\" && find Repo -type f | sort | " + "xargs sha256sum'");
  EXPECT_TRUE(sums.ok);
  for (const auto& file : files) {
    if (file.first == "Repo/late.txt") continue;
    EXPECT_NE(sums.output.find(sha256Of(file.second) + "  " + file.first), std::string::npos)
        << file.first << " read wrong:\n"
        << sums.output;
  }
  const CommandRun tar = runCommand("tar -C '" + root + "' -cf - Repo");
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

// The body bytes the server sent for GETs of `path` since its log was last cleared,
// and how many GETs there were.
std::pair<int64_t, int> fetchedOf(FaultRun& run, const std::string& path) {
  int64_t bytes = 0;
  int gets = 0;
  for (const json& entry : run.server().requestLog()) {
    if (entry.value("method", "") != "GET" || entry.value("path", "") != path) continue;
    bytes += entry.value("body_sent", int64_t{0});
    gets += 1;
  }
  return {bytes, gets};
}

// A program that reads only the first bytes of online-only files (as file managers do to
// tell the type of a file whose name does not) gets them while the rest stays on the
// server: each look costs the first block, and the files stay online-only. A program
// reading a whole file gets it whole, and the file is here afterwards. A server that
// answers ranges with the whole file gives the same bytes.
TEST_F(HydrationFaults, ALookAtTheFirstBytesFetchesTheFirstBlockOnly) {
  FaultRun run(*server, "FUSE: the first bytes of online-only files");
  const std::map<std::string, std::string> files = {
      {"Look/big.bin", randomBytes(24 * 1024 * 1024 + 5, 61)},
      {"Look/noext", randomBytes(6 * 1024 * 1024 + 1, 62)},
      {"Look/whole.bin", randomBytes(6 * 1024 * 1024 + 3, 63)},
      {"Look/plain.bin", randomBytes(3 * 1024 * 1024 + 9, 64)}};
  const std::string root = run.syncRoot();
  ASSERT_EQ(std::system(("mkdir -p '" + root + "'").c_str()), 0);
  const int real = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{real};
  if (!placeholdersMounted(run, files)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  run.server().clearLog();
  const int64_t firstBlock = 128 * 1024;
  for (const char* name : {"Look/big.bin", "Look/noext"}) {
    const CommandRun head = runCommand("head -c 4096 " + shellWord(root + "/" + name));
    EXPECT_TRUE(head.ok) << name;
    EXPECT_TRUE(head.output == files.at(name).substr(0, 4096)) << name << " read wrong";
  }
  // Reading the first bytes again later costs no more than the first block (none once
  // the block of that version is kept).
  const CommandRun again = runCommand("head -c 100 " + shellWord(root + "/Look/big.bin"));
  EXPECT_TRUE(again.output == files.at("Look/big.bin").substr(0, 100));
  for (const char* name : {"Look/big.bin", "Look/noext"}) {
    const std::pair<int64_t, int> fetched = fetchedOf(run, FaultRun::home() + "/" + name);
    const int looks = std::string(name) == "Look/big.bin" ? 2 : 1;
    std::cout << "[fault-run] " << name << ": " << fetched.first << " bytes in " << fetched.second
              << " GETs for " << looks << " look(s)" << std::endl;
    // A look that comes while the fetch of the one before still runs joins it.
    EXPECT_GE(fetched.second, 1) << name;
    EXPECT_LE(fetched.second, looks) << name;
    EXPECT_LE(fetched.first, fetched.second * firstBlock) << name;
    // Online-only still, once the reader's close has reached the mount.
    EXPECT_TRUE(ov::test::waitUntil(
        [&] {
          return (recordState(real, name) & (kStatePartial | kStateFetching)) == kStatePartial;
        },
        30s))
        << name << ": record state " << recordState(real, name);
  }

  // A whole read: the first block, then the rest; the file is here afterwards.
  const CommandRun whole = catFile(root + "/Look/whole.bin");
  EXPECT_TRUE(whole.ok);
  EXPECT_TRUE(whole.output == files.at("Look/whole.bin"));
  const std::pair<int64_t, int> wholeFetched = fetchedOf(run, FaultRun::home() + "/Look/whole.bin");
  EXPECT_EQ(wholeFetched.first, static_cast<int64_t>(files.at("Look/whole.bin").size()));
  EXPECT_TRUE(ov::test::waitUntil(
      [&] { return (recordState(real, "Look/whole.bin") & kStatePartial) == 0; }, 30s));

  // A server without ranges: the same bytes, from the first look and from a whole read.
  run.server().control("POST", "ranges", {{"ignore", true}});
  const CommandRun plainHead = runCommand("head -c 4096 " + shellWord(root + "/Look/plain.bin"));
  EXPECT_TRUE(plainHead.output == files.at("Look/plain.bin").substr(0, 4096));
  const CommandRun plain = catFile(root + "/Look/plain.bin");
  EXPECT_TRUE(plain.ok);
  EXPECT_TRUE(plain.output == files.at("Look/plain.bin"));
  run.server().control("POST", "ranges", {{"ignore", false}});
  finish(run, false);
  EXPECT_EQ(puts(run), std::set<std::string>()) << run.describe("a fetched file sent back");
  stopAndCheck(run);
}

// A program that leaves before a file is whole stops its fetch on purpose: that is told
// once as such, never as a failed fetch, and nothing reaches the terminal; a fetch that
// does fail (the connection cut) is still told as a failure. The log shows the items'
// paths with "/" between the names.
TEST_F(HydrationFaults, AReaderThatLeavesEarlyIsNoFailure) {
  FaultRun run(*server, "FUSE: readers that leave early, a cut fetch");
  const std::map<std::string, std::string> files = {
      {"Media/Clips 100%/take 1.mp4", randomBytes(3 * 1024 * 1024 + 1, 71)},
      {"Media/cut.mp4", randomBytes(3 * 1024 * 1024 + 2, 72)}};
  if (!placeholdersMounted(run, files)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  const std::string root = run.syncRoot();
  for (int look = 0; look < 3; ++look) {
    const CommandRun head =
        runCommand("head -c 4096 " + shellWord(root + "/Media/Clips 100%/take 1.mp4"));
    EXPECT_TRUE(head.ok);
  }
  // A player that reads a part past the first block and leaves.
  for (int play = 0; play < 2; ++play) {
    const CommandRun head = runCommand(
        "head -c 1500000 " + shellWord(root + "/Media/Clips 100%/take 1.mp4") + " | wc -c");
    EXPECT_TRUE(head.ok);
  }
  run.server().addFault({{"method", "GET"},
                         {"path", FaultRun::home() + "/Media/cut.mp4"},
                         {"close", "mid"},
                         {"times", 1}});
  EXPECT_FALSE(catFile(root + "/Media/cut.mp4").ok);
  run.server().clearFaults();
  finish(run, false);
  stopAndCheck(run);
  // The process has ended: every fetch it ran has told what became of it.
  const std::string log = run.childLog();
  EXPECT_NE(log.find("Clips 100%%/take 1.mp4 has left"), std::string::npos) << log;
  EXPECT_EQ(log.find("take 1.mp4 failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("CfExecute failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Fetching data for Media/cut.mp4 failed after"), std::string::npos) << log;
  EXPECT_EQ(log.find("Media\\"), std::string::npos) << log;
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
                           {"times", 2},  // the first block's request and the rest's
                           {"slow", 0.05},
                           {"slow_chunk", 32768}});
    std::future<CommandRun> opener =
        std::async(std::launch::async, [&run] { return catFile(run.syncRoot() + "/Cut/big.bin"); });
    // A megabyte of the content is on the disk, in the file itself or in one of its own.
    const bool partly = ov::test::waitUntil(
        [&] {
          struct stat st {};
          return (::fstatat(real, "Cut/big.bin", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  st.st_blocks * 512 >= 1024 * 1024) ||
                 namelessBytes(run.pid(), "/Cut") >= 1024 * 1024;
        },
        60s);
    ASSERT_TRUE(partly) << run.describe("no part of the content reached the file");
    run.kill9();
    run.countFault();
    ASSERT_EQ(opener.wait_for(60s), std::future_status::ready)
        << run.describe("the opener still waits after its owner died");
    const CommandRun first = opener.get();
    EXPECT_FALSE(first.ok && first.output == big) << "a whole read from a killed owner";
    run.server().clearFaults();
    run.server().clearLog();
    run.start();
    ASSERT_TRUE(ov::test::waitUntil([&] { return fuseMounted(run.syncRoot()); }, 60s))
        << run.describe("not mounted again");
    // The restarted process answers opens once it has signed in again; from then on
    // every open reads the server's bytes.
    CommandRun again;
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

// A hydration cut by a SIGKILL leaves no part of the file at its name: with the dead
// mount cleared (fusermount3 -u, as a reboot also does), a program reads the real file
// as the empty placeholder it was, never the fetched part followed by zeros. The next
// start shows the file online-only again before anything opens it (no longer marked as
// being fetched, which the file managers show as syncing), and the next open reads it
// whole.
TEST_F(HydrationFaults, ACutHydrationIsNeverReadAsContent) {
  FaultRun run(*server, "FUSE: hydration cut, dead mount cleared, file read");
  const std::string big = randomBytes(8 * 1024 * 1024 + 3, 57);
  ASSERT_EQ(std::system(("mkdir -p '" + run.syncRoot() + "'").c_str()), 0);
  const int real = ::open(run.syncRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{real};
  if (!placeholdersMounted(run, {{"Cut/big.bin", big}, {"Cut/other.txt", "other"}})) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  const std::string root = run.syncRoot();
  run.server().addFault({{"method", "GET"},
                         {"path", FaultRun::home() + "/Cut/big.bin"},
                         {"times", 2},  // the first block's request and the rest's
                         {"slow", 0.05},
                         {"slow_chunk", 32768}});
  std::future<CommandRun> opener =
      std::async(std::launch::async, [&root] { return catFile(root + "/Cut/big.bin"); });
  // A megabyte of the content is on the disk, in the file itself or in one of its own.
  const bool partly = ov::test::waitUntil(
      [&] {
        struct stat st {};
        const bool inPlace = ::fstatat(real, "Cut/big.bin", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             st.st_blocks * 512 >= 1024 * 1024;
        return (recordState(real, "Cut/big.bin") & kStateFetching) != 0 &&
               (inPlace || namelessBytes(run.pid(), "/Cut") >= 1024 * 1024);
      },
      60s);
  ASSERT_TRUE(partly) << run.describe("no part of the content reached the disk");
  run.kill9();
  run.countFault();
  ASSERT_EQ(opener.wait_for(60s), std::future_status::ready)
      << run.describe("the opener still waits after its owner died");
  EXPECT_FALSE(opener.get().ok) << "a whole read from a killed owner";

  // The dead mount goes as a user clears it; the folder shows the real files.
  ASSERT_EQ(std::system(("fusermount3 -u -z " + shellWord(root) + " 2>/dev/null").c_str()), 0);
  ASSERT_TRUE(ov::test::waitUntil([&] { return !fuseMounted(root); }, 30s));
  const CommandRun after = catFile(root + "/Cut/big.bin");
  size_t fetched = 0;
  while (fetched < after.output.size() && after.output[fetched] == big[fetched]) ++fetched;
  EXPECT_TRUE(after.output.empty())
      << "with the program killed, the file read as " << after.output.size() << " bytes, the "
      << fetched << " first of them the fetched part";
  EXPECT_NE(recordState(real, "Cut/big.bin") & kStatePartial, 0);

  run.server().clearFaults();
  run.server().clearLog();
  run.start();
  ASSERT_TRUE(ov::test::waitUntil([&] { return fuseMounted(root); }, 60s))
      << run.describe("not mounted again");
  // Online-only again once the folder is served, before any open of the file.
  EXPECT_EQ(recordState(real, "Cut/big.bin") & (kStatePartial | kStateFetching), kStatePartial)
      << "record state " << recordState(real, "Cut/big.bin") << " after the start";
  CommandRun again;
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        again = catFile(root + "/Cut/big.bin");
        return again.ok;
      },
      60s))
      << run.describe("the file stays unreadable after the restart");
  EXPECT_TRUE(again.output == big) << "the next open read " << again.output.size() << " bytes";
  EXPECT_EQ(recordState(real, "Cut/big.bin") & (kStatePartial | kStateFetching | kStateInSync),
            kStateInSync);
  finish(run, false);
  EXPECT_EQ(puts(run), std::set<std::string>()) << run.describe("a fetched file sent back");
  stopAndCheck(run);
}

// While the program is stopped, an online-only file is no empty document: the user's
// editor, cat, cp and rsync are refused it ("Permission denied") where they would have
// opened or copied an empty file, while a file whose content is here reads as it is.
// The next start gives each file its mode back (one the user set meanwhile stays), the
// files hydrate as before, and nothing is uploaded. The test process is root, which
// passes over modes: another user stands for the user's programs.
TEST_F(HydrationFaults, AStoppedProgramHandsOutNoEmptyDocuments) {
  FaultRun run(*server, "FUSE: online-only files while the program is stopped");
  if (std::system("command -v runuser >/dev/null 2>&1 && id nobody >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no runuser or no user nobody";
  }
  const std::map<std::string, std::string> files = {
      {"Docs/letter.txt", "Dear reader,\nthe letter itself.\n"},
      {"Docs/data.bin", randomBytes(300 * 1024 + 1, 71)},
      {"Docs/chmod.txt", "a file whose mode the user sets while the program is stopped"},
      {"Docs/here.txt", "a file whose content is on this device"}};
  if (!placeholdersMounted(run, files)) {
    std::cout << "[fault-run] " << run.scenario() << ": skipped: " << skipReason << std::endl;
    GTEST_SKIP() << skipReason;
  }
  const std::string root = run.syncRoot();
  const CommandRun here = catFile(root + "/Docs/here.txt");
  ASSERT_TRUE(here.ok && here.output == files.at("Docs/here.txt"));
  std::map<std::string, int> modes;
  for (const auto& file : files) modes[file.first] = modeOf(root + "/" + file.first);
  run.server().clearLog();
  ASSERT_TRUE(run.stop()) << run.describe("the process did not stop cleanly");
  ASSERT_FALSE(fuseMounted(root));

  // The other user may pass through the run's folders and write its outputs.
  for (std::filesystem::path folder = root; folder != folder.parent_path();
       folder = folder.parent_path()) {
    if (folder.string().size() < run.scratch("").size() - 1) break;
    ::chmod(folder.c_str(), 0755);
  }
  const std::string out = run.scratch("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
  ::chmod(out.c_str(), 0777);
  const std::string user = "runuser -u nobody -- ";
  for (const std::string name : {"Docs/letter.txt", "Docs/data.bin"}) {
    const std::string path = root + "/" + name;
    EXPECT_EQ(modeOf(path), 0) << name << " is readable while the program is stopped";
    const CommandRun cat = runCommand(user + "cat " + shellWord(path));
    EXPECT_FALSE(cat.ok) << "cat read " << name << " as " << cat.output.size() << " bytes";
    const CommandRun cp =
        runCommand(user + "cp " + shellWord(path) + " " + shellWord(out + "/cp-copy"));
    EXPECT_FALSE(cp.ok) << "cp copied " << name;
    EXPECT_NE(::access((out + "/cp-copy").c_str(), F_OK), 0);
    const CommandRun rsync =
        runCommand(user + "rsync " + shellWord(path) + " " + shellWord(out + "/rsync-copy"));
    EXPECT_FALSE(rsync.ok) << "rsync copied " << name;
    EXPECT_NE(::access((out + "/rsync-copy").c_str(), F_OK), 0);
    if (std::system("command -v vim >/dev/null 2>&1") == 0) {
      const std::string said = out + "/vim.txt";
      ::unlink(said.c_str());
      runCommand("timeout 30 " + user +
                 "vim -N -u NONE -i NONE -es -c 'set shortmess=' -c 'redir! > " + said +
                 "' -c 'edit!' -c 'redir END' -c 'qa!' " + shellWord(path) + " </dev/null");
      std::ifstream in(said);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_NE(text.str().find("[Permission Denied]"), std::string::npos)
          << "vim opened " << name << " with: " << text.str();
    }
  }
  const CommandRun kept = runCommand(user + "cat " + shellWord(root + "/Docs/here.txt"));
  EXPECT_TRUE(kept.ok && kept.output == files.at("Docs/here.txt"))
      << "a file whose content is here read as " << kept.output.size() << " bytes";
  EXPECT_EQ(modeOf(root + "/Docs/here.txt"), modes.at("Docs/here.txt"));
  // The user's own choice while the program is stopped.
  ASSERT_EQ(::chmod((root + "/Docs/chmod.txt").c_str(), 0604), 0);

  run.start();
  ASSERT_TRUE(ov::test::waitUntil([&] { return fuseMounted(root); }, 60s))
      << run.describe("not mounted again");
  for (const auto& file : files) {
    const int expected = file.first == "Docs/chmod.txt" ? 0604 : modes.at(file.first);
    EXPECT_EQ(modeOf(root + "/" + file.first), expected) << file.first;
  }
  for (const auto& file : files) {
    CommandRun read;
    EXPECT_TRUE(ov::test::waitUntil(
        [&] {
          read = catFile(root + "/" + file.first);
          return read.ok;
        },
        60s))
        << run.describe(file.first + " stays unreadable after the restart");
    EXPECT_TRUE(read.output == file.second) << file.first << " read " << read.output.size();
  }
  finish(run, false);
  EXPECT_EQ(puts(run), std::set<std::string>()) << run.describe("uploads after the restart");
  stopAndCheck(run);
}

}  // namespace
}  // namespace faults
}  // namespace pvtest
