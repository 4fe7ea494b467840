// The sync core end to end with both real modules against the project's test server,
// side by side with a baseline in the same run: the initial sync of a server tree
// (entries per second, beside a depth-infinity PROPFIND of the same tree by curl plus
// making the same folders and files with plain file-system calls) and the first read of
// a large placeholder through the mounted sync folder (MB/s, beside curl's GET of the
// same file). Needs FUSE (the mount) and curl.
//
//   bench_local_sync [--entries N] [--per-folder K] [--big-mib M] [--log FILE]
//
// The tree holds N entries in folders of K files (default 99); `--per-folder 100000
// --entries 100001` is one folder of 100,000 files. `--big-mib 0` leaves the big file
// and its read out. `--log FILE` writes the sync's log there (the passes' times), as
// the program does.
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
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
#include "webdav/tests/support/PVTestServer.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class QuietListener : public pv::PVIContextNotificationListener {
 public:
  void notify(int, const std::string&) override {}
  void onProgressStarted() override {}
  void onProgressChanged(double, const pv::PVQueueProgress&, const pv::PVQueueProgress&) override {}
  void onProgressFinished() override {}
  void onInternetConnectionChanged(bool) override {}
  void offerCallback(std::function<void()>) override {}
  void onNetworkChanged(bool) override {}
  void onRuntimeStarting() override {}
  void onRuntimeStarted() override {}
  void onRuntimeSuspending() override {}
  void onRuntimeSuspended() override {}
  void onItemBegin(const pv::PVFile&) override {}
  void onItemProgress(const pv::PVFile&, double) override {}
  void onItemEnd(const pv::PVFile&) override {}
  void onItemChanged(const pv::PVFile&) override {}
  void onItemDeleted(const pv::PVFile&) override {}
  void onDirectoryCreated(const pv::PVFile&) override {}
  void onDirectoryUpdated(const pv::PVFile&) override {}
  void onDirectoryDeleted(const pv::PVFile&) override {}
  bool askSyncSharedDirectory(const ov::fs::OVPath&, const std::string&) override { return true; }
  int solveRootDeletion(std::map<std::string, int>&) override { return 0; }
  void onException(std::exception_ptr) override {}
  bool fatalError(const std::string&, const std::string&) override { return true; }
  void quitApplication() override {}
  void restartApplication() override {}
};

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
  json nodes = json::array();
  for (int made = 0; made < entries;) {
    const std::string folder = "/webdav/alice/F" + std::to_string(made / (perFolder + 1)) + "/";
    nodes.push_back({{"path", folder}});
    ++made;
    for (int file = 0; file < perFolder && made < entries; ++file, ++made) {
      nodes.push_back({{"path", folder + "f" + std::to_string(file) + ".txt"}, {"content", "x"}});
    }
  }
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

  dir.makeDir("Sync");
  pv::PVSettings settings(ov::fs::OVPath(dir.nativeOf("settings.ini").c_str()));
  settings.setServer(server.url());
  settings.setUserName("alice");
  settings.setUserPass("alice-password");
  settings.setSyncPath(dir.nativeOf("Sync"));
  // The test server speaks plain http on 127.0.0.1: the user's confirmation of it.
  settings.setPlainHttpConfirmed(true);
  settings.isRuntimePaused(false);
  settings.serialize();
  pv::PVRuntimeInstance::setModuleFactory({pv::createLocalModule, pv::module::createServerModule});

  bench::printHeader();
  const std::string credentials = " -s -S -f -u alice:alice-password ";

  // Initial sync through both modules.
  ov::OVAutoPtr<pv::PVIContextNotificationListener> listener(new QuietListener());
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime(
      new pv::PVRuntimeInstance(ov::fs::OVPath(dir.nativeOf("settings.ini").c_str()), listener));
  runtime->setConnectivityProbe([](const std::string&) { return true; });
  runtime->setConnectivityInterval(5ms);
  runtime->setStartDelayStep(1ms);
  const std::string root = dir.text("Sync") + "\\";
  if (!ov::fs::OVPlaceholder::instance().rootRegistration(
          root, "alice", runtime->localModule()->getCallbackRegistration())) {
    std::fprintf(stderr, "cannot register the sync root\n");
    return 1;
  }
  // The rows in step are counted on a connection of the bench's own: in WAL mode it
  // reads beside the sync's writers instead of queueing on the store's connection
  // and reading every record, which slowed down what it measured.
  ov::fs::OVPath database = runtime->context()->getWritablePath();
  database.setFileName("filecache.db");
  sqlite3* counter = nullptr;
  if (sqlite3_open_v2(database.toString(ov::fs::OVPath::Unix).c_str(), &counter,
                      SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", database.toString(ov::fs::OVPath::Unix).c_str());
    return 1;
  }
  sqlite3_busy_timeout(counter, 30000);
  sqlite3_stmt* inStep = nullptr;
  sqlite3_prepare_v2(counter,
                     "SELECT count(*) FROM files_view_indexed WHERE localState = ? AND "
                     "remoteState = ?",
                     -1, &inStep, nullptr);
  const double startRss = bench::peakRssMiB();
  bench::Stopwatch syncClock;
  runtime->login();
  const int expected = entries + (bigMiB > 0 ? 2 : 0);  // with the big file and its folder
  for (;;) {
    sqlite3_bind_int(inStep, 1, static_cast<int>(pv::PVFile::ON_LOCAL));
    sqlite3_bind_int(inStep, 2, static_cast<int>(pv::PVFile::ON_REMOTE));
    const int count = sqlite3_step(inStep) == SQLITE_ROW ? sqlite3_column_int(inStep, 0) : 0;
    sqlite3_reset(inStep);
    if (count >= expected) break;
    if (syncClock.seconds() > 3600) throw std::runtime_error("initial sync did not end");
    std::this_thread::sleep_for(100ms);
  }
  sqlite3_finalize(inStep);
  sqlite3_close(counter);
  const double syncSeconds = syncClock.seconds();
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
      (bench::peakRssMiB() - startRss) * 1048576.0 / expected);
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
  if (bigMiB <= 0) return finish();

  // First read of the big placeholder through the mount, by another process.
  bench::Stopwatch readClock;
  run("cat '" + dir.nativeOf("Sync/Big/big.bin") + "' > /dev/null");
  const double readRate = bigMiB * 1.048576 / readClock.seconds();
  bench::Stopwatch getClock;
  run("curl" + credentials + "-o /dev/null " + server.url() + "/webdav/alice/Big/big.bin");
  const double getRate = bigMiB * 1.048576 / getClock.seconds();
  bench::printRow("first read of a " + std::to_string(bigMiB) + " MiB placeholder", readRate,
                  getRate, "MB/s");

  return finish();
}
