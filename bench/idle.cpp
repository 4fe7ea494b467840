// The signed-in program at rest: the runtime with both real modules, the mounted sync
// folder and the push channel, against the project's test server, once a tree of N
// entries is in sync and nothing changes. Over the rest period (60 s) it counts the
// processor time of the whole process, the wakeups of each of its threads (voluntary
// and involuntary context switches), the TCP connections the server accepted and the
// peak RSS. Baseline: a `sleep` started beside it and measured the same way over the
// same period. Needs FUSE (the mount).
//
//   bench_idle [--entries N] [--seconds S]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/src/storage/PVFileStorage.h"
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

// One value of a /proc status file ("voluntary_ctxt_switches:\t12").
long statusValue(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
        line[key.size()] == ':') {
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  return 0;
}

std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

double cpuSecondsOfStat(const std::string& file);

// Context switches and processor time of each thread of a process, by thread id, with
// its name.
struct ThreadCount {
  std::string name;
  long switches = 0;
  double cpu = 0;
};
std::map<long, ThreadCount> threadSwitches(pid_t pid) {
  std::map<long, ThreadCount> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return threads;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = tasks + "/" + entry->d_name;
    ThreadCount count;
    count.name = firstLine(base + "/comm");
    count.switches = statusValue(base + "/status", "voluntary_ctxt_switches") +
                     statusValue(base + "/status", "nonvoluntary_ctxt_switches");
    count.cpu = cpuSecondsOfStat(base + "/stat");
    threads[std::atol(entry->d_name)] = count;
  }
  ::closedir(dir);
  return threads;
}

