// The first read of large placeholders through the mounted sync folder, with both real
// modules against the project's test server, side by side with curl's GET of the same
// file into a file on the same disk in the same run. Ours is the open (which waits for
// the hydration: download, checks, the file's sync to the disk) and a sequential read of
// the whole file through the mount; curl's is its process from start to end.
//
// Each round reads one fresh placeholder and lets curl fetch another copy; rounds take
// turns in who goes first. Each round's rates are printed, then the medians, with the
// ratio to curl and this process's peak RSS (curl's own in its rows). The honest
// baseline is curl's GET followed by an fsync of the file (a durable download, as ours
// is), printed as a row of its own. A fetch is written twice (into a file of its own,
// then copied into the placeholder once whole): the copy's cost is measured beside, as
// copy_file_range of curl's file into a new file on the same disk and its fsync.
//
//   bench_hydration [--big-mib M] [--rounds R]   (defaults: 256 MiB, 4 rounds)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVQuietContextListener.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVTempDir.h"
#include "support/BenchTable.h"
#include "webdav/tests/support/PVTestServer.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using QuietListener = pv::PVQuietContextListener;

// Opens `path` and reads it to its end; the bytes read, or -1 when it cannot be opened.
// `opened` is set to the seconds the open took (the hydration).
int64_t readWhole(const std::string& path, double& opened) {
  bench::Stopwatch clock;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  opened = clock.seconds();
  if (fd < 0) return -1;
  std::vector<char> buffer(1 << 20);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  return total;
}

// Seconds an fsync of the file at `path` takes; negative when it cannot be opened.
double fsyncSeconds(const std::string& path) {
  bench::Stopwatch clock;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::fsync(fd);
  ::close(fd);
  return clock.seconds();
}

