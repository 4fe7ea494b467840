// Many small files through the whole sync core in the default (whole-file) mode, with
// both real modules and the mounted sync folder against the project's test server, side
// by side with curl moving the same files in the same run:
//
//  - down: N small server files in one folder, from sign-in until every one is here
//    (files/s), beside one `curl -K` fetching the same files into a plain folder,
//    followed by `sync` (the files on the disk, as ours are);
//  - up: N new small files copied into the sync folder (`cp -r` of one folder) until
//    every one is on the server (files/s), beside one `curl -K` putting the same files;
//  - N new files in one folder for each size of --folder-sizes (ms per file, which stays
//    flat when the work per file does not grow with the folder), beside `curl -K` PUTs
//    of as many files into one folder.
//
// Each row of ours is followed by the requests the server received for it, per method,
// and by the CPU time taken, ours (this process: the engine and the mount) and the
// server's, beside curl's and the server's for the baseline; the peak RSS is this
// process's over that row. Needs FUSE (the mount) and curl.
//
//   bench_small_files [--files N] [--bytes B] [--folder-sizes 500,2000,8000,16000]
//                     [--log FILE]
//
// `--folder-sizes ''` leaves the folder rows out, `--files 0` the first two rows.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
#include "support/BenchTable.h"
#include "support/SyncBench.h"
#include "webdav/tests/support/PVTestServer.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The content of the file `name`: `bytes` bytes that differ from file to file.
std::string contentOf(const std::string& name, int bytes) {
  std::string content;
  content.reserve(static_cast<size_t>(bytes));
  while (static_cast<int>(content.size()) < bytes) content += name + " ";
  content.resize(static_cast<size_t>(bytes));
  return content;
}

std::string fileName(int index) { return "f" + std::to_string(index) + ".txt"; }

// Writes `count` files of `bytes` bytes into the new folder `folder` with plain calls.
void writeFolder(const std::string& folder, int count, int bytes) {
  if (::mkdir(folder.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + folder);
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/" + fileName(i);
    const std::string content = contentOf(path, bytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(bytes)) {
      throw std::runtime_error("create " + path);
    }
    ::close(fd);
  }
}

// A curl config of `count` transfers: each file of `local` put to (`put`) or fetched
// from the server folder `remote` (a URL ending in "/").
std::string curlConfig(const std::string& file, const std::string& remote, const std::string& local,
                       int count, bool put) {
  std::ofstream out(file);
  for (int i = 0; i < count; ++i) {
    out << "url = \"" << remote << fileName(i) << "\"\n";
    out << (put ? "upload-file" : "output") << " = \"" << local << "/" << fileName(i) << "\"\n";
  }
  if (!out) throw std::runtime_error("cannot write " + file);
  return file;
}

// The requests the server received since its log was cleared, per method.
std::string requestCounts(pv::test::PVTestServer& server) {
  const json counts = server.control("GET", "log/counts?path=/webdav/alice/");
  std::ostringstream text;
  for (const auto& count : counts.items()) {
    text << " " << count.key() << " " << count.value().get<int>();
  }
  return text.str();
}

// The CPU time this process (the engine, the mount) and the server take over a row.
struct CpuMeter {
  explicit CpuMeter(pid_t server) : server(server) { restart(); }
  void restart() {
    ours = bench::selfCpuSeconds();
    theirs = bench::processCpuSeconds(server);
  }
  double oursSince() const { return bench::selfCpuSeconds() - ours; }
  double serverSince() const { return bench::processCpuSeconds(server) - theirs; }
  pid_t server;
  double ours = 0;
  double theirs = 0;
};

// "CPU: ours 1.20 s + server 0.80 s; curl 0.10 s + server 0.40 s"
void printCpu(double ours, double server, double curl, double curlServer) {
  std::printf("  CPU: ours %.2f s + server %.2f s; curl %.2f s + server %.2f s\n", ours, server,
              curl, curlServer);
  std::fflush(stdout);
}

