// The fault-run scenario of a file that grows while it uploads: a program writes a large
// file slowly (a download in a browser, a recording, a build's output) into the sync
// folder while the client uploads the parts already there, over a slow upload. Our own
// upload is never taken for another client's change: no " (Local Copy)" is made up, the
// file being written is never renamed or replaced by a download, and once the writer is
// done the server holds the whole file. The scenario prints one line: files, bytes lost,
// bytes that differ, copies made up; all must be 0.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>

#include "PVFaultShell.h"
#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

class GrowingFileFaults : public FaultSuite, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const std::string reason = cannotMount();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  bool onDemand() const { return GetParam(); }
};

// Writes `content` to `path` in `pieces` parts, one every `pause`, through one descriptor
// held open the whole time; false when a write fails.
bool writeSlowly(const std::string& path, const std::string& content, size_t pieces,
                 std::chrono::milliseconds pause) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const size_t piece = (content.size() + pieces - 1) / pieces;
  bool ok = true;
  for (size_t done = 0; ok && done < content.size(); done += piece) {
    const size_t count = std::min(piece, content.size() - done);
    ok = ::write(fd, content.data() + done, count) == static_cast<ssize_t>(count);
    // the pace of a slow writer, not a wait for anything
    std::this_thread::sleep_for(pause);
  }
  return ::close(fd) == 0 && ok;
}

// 32 MiB written over about 16 s while each upload of it takes several seconds and its
// answer comes late: passes run beside the uploads, and the server's listing shows each
// version of ours before the upload that made it has recorded it.
TEST_P(GrowingFileFaults, AFileWrittenWhileItUploadsIsNoCollision) {
  FaultRun run(*server, std::string("a file written while it uploads") +
                            (onDemand() ? " (on demand)" : " (whole file)"));
  run.setOnDemand(onDemand());
  run.seedServer({{"Docs/a.txt", "alpha"}});
  run.start();
  std::string why;
  ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);

  // a slow upload: 256 KiB every 1/16 s, 4 MiB a second
  run.server().addFault({{"method", "PUT"},
                         {"path", FaultRun::home() + "/"},
                         {"prefix", true},
                         {"slow_body", 0.0625},
                         {"slow_chunk", 262144},
                         {"with_credentials", true}});
  // and each upload's answer comes 6 s after the server took the file: listings show
  // the version it made before the client has heard of it
  run.server().addFault({{"method", "PUT"},
                         {"path", FaultRun::home() + "/"},
                         {"prefix", true},
                         {"then_delay", 6},
                         {"with_credentials", true}});
  run.countFault();
  // from here on the requests are the growing file's (its folder's server name is not
  // its display name, so they are counted over the whole home)
  run.server().clearLog();
  const std::string content = randomBytes(32 * 1024 * 1024, 4711);
  std::filesystem::create_directories(run.syncRoot() + "/Media");
  const std::string path = run.syncRoot() + "/Media/growing.bin";
  auto writer = std::async(std::launch::async, [&] {
    return writeSlowly(path, content, 64, std::chrono::milliseconds(250));
  });
  // While it is written, the file is never renamed aside.
  bool renamedAside = false;
  while (writer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    for (const auto& entry : std::filesystem::directory_iterator(run.syncRoot() + "/Media")) {
      if (entry.path().filename().string().find(kCopyMark) != std::string::npos)
        renamedAside = true;
    }
  }
  ASSERT_TRUE(writer.get()) << "the writer could not write its file";
  run.keep(content);
  EXPECT_FALSE(renamedAside) << run.describe("the file was renamed while it was written");
  run.server().clearFaults();

  const bool converged = run.waitConverged(kConverge, why);
  const int64_t lost = run.bytesLost();
  const FaultTree local = run.localTree();
  const FaultTree remote = run.serverTree();
  int files = 0;
  int copies = 0;
  int64_t differ = 0;
  for (const auto& entry : local) {
    if (entry.first.back() == '/') continue;
    ++files;
    if (entry.first.find(kCopyMark) != std::string::npos) ++copies;
    auto there = remote.find(entry.first);
    if (there == remote.end() || !(there->second == entry.second)) differ += entry.second.size;
  }
  for (const auto& entry : remote) {
    if (entry.first.back() == '/' || local.count(entry.first) != 0) continue;
    if (entry.first.find(kCopyMark) != std::string::npos) ++copies;
    differ += entry.second.size;
  }
  // Our own upload fetched back is a download of the file: never while it was written,
  // and never after either.
  const json counts = run.server().control("GET", "log/counts?path=" + FaultRun::home() + "/");
  const int gets = counts.value("GET", 0);
  char text[320];
  std::snprintf(text, sizeof text,
                "%-44s files %3d  bytes lost %9lld  bytes that differ %9lld  copies made up %2d  "
                "uploads %2d  downloads %2d",
                run.scenario().c_str(), files, static_cast<long long>(lost),
                static_cast<long long>(differ), copies, counts.value("PUT", 0), gets);
  std::cout << "[faults] " << text << std::endl;
  run.line(lost);
  run.server().clearLog();  // the uploads' bodies

  EXPECT_TRUE(converged) << run.describe(why);
  EXPECT_EQ(lost, 0) << run.describe("versions lost");
  EXPECT_EQ(differ, 0) << run.describe("bytes that differ");
  EXPECT_EQ(copies, 0) << run.describe("copies made up");
  EXPECT_EQ(gets, 0) << run.describe("the file was downloaded back");
  EXPECT_TRUE(run.readLocal("Media/growing.bin") == content)
      << run.describe("the local file is not what was written");
  auto there = remote.find("Media/growing.bin");
  ASSERT_NE(there, remote.end()) << run.describe("the file never reached the server");
  EXPECT_EQ(there->second.sha256, sha256Of(content));
  stopAndCheck(run);
}

