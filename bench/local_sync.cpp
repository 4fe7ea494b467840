// The sync core end to end with both real modules against the project's test server,
// side by side with a baseline in the same run: the initial sync of a server tree
// (entries per second, beside a depth-infinity PROPFIND of the same tree by curl plus
// making the same folders and files with plain file-system calls, and beside rclone's
// recursive listing of the same tree over WebDAV, `rclone lsf -R`) and the first read of
// a large placeholder through the mounted sync folder (MB/s, beside curl's GET of the
// same file). Needs FUSE (the mount), curl and rclone.
//
//   bench_local_sync [--entries N] [--per-folder K] [--big-mib M] [--log FILE]
//
// The tree holds N entries in folders of K files (default 99); `--per-folder 100000
// --entries 100001` is one folder of 100,000 files. `--big-mib 0` leaves the big file
// and its read out. `--log FILE` writes the sync's log there (the passes' times), as
// the program does.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVLog.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/utils/OVString.h"
#include "support/BenchTable.h"
#include "support/SyncBench.h"
#include "webdav/tests/support/PVTestServer.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Runs a shell command; throws when it fails.
void run(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// The baseline's making of the tree: each folder made and each file written with its one
// byte by plain calls, under `parent`.
void makePlainTree(const std::string& parent, int entries, int perFolder) {
  std::string folder;
  for (int made = 0, file = perFolder; made < entries; ++made, ++file) {
    if (file >= perFolder) {
      folder = parent + "/F" + std::to_string(made / (perFolder + 1));
      if (::mkdir(folder.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + folder);
      file = -1;
      continue;
    }
    const std::string path = folder + "/f" + std::to_string(file) + ".txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1) throw std::runtime_error("create " + path);
    ::close(fd);
  }
}

// The first line a shell command prints, without its line end; throws when it fails.
std::string output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("failed: " + command);
  char line[4096] = "";
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!read || status != 0) throw std::runtime_error("failed: " + command);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 20000;
  int bigMiB = 64;
  int perFolder = 99;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--entries") entries = std::atoi(argv[i + 1]);
    if (flag == "--big-mib") bigMiB = std::atoi(argv[i + 1]);
    if (flag == "--per-folder") perFolder = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--log") ov::internal::OVLogWin::setFile(argv[i + 1]);
  }
  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
  ov::test::TempDir dir;
  ov::platform::OVDataProtection::setKeyFile(dir.nativeOf("protect.key"));
  pv::test::PVTestServer server;
  server.control("POST", "sync/config", {{"filecollections", true}});

  // The tree: folders of `perFolder` files and the folder itself, seeded in one go.
  json nodes = bench::treeNodes(entries, perFolder);
  std::string big(static_cast<size_t>(bigMiB) * 1048576, '\0');
  std::mt19937 generator(7);
  for (char& c : big) c = static_cast<char>(generator() & 0xFF);
  if (bigMiB > 0) {
    nodes.push_back(
        {{"path", "/webdav/alice/Big/big.bin"}, {"content_b64", ov::OVString::base64encode(big)}});
  }
  server.seed(nodes);
  big.clear();
  big.shrink_to_fit();
  nodes = json();
  // What the seeding freed goes back to the system: the peak counts the sync's own.
  malloc_trim(0);
  bench::resetPeakRss();

  bench::writeSettings(dir, server);
  pv::PVRuntimeInstance::setModuleFactory({pv::createLocalModule, pv::module::createServerModule});

  bench::printLoad("start");
  bench::printHeader();
  const std::string credentials = " -s -S -f -u alice:alice-password ";

  // Initial sync through both modules.
  auto* heard = new bench::SyncListener();
  ov::OVAutoPtr<pv::PVIContextNotificationListener> listener(heard);
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime(
      new pv::PVRuntimeInstance(ov::fs::OVPath::parse(dir.nativeOf("settings.ini")), listener));
  runtime->setConnectivityProbe([](const std::string&) { return true; });
  runtime->setConnectivityInterval(5ms);
  runtime->setStartDelayStep(1ms);
  const std::string root = dir.text("Sync") + "\\";
  if (!ov::fs::OVPlaceholder::instance().rootRegistration(
          root, "alice", runtime->localModule()->getCallbackRegistration())) {
    std::fprintf(stderr, "cannot register the sync root\n");
    return 1;
  }
  ov::fs::OVPath database = runtime->context()->getWritablePath();
  database.setFileName("filecache.db");
  bench::InStepCounter counter(database.toString(ov::fs::OVPath::Unix));
  const double startRss = bench::peakRssMiB();
  bench::Stopwatch syncClock;
  runtime->login();
  const int expected = entries + (bigMiB > 0 ? 2 : 0);  // with the big file and its folder
  bench::waitInStep(*heard, counter, expected, syncClock);
  const double syncSeconds = syncClock.seconds();
  const double syncPeakRss = bench::peakRssMiB();
  const double ours = expected / syncSeconds;
  bench::Stopwatch baselineClock;
  run("curl" + credentials + "-X PROPFIND -H 'Depth: infinity' -o /dev/null " + server.url() +
      "/webdav/alice/");
  const double listingSeconds = baselineClock.seconds();
  dir.makeDir("Plain");
  makePlainTree(dir.nativeOf("Plain"), entries, perFolder);
  const double baselineRate = expected / baselineClock.seconds();
  bench::printRow("initial sync of " + std::to_string(expected) + " entries (" +
                      std::to_string(perFolder) + " a folder)",
                  ours, baselineRate, "entries/s");
  std::printf(
      "  sync %.1f s; baseline: PROPFIND %.1f s, then plain making %.1f s; "
      "peak RSS %.1f MiB at the start, %.0f B/entry above it\n",
      syncSeconds, listingSeconds, baselineClock.seconds() - listingSeconds, startRss,
      (syncPeakRss - startRss) * 1048576.0 / expected);
  std::fflush(stdout);

  // The peer: rclone's recursive listing of the same tree, with an on-the-fly remote
  // (no configuration file, no cache in the user's home).
  const std::string obscured = output("rclone obscure alice-password");
  dir.makeDir("rclone-cache");
  bench::Stopwatch rcloneClock;
  run("rclone --config='' --cache-dir '" + dir.nativeOf("rclone-cache") + "' lsf -R " +
      "--webdav-url '" + server.url() + "/webdav/alice/' --webdav-user alice --webdav-pass '" +
      obscured + "' :webdav: > /dev/null");
  const double rcloneSeconds = rcloneClock.seconds();
  bench::printRow("same, beside rclone lsf -R", ours, expected / rcloneSeconds, "entries/s");
  std::printf("  rclone lsf -R %.1f s\n", rcloneSeconds);
  std::fflush(stdout);
  // The runtime stops and the mount goes before the bench ends, whichever way it ends.
  const auto finish = [&runtime, &root]() {
    runtime->stop();
    runtime = nullptr;
    ov::fs::OVPlaceholder::instance().disconnect();
    ov::fs::OVPlaceholder::instance().rootUnregistration(root);
    pv::PVRuntimeInstance::setModuleFactory({});
    return 0;
  };
  if (bigMiB <= 0) {
    bench::printLoad("end");
    return finish();
  }

  // First read of the big placeholder through the mount, by another process.
  bench::Stopwatch readClock;
  run("cat '" + dir.nativeOf("Sync/Big/big.bin") + "' > /dev/null");
  const double readRate = bigMiB * 1.048576 / readClock.seconds();
  bench::Stopwatch getClock;
  run("curl" + credentials + "-o /dev/null " + server.url() + "/webdav/alice/Big/big.bin");
  const double getRate = bigMiB * 1.048576 / getClock.seconds();
  bench::printRow("first read of a " + std::to_string(bigMiB) + " MiB placeholder", readRate,
                  getRate, "MB/s");

  bench::printLoad("end");
  return finish();
}
