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

#include "PVFaultSuiteFixture.h"

namespace pvtest {
namespace faults {
namespace {

const std::string kCopyMark = " (Local Copy)";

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

INSTANTIATE_TEST_SUITE_P(, GrowingFileFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("OnDemand") : std::string("WholeFile");
                         });

}  // namespace
}  // namespace faults
}  // namespace pvtest