// Appends `content` to `path` (made when missing) in one open, write and close, as a
// logger or a recorder that closes the file between pieces does; false when it failed.
bool append(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  const bool ok =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

// The last request of `method` in the server's log whose path is `path` (begins with it,
// when `prefix`), from `after` on (its seq); -1 when there is none.
int lastRequest(FaultRun& run, const std::string& method, const std::string& path, int after,
                bool prefix = false) {
  int found = -1;
  for (const json& entry : run.server().requestLog()) {
    const int seq = entry.value("seq", -1);
    const std::string at = entry.value("path", "");
    if (seq >= after && entry.value("method", "") == method &&
        (prefix ? at.compare(0, path.size(), path) == 0 : at == path)) {
      found = seq;
    }
  }
  return found;
}

// A file that grows while it uploads, and a pass that compares its folder with the
// server across the upload's end: the pass reads the file's row, the server has taken the
// PUT, so the pass's listing shows the version the upload made, and the upload records
// that version in the row before the pass compares (the server holds first the PUT's
// answer, then the listing's, and lets the PUT's go first). The version listed is our
// own, never another client's: no copy is made up, nothing is downloaded, and the file's
// last bytes go up after. Both the file's first upload and an upload of a file the server
// holds already.
TEST_P(GrowingFileFaults, APassAcrossTheUploadsEndSeesNoCollision) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first upload" : "an update");
    FaultRun run(*server, std::string("a pass across an upload's end, ") +
                              (first ? "first upload" : "an update") +
                              (onDemand() ? " (on demand)" : " (whole file)"));
    run.setOnDemand(onDemand());
    run.seedServer({{"Docs/a.txt", "alpha"}});
    run.start();
    std::string why;
    ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
    const std::string path = run.syncRoot() + "/Media/growing.log";
    std::string content;
    // Only the writer's last version is precious: each piece supersedes the one before.
    auto grow = [&](unsigned seed) {
      const std::string piece = randomBytes(512 * 1024, seed);
      if (!content.empty()) run.release(sha256Of(content));
      content += piece;
      EXPECT_TRUE(append(path, piece)) << "the writer could not append";
      run.keep(content);
    };
    std::filesystem::create_directories(run.syncRoot() + "/Media");
    if (!first) grow(1);
    ASSERT_TRUE(run.waitConverged(kConverge, why)) << run.describe(why);
    // The folder's name on the server is the one its creation gave it.
    const int made = lastRequest(run, "MKCOL", FaultRun::home() + "/", 0, true);
    ASSERT_GE(made, 0);
    const std::string folderOnServer = run.server().requestLog().at(made).value("path", "");
    const std::string fileOnServer = folderOnServer + "growing.log";
    run.server().clearLog();

    // The upload is carried out and its answer held.
    run.server().addFault({{"method", "PUT"},
                           {"path", fileOnServer},
                           {"then_hold", 180},
                           {"with_credentials", true},
                           {"times", 1}});
    grow(2);
    ASSERT_TRUE(waitHeld(run, "PUT", fileOnServer, kConverge))
        << run.describe("the upload was not held");
    run.countFault();
    // The file grows again; the pass this starts (once the upload went aside) lists the
    // folder, showing the version the upload made, and that answer is held too.
    run.server().addFault({{"method", "PROPFIND"},
                           {"path", folderOnServer},
                           {"then_hold", 180},
                           {"with_credentials", true},
                           {"times", 1}});
    grow(3);
    ASSERT_TRUE(waitHeld(run, "PROPFIND", folderOnServer, kConverge))
        << run.describe("no pass listed the folder during the upload");
    // The upload ends and records what it made, while the pass waits for its listing.
    const std::string made1 = run.server().control("GET", "node?path=" + fileOnServer)["etag"];
    releaseHolds(run, "PUT", fileOnServer);
    auto recorded = [&] {
      const auto rows = run.rows();
      auto row = rows.find("Media/growing.log");
      return row != rows.end() && "\"" + row->second.value("etag", "") + "\"" == made1;
    };
    const auto deadline = std::chrono::steady_clock::now() + kConverge;
    while (!recorded() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);  // a poll of the synchronising process's rows
    }
    ASSERT_TRUE(recorded()) << run.describe("the upload did not record the version it made");
    ASSERT_TRUE(held(run, "PROPFIND", folderOnServer)) << run.describe("the listing came early");
    releaseHolds(run);
    // One piece more once the pass has decided: the writer goes on.
    const auto end = std::chrono::steady_clock::now() + kConverge;
    const int listing = holds(run, "PROPFIND", folderOnServer).front().value("seq", -1);
    while (lastRequest(run, "PROPFIND", folderOnServer, listing + 1) < 0 &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);  // a poll of the server's request log
    }
    grow(4);

    const bool converged = run.waitConverged(kConverge, why);
    const int64_t lost = run.bytesLost();
    const FaultTree local = run.localTree();
    const FaultTree remote = run.serverTree();
    int files = 0;
    int copies = 0;
    int64_t differ = 0;
    for (const auto& entry : local) {
      if (entry.first.back() == '/') continue;
      ++files;
      if (entry.first.find(kCopyMark) != std::string::npos) ++copies;
      auto there = remote.find(entry.first);
      if (there == remote.end() || !(there->second == entry.second)) differ += entry.second.size;
    }
    for (const auto& entry : remote) {
      if (entry.first.back() == '/' || local.count(entry.first) != 0) continue;
      if (entry.first.find(kCopyMark) != std::string::npos) ++copies;
      differ += entry.second.size;
    }
    const int gets = lastRequest(run, "GET", fileOnServer, 0) >= 0 ? 1 : 0;
    char text[320];
    std::snprintf(text, sizeof text,
                  "%-60s files %2d  bytes lost %8lld  bytes that differ %8lld  copies made up "
                  "%d  downloaded back %d",
                  run.scenario().c_str(), files, static_cast<long long>(lost),
                  static_cast<long long>(differ), copies, gets);
    std::cout << "[faults] " << text << std::endl;
    run.line(lost);
    EXPECT_TRUE(converged) << run.describe(why);
    EXPECT_EQ(lost, 0) << run.describe("versions lost");
    EXPECT_EQ(differ, 0) << run.describe("bytes that differ");
    EXPECT_EQ(copies, 0) << run.describe("copies made up");
    EXPECT_EQ(gets, 0) << run.describe("the file was downloaded back");
    EXPECT_TRUE(run.readLocal("Media/growing.log") == content)
        << run.describe("the local file is not what was written");
    auto there = remote.find("Media/growing.log");
    ASSERT_NE(there, remote.end()) << run.describe("the file never reached the server");
    EXPECT_EQ(there->second.sha256, sha256Of(content));
    stopAndCheck(run);
  }
}

INSTANTIATE_TEST_SUITE_P(, GrowingFileFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("OnDemand") : std::string("WholeFile");
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