std::vector<int> sizesOf(const std::string& list) {
  std::vector<int> sizes;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) sizes.push_back(std::atoi(item.c_str()));
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  bench::BaselineRunner baseline;
  int files = 2000;
  int bytes = 1000;
  std::string folderSizes = "500,2000,8000,16000";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--files") files = std::atoi(argv[i + 1]);
    if (flag == "--bytes") bytes = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--folder-sizes") folderSizes = argv[i + 1];
    if (flag == "--log") ov::internal::OVLogWin::setFile(argv[i + 1]);
  }
  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
  ov::test::TempDir dir;
  ov::platform::OVDataProtection::setKeyFile(dir.nativeOf("protect.key"));
  pv::test::PVTestServer server;
  server.control("POST", "sync/config", {{"filecollections", true}});
  const std::string credentials = "curl -s -S -f -u alice:alice-password ";
  const std::string home = server.url() + "/webdav/alice/";
  // curl's uploads go to another account's files, which alice's sync never sees.
  const std::string otherCredentials = "curl -s -S -f -u bob:bob-password ";
  const std::string otherHome = server.url() + "/webdav/bob/";

  // The server's files for the first row, seeded in one go.
  if (files > 0) {
    json nodes = json::array();
    nodes.push_back({{"path", "/webdav/alice/Down/"}});
    for (int i = 0; i < files; ++i) {
      const std::string path = "/webdav/alice/Down/" + fileName(i);
      nodes.push_back({{"path", path}, {"content", contentOf(path, bytes)}});
    }
    server.seed(nodes);
  }
  malloc_trim(0);
  bench::resetPeakRss();

  bench::writeSettings(dir, server);
  pv::PVRuntimeInstance::setModuleFactory({pv::createLocalModule, pv::module::createServerModule});
  bench::printLoad("start");
  bench::printHeader();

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
  // The default mode, as the program sets it from its settings: whole files.
  ov::fs::OVPlaceholder::instance().setAccess(false);
  ov::fs::OVPath database = runtime->context()->getWritablePath();
  database.setFileName("filecache.db");
  bench::InStepCounter counter(database.toString(ov::fs::OVPath::Unix));
  const std::string sync = dir.nativeOf("Sync");
  int inStep = 0;  // entries in step once the last row is done
  // Copies the staged folder `name` into the sync folder as a user would; its seconds.
  auto copyIn = [&dir, &sync](const std::string& name) {
    bench::Stopwatch copyClock;
    const std::string command = "cp -r '" + dir.nativeOf(name) + "' '" + sync + "/" + name + "'";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("cp into the sync folder failed");
    return copyClock.seconds();
  };

  // Down: from sign-in until every server file is here.
  server.clearLog();
  CpuMeter cpu(server.pid());
  bench::Stopwatch downClock;
  runtime->login();
  inStep += files > 0 ? files + 1 : 0;
  bench::waitInStep(*heard, counter, inStep, downClock);
  if (files > 0) {
    const double downSeconds = downClock.seconds();
    const double ours = files / downSeconds;
    const double oursCpu = cpu.oursSince();
    const double serverCpu = cpu.serverSince();
    const std::string requests = requestCounts(server);
    dir.makeDir("PlainDown");
    cpu.restart();
    const auto fetched = baseline.run(credentials + "-K " +
                                      curlConfig(dir.nativeOf("get.cfg"), home + "Down/",
                                                 dir.nativeOf("PlainDown"), files, false) +
                                      " && sync");
    if (!fetched.ok) throw std::runtime_error("curl GETs failed");
    bench::printRow(std::to_string(files) + " server files here (whole-file mode)", ours,
                    files / fetched.seconds, "files/s");
    std::printf("  ours %.2f s, requests:%s; curl -K GETs then sync %.2f s, %.1f MiB\n",
                downSeconds, requests.c_str(), fetched.seconds, fetched.peakRssMiB);
    printCpu(oursCpu, serverCpu, fetched.cpuSeconds, cpu.serverSince());
  }

  // Up: a folder of new files copied into the sync folder, until every one is on the
  // server.
  if (files > 0) {
    writeFolder(dir.nativeOf("Up"), files, bytes);
    ::sync();
    server.clearLog();
    bench::resetPeakRss();
    cpu.restart();
    bench::Stopwatch upClock;
    const double copySeconds = copyIn("Up");
    inStep += files + 1;
    bench::waitInStep(*heard, counter, inStep, upClock);
    const double upSeconds = upClock.seconds();
    const double ours = files / upSeconds;
    const double oursCpu = cpu.oursSince();
    const double serverCpu = cpu.serverSince();
    const std::string requests = requestCounts(server);
    if (!baseline.run(otherCredentials + "-X MKCOL " + otherHome + "PlainUp/").ok) {
      throw std::runtime_error("MKCOL failed");
    }
    cpu.restart();
    const auto put = baseline.run(otherCredentials + "-o /dev/null -K " +
                                  curlConfig(dir.nativeOf("put.cfg"), otherHome + "PlainUp/",
                                             dir.nativeOf("Up"), files, true));
    if (!put.ok) throw std::runtime_error("curl PUTs failed");
    const double curlServerCpu = cpu.serverSince();
    // The copy alone, into a plain folder: what the mount adds to a copy.
    const auto plainCopy =
        baseline.run("cp -r '" + dir.nativeOf("Up") + "' '" + dir.nativeOf("PlainCopy") + "'");
    bench::printRow(std::to_string(files) + " new files copied in, all on the server", ours,
                    files / put.seconds, "files/s");
    std::printf(
        "  ours %.2f s (the copy into the sync folder %.2f s, into a plain folder "
        "%.2f s), requests:%s; curl -K PUTs %.2f s, %.1f MiB\n",
        upSeconds, copySeconds, plainCopy.seconds, requests.c_str(), put.seconds, put.peakRssMiB);
    printCpu(oursCpu, serverCpu, put.cpuSeconds, curlServerCpu);
  }

  // N new files in one folder: the time per file, beside curl's.
  for (int size : sizesOf(folderSizes)) {
    const std::string name = "N" + std::to_string(size);
    writeFolder(dir.nativeOf(name), size, bytes);
    ::sync();
    server.clearLog();
    bench::resetPeakRss();
    cpu.restart();
    bench::Stopwatch clock;
    const double copySeconds = copyIn(name);
    inStep += size + 1;
    bench::waitInStep(*heard, counter, inStep, clock);
    const double seconds = clock.seconds();
    const double ours = seconds * 1000.0 / size;
    const double oursCpu = cpu.oursSince();
    const double serverCpu = cpu.serverSince();
    const std::string requests = requestCounts(server);
    if (!baseline.run(otherCredentials + "-X MKCOL " + otherHome + "Plain" + name + "/").ok) {
      throw std::runtime_error("MKCOL failed");
    }
    cpu.restart();
    const auto put =
        baseline.run(otherCredentials + "-o /dev/null -K " +
                     curlConfig(dir.nativeOf("put" + name + ".cfg"),
                                otherHome + "Plain" + name + "/", dir.nativeOf(name), size, true));
    if (!put.ok) throw std::runtime_error("curl PUTs failed");
    bench::printRow(std::to_string(size) + " new files in one folder, uploaded", ours,
                    put.seconds * 1000.0 / size, "ms/file");
    std::printf(
        "  ours %.2f s (the copy into the sync folder %.2f s), requests:%s; curl -K PUTs "
        "%.2f s\n",
        seconds, copySeconds, requests.c_str(), put.seconds);
    printCpu(oursCpu, serverCpu, put.cpuSeconds, cpu.serverSince());
  }

  bench::printLoad("end");
  runtime->stop();
  runtime = nullptr;
  ov::fs::OVPlaceholder::instance().disconnect();
  ov::fs::OVPlaceholder::instance().rootUnregistration(root);
  pv::PVRuntimeInstance::setModuleFactory({});
  return 0;
}