// Seconds the copy of the file at `from` into a new file `to` (copy_file_range, then
// fsync) takes, as a fetch's copy into its placeholder does; negative on failure.
double copySeconds(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st {};
  ::fstat(in, &st);
  bench::Stopwatch clock;
  const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0 && ::ftruncate(out, st.st_size) == 0;
  loff_t done = 0;
  loff_t at = 0;
  while (ok && done < st.st_size) {
    const ssize_t n =
        ::copy_file_range(in, &done, out, &at, static_cast<size_t>(st.st_size - done), 0);
    ok = n > 0;
  }
  ok = ok && ::fsync(out) == 0;
  const double seconds = clock.seconds();
  ::close(in);
  if (out >= 0) ::close(out);
  ::unlink(to.c_str());
  return ok ? seconds : -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  bench::BaselineRunner runner;
  int bigMiB = 256;
  int rounds = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--big-mib") bigMiB = std::atoi(argv[i + 1]);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  bench::printLoad("start");
  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
  ov::test::TempDir dir;
  ov::platform::OVDataProtection::setKeyFile(dir.nativeOf("protect.key"));
  pv::test::PVTestServer server;
  server.control("POST", "sync/config", {{"filecollections", true}});

  // One file per round (a placeholder is fresh once only), of varied bytes, put on the
  // server by curl before the sync starts.
  const uint64_t bytes = static_cast<uint64_t>(bigMiB) * 1048576;
  {
    std::ofstream out(dir.nativeOf("source.bin"), std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 generator(7);
    for (int i = 0; i < bigMiB; ++i) {
      for (char& c : block) c = static_cast<char>(generator() & 0xFF);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  server.seed(json::array({{{"path", "/webdav/alice/Big/"}}}));
  for (int round = 0; round < rounds; ++round) {
    const bench::BaselineRunner::Result put =
        runner.run("curl -s -S -f -u alice:alice-password -T '" + dir.nativeOf("source.bin") +
                   "' " + server.url() + "/webdav/alice/Big/big" + std::to_string(round) + ".bin");
    if (!put.ok) throw std::runtime_error("cannot put the file on the server");
  }

  dir.makeDir("Sync");
  dir.makeDir("curl");
  pv::PVSettings settings(ov::fs::OVPath::parse(dir.nativeOf("settings.ini")));
  settings.setServer(server.url());
  settings.setUserName("alice");
  settings.setUserPass("alice-password");
  settings.setSyncPath(dir.nativeOf("Sync"));
  // The test server speaks plain http on 127.0.0.1: the user's confirmation of it.
  settings.setPlainHttpConfirmed(true);
  settings.isRuntimePaused(false);
  settings.serialize();
  pv::PVRuntimeInstance::setModuleFactory({pv::createLocalModule, pv::module::createServerModule});

  ov::OVAutoPtr<pv::PVIContextNotificationListener> listener(new QuietListener());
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
  runtime->login();
  // The placeholders are all there once each file's record is in step on both sides.
  ov::fs::OVPath database = runtime->context()->getWritablePath();
  database.setFileName("filecache.db");
  sqlite3* counter = nullptr;
  if (sqlite3_open_v2(database.toString(ov::fs::OVPath::Unix).c_str(), &counter,
                      SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open the state database\n");
    return 1;
  }
  sqlite3_busy_timeout(counter, 30000);
  sqlite3_stmt* inStep = nullptr;
  sqlite3_prepare_v2(counter,
                     "SELECT count(*) FROM files_view_indexed WHERE localState = ? AND "
                     "remoteState = ?",
                     -1, &inStep, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 10min;
  for (;;) {
    sqlite3_bind_int(inStep, 1, static_cast<int>(pv::PVFile::ON_LOCAL));
    sqlite3_bind_int(inStep, 2, static_cast<int>(pv::PVFile::ON_REMOTE));
    const int count = sqlite3_step(inStep) == SQLITE_ROW ? sqlite3_column_int(inStep, 0) : 0;
    sqlite3_reset(inStep);
    if (count >= rounds + 1) break;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no placeholders");
    std::this_thread::sleep_for(50ms);
  }
  sqlite3_finalize(inStep);
  sqlite3_close(counter);
  std::this_thread::sleep_for(1s);  // the engine settles after its first pass

  bench::printHeader();
  const double mb = static_cast<double>(bytes) / 1e6;
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> durable;  // curl, then fsync of its file
  std::vector<double> copies;   // seconds of the copy-in alone
  double curlPeak = 0;
  bench::resetPeakRss();
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "big" + std::to_string(round) + ".bin";
    double ourRate = 0;
    double curlRate = 0;
    double durableRate = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (round % 2 == 0)) {
        bench::Stopwatch clock;
        double opened = 0;
        const int64_t got = readWhole(dir.nativeOf("Sync/Big/" + name), opened);
        const double seconds = clock.seconds();
        std::printf("  round %d: open (the hydration) %.3f s, read through the mount %.3f s\n",
                    round + 1, opened, seconds - opened);
        if (got != static_cast<int64_t>(bytes)) {
          std::fprintf(stderr, "read %lld of %llu bytes of %s\n", static_cast<long long>(got),
                       static_cast<unsigned long long>(bytes), name.c_str());
          return 1;
        }
        ourRate = mb / seconds;
      } else {
        const std::string target = dir.nativeOf("curl/" + name);
        const bench::BaselineRunner::Result result =
            runner.run("curl -s -S -f -u alice:alice-password -o '" + target + "' " + server.url() +
                       "/webdav/alice/Big/" + name);
        if (!result.ok) throw std::runtime_error("curl failed");
        curlRate = mb / result.seconds;
        durableRate = mb / (result.seconds + fsyncSeconds(target));
        curlPeak = std::max(curlPeak, result.peakRssMiB);
        copies.push_back(copySeconds(target, dir.nativeOf("copy-in.tmp")));
        ::unlink(target.c_str());
      }
    }
    ours.push_back(ourRate);
    theirs.push_back(curlRate);
    durable.push_back(durableRate);
    bench::printRow("first read of a " + std::to_string(bigMiB) + " MiB placeholder, round " +
                        std::to_string(round + 1),
                    ourRate, curlRate, "MB/s");
    bench::printRow("  the same against curl + fsync", ourRate, durableRate, "MB/s");
  }
  bench::printRow("first read of a " + std::to_string(bigMiB) + " MiB placeholder, median",
                  median(ours), median(theirs), "MB/s");
  bench::printRow("  the same against curl + fsync, median", median(ours), median(durable), "MB/s");
  // The copy-in's share of our first read: its seconds against the whole read's.
  const double copy = median(copies);
  std::printf(
      "copy-in (copy_file_range + fsync of %d MiB on the same disk): %.3f s median, "
      "%.0f%% of the median first read\n",
      bigMiB, copy, 100.0 * copy / (mb / median(ours)));
  std::printf("curl's own peak RSS: %.1f MiB\n", curlPeak);

  runtime->stop();
  runtime = nullptr;
  ov::fs::OVPlaceholder::instance().disconnect();
  ov::fs::OVPlaceholder::instance().rootUnregistration(root);
  pv::PVRuntimeInstance::setModuleFactory({});
  bench::printLoad("end");
  return 0;
}