// User and system time so far, in seconds, of a process or a thread (its stat file).
double cpuSecondsOfStat(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double processCpuSeconds(pid_t pid) {
  return cpuSecondsOfStat("/proc/" + std::to_string(pid) + "/stat");
}

double peakRssOf(pid_t pid) {
  return statusValue("/proc/" + std::to_string(pid) + "/status", "VmHWM") / 1024.0;
}

long acceptedConnections(pv::test::PVTestServer& server) {
  return server.control("GET", "connections")["accepted"].get<long>();
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 20000;
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--entries") entries = std::atoi(argv[i + 1]);
    if (flag == "--seconds") seconds = std::atoi(argv[i + 1]);
  }
  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
  ov::test::TempDir dir;
  ov::platform::OVDataProtection::setKeyFile(dir.nativeOf("protect.key"));
  pv::test::PVTestServer server;
  server.control("POST", "sync/config", {{"filecollections", true}});

  // The tree: folders of 100 entries (99 files and the folder itself), seeded in one go.
  json nodes = bench::treeNodes(entries, 99);
  server.seed(nodes);
  nodes = json();

  bench::writeSettings(dir, server);
  pv::PVRuntimeInstance::setModuleFactory({pv::createLocalModule, pv::module::createServerModule});

  bench::printLoad("start");
  // The runtime as the program runs it: its own connectivity check (the system's routes
  // and a connection to the server) and the program's start delay.
  auto* heard = new bench::SyncListener();
  ov::OVAutoPtr<pv::PVIContextNotificationListener> listener(heard);
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime(
      new pv::PVRuntimeInstance(ov::fs::OVPath::parse(dir.nativeOf("settings.ini")), listener));
  const std::string root = dir.text("Sync") + "\\";
  if (!ov::fs::OVPlaceholder::instance().rootRegistration(
          root, "alice", runtime->localModule()->getCallbackRegistration())) {
    std::fprintf(stderr, "cannot register the sync root\n");
    return 1;
  }
  ov::fs::OVPath database = runtime->context()->getWritablePath();
  database.setFileName("filecache.db");
  bench::Stopwatch syncClock;
  {
    bench::InStepCounter counter(database.toString(ov::fs::OVPath::Unix));
    runtime->login();
    bench::waitInStep(*heard, counter, entries, syncClock);
  }
  std::printf("%d entries in sync after %.1f s; resting\n", entries, syncClock.seconds());
  std::fflush(stdout);
  // The batch closes, the last progress goes out and the engine's two quiet cycles
  // pass (a cycle over the whole tree is long at 20k entries and more).
  std::this_thread::sleep_for(40s);

  // The rest, with the baseline beside it.
  const pid_t self = ::getpid();
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    const std::string length = std::to_string(seconds + 30);
    ::execlp("sleep", "sleep", length.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Measured from its exec on, as ours from the rest on.
  for (int i = 0; i < 1000 && firstLine("/proc/" + std::to_string(sleeper) + "/comm") != "sleep";
       ++i) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(100ms);
  bench::resetPeakRss();
  const long connectionsBefore = acceptedConnections(server);
  const auto threadsBefore = threadSwitches(self);
  const auto sleeperBefore = threadSwitches(sleeper);
  const double cpuBefore = processCpuSeconds(self);
  const double sleeperCpuBefore = processCpuSeconds(sleeper);
  bench::Stopwatch restClock;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double rest = restClock.seconds();
  const double cpu = processCpuSeconds(self) - cpuBefore;
  const double sleeperCpu = processCpuSeconds(sleeper) - sleeperCpuBefore;
  const auto threadsAfter = threadSwitches(self);
  const auto sleeperAfter = threadSwitches(sleeper);
  // The reading's own connection is not the program's.
  const long connections = acceptedConnections(server) - connectionsBefore - 1;
  const double peak = bench::peakRssMiB();
  const double sleeperPeak = peakRssOf(sleeper);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);

  long wakeups = 0;
  double threadsCpu = 0;
  double benchCpu = 0;
  struct Row {
    long switches;
    double cpu;
    std::string name;
    bool operator<(const Row& other) const { return switches < other.switches; }
  };
  std::vector<Row> perThread;
  for (const auto& thread : threadsAfter) {
    const auto before = threadsBefore.find(thread.first);
    const bool known = before != threadsBefore.end();
    const long switches = thread.second.switches - (known ? before->second.switches : 0);
    const double threadCpu = thread.second.cpu - (known ? before->second.cpu : 0);
    threadsCpu += threadCpu;
    if (thread.first == self) {
      benchCpu = threadCpu;  // the bench's own thread: its sleep and its readings
      continue;
    }
    wakeups += switches;
    if (switches > 0 || threadCpu > 0) {
      perThread.push_back(
          Row{switches, threadCpu,
              thread.second.name + " (" + std::to_string(thread.first) + (known ? ")" : ", new)")});
    }
  }
  long sleeperWakeups = 0;
  for (const auto& thread : sleeperAfter) {
    const auto before = sleeperBefore.find(thread.first);
    sleeperWakeups +=
        thread.second.switches - (before != sleeperBefore.end() ? before->second.switches : 0);
  }

  std::printf("\nat rest for %.1f s, %d entries in sync: ours | sleep\n", rest, entries);
  std::printf("%-34s %12.3f | %8.3f\n", "CPU time (s)", cpu - benchCpu, sleeperCpu);
  std::printf("%-34s %11.3f%% | %7.3f%%\n", "of one core", 100.0 * (cpu - benchCpu) / rest,
              100.0 * sleeperCpu / rest);
  std::printf("%-34s %12.2f | %8.2f\n", "wakeups per second (all threads)", wakeups / rest,
              sleeperWakeups / rest);
  std::printf("%-34s %12ld | %8d\n", "TCP connections to the server", connections, 0);
  std::printf("%-34s %12.1f | %8.1f\n", "peak RSS (MiB)", peak, sleeperPeak);
  std::printf("\neach thread that woke or ran (%zu threads in all; the bench's own left out):\n",
              threadsAfter.size() - 1);
  std::printf("  %-34s %10s %10s\n", "thread", "wakeups/s", "CPU (s)");
  std::sort(perThread.rbegin(), perThread.rend());
  for (const Row& row : perThread) {
    std::printf("  %-34s %10.2f %10.3f\n", row.name.c_str(), row.switches / rest, row.cpu);
  }
  std::printf("  %-34s %10s %10.3f\n", "threads that ended meanwhile", "", cpu - threadsCpu);
  bench::printLoad("end");

  runtime->stop();
  runtime = nullptr;
  ov::fs::OVPlaceholder::instance().disconnect();
  ov::fs::OVPlaceholder::instance().rootUnregistration(root);
  pv::PVRuntimeInstance::setModuleFactory({});
  return 0;
}
