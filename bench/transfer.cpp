// Transfers against a private Apache mod_dav, side by side with curl in the same run:
// many small files up and down over one connection, one large file up and down, and a
// depth-infinity listing. Prints files/s, MB/s and entries/s with the ratio to curl and
// this process's peak RSS.
//
// Each figure is the best of --repeat runs (default 3), for ours and for curl alike, so
// that a busy machine disturbs the comparison less. The large file goes up and down in
// rounds that alternate ours and curl; each round's rates are printed, and the medians
// beside the best.
//
//   bench_transfer [--files N] [--big-mib M] [--entries E] [--repeat R]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/io/OVOutputFileStream.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "support/BenchTable.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/support/PVApacheServer.h"

extern char** environ;

namespace {

const char kUser[] = "alice";
const char kPassword[] = "alice-password";

// Runs curl with `args`, its standard output thrown away; throws when it fails.
void curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-s", "-S", "-f", "-u", std::string(kUser) + ":" + kPassword});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run curl");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file of `mib` MiB of varied bytes, written in blocks.
void writeBig(const std::string& path, size_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, '\0');
  std::mt19937 random(7);
  for (size_t i = 0; i < mib; ++i) {
    for (auto& c : block) c = static_cast<char>(random());
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

bool put(PVWebdavClient& client, ov::OVCancellationTokenSource& source, const std::string& local,
         const std::string& remote) {
  ov::OVAutoPtr<ov::OVInputFilesStream> stream(
      new ov::OVInputFilesStream(ov::fs::OVFile(local), false));
  stream->reset(source.token());
  return client.put(stream.get(), remote);
}

void get(PVWebdavClient& client, const std::string& remote, const std::string& local) {
  ov::OVAutoPtr<ov::OVOutputFileStream> out(
      new ov::OVOutputFileStream(ov::fs::OVFile(local), false));
  client.get(remote, out.get());
  if (!out->close()) throw std::runtime_error("cannot write " + local);
}

// The best of `repeat` runs of `body`, as a rate of `amount` per second.
template <class Body>
double bestRate(int repeat, double amount, Body body) {
  double best = 0;
  for (int i = 0; i < repeat; ++i) {
    bench::Stopwatch watch;
    body();
    best = std::max(best, amount / watch.seconds());
  }
  return best;
}

// The rates of one operation done by us and by curl, `repeat` times each.
struct PairedRates {
  double oursBest = 0;
  double oursMedian = 0;
  double curlBest = 0;
  double curlMedian = 0;
  // The median of the rounds' ratios ours / curl.
  double medianRatio = 0;
  // The medians of the processor time (user and system) one run took: the calling
  // thread's for ours, curl's own for curl. The server's is in neither.
  double oursCpuMs = 0;
  double curlCpuMs = 0;
};

// The processor time (user and system) used so far by the calling thread (`who`
// RUSAGE_THREAD) or by this process's waited-for children (RUSAGE_CHILDREN), in ms.
double cpuMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The median of `values` (the mean of the middle two for an even count), which a single
// lucky run cannot move.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs `ours` and `theirs` in alternating rounds, each round starting with the other one,
// so that a change of the machine's load, the page cache's state or the server's disk
// writes behind a run weigh on both alike; prints each round's rates. `tidy` runs after
// each run, outside the time measured.
template <class Ours, class Theirs, class Tidy>
PairedRates pairedRates(int repeat, double amount, Ours ours, Theirs theirs, Tidy tidy) {
  std::vector<double> oursRates;
  std::vector<double> curlRates;
  std::vector<double> ratios;
  std::vector<double> oursCpu;
  std::vector<double> curlCpu;
  for (int i = 0; i < repeat; ++i) {
    double oursRate = 0;
    double curlRate = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursTurn = (turn == 0) == (i % 2 == 0);
      const int who = oursTurn ? RUSAGE_THREAD : RUSAGE_CHILDREN;
      const double cpuBefore = cpuMs(who);
      bench::Stopwatch watch;
      if (oursTurn) {
        ours();
        oursRate = amount / watch.seconds();
        oursCpu.push_back(cpuMs(who) - cpuBefore);
      } else {
        theirs();
        curlRate = amount / watch.seconds();
        curlCpu.push_back(cpuMs(who) - cpuBefore);
      }
      tidy();
    }
    std::printf("  round %d: ours %.1f, curl %.1f (%.2fx); processor ours %.0f ms, curl %.0f ms\n",
                i + 1, oursRate, curlRate, oursRate / curlRate, oursCpu.back(), curlCpu.back());
    std::fflush(stdout);
    oursRates.push_back(oursRate);
    curlRates.push_back(curlRate);
    ratios.push_back(oursRate / curlRate);
  }
  PairedRates result;
  result.oursBest = *std::max_element(oursRates.begin(), oursRates.end());
  result.curlBest = *std::max_element(curlRates.begin(), curlRates.end());
  result.oursMedian = medianOf(oursRates);
  result.curlMedian = medianOf(curlRates);
  result.medianRatio = medianOf(ratios);
  result.oursCpuMs = medianOf(oursCpu);
  result.curlCpuMs = medianOf(curlCpu);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  bench::printLoad("start");
  size_t files = 2000;
  size_t bigMiB = 256;
  size_t entries = 20000;
  int repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const size_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--files") files = value;
    if (flag == "--big-mib") bigMiB = value;
    if (flag == "--entries") entries = value;
    if (flag == "--repeat") repeat = static_cast<int>(value < 1 ? 1 : value);
  }
  try {
    namespace fs = std::filesystem;
    ov::test::TempDir dir;
    pv::test::PVApacheServer::Options options;
    options.extraConfig = "MaxKeepAliveRequests 0\nKeepAliveTimeout 60\n";
    pv::test::PVApacheServer apache({{kUser, kPassword}}, options);
    apache.seedFolder("ours/small");
    apache.seedFolder("curl/small");
    const std::string url = apache.url();

    PVWebdavClient client;
    if (!client.init(url, kUser, kPassword)) throw std::runtime_error("no session");
    // The private Apache speaks plain http on loopback: accepted, so that the client
    // sends its credentials up front as it does over https (and curl's -u does too).
    client.setPlainHttpAccepted(true);
    ov::OVCancellationTokenSource source;

    std::printf(
        "Transfers against Apache mod_dav at %s (files %zu, large %zu MiB, "
        "listing %zu entries)\n",
        url.c_str(), files, bigMiB, entries);
    bench::printHeader();

    // ---- small files -----------------------------------------------------------------
    fs::create_directories(dir.nativeOf("small"));
    fs::create_directories(dir.nativeOf("back-ours"));
    fs::create_directories(dir.nativeOf("back-curl"));
    std::mt19937 random(3);
    std::vector<std::string> names;
    for (size_t i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05zu.txt", i);
      names.push_back(name);
      writeText(dir.nativeOf("small/" + names.back()),
                std::string(40 + random() % 61, static_cast<char>('a' + i % 26)));
    }
    std::string upConfig;
    std::string downConfig;
    for (const auto& name : names) {
      upConfig += "url = \"" + url + "/webdav/curl/small/" + name + "\"\n";
      upConfig += "upload-file = \"" + dir.nativeOf("small/" + name) + "\"\n";
      downConfig += "url = \"" + url + "/webdav/curl/small/" + name + "\"\n";
      downConfig += "output = \"" + dir.nativeOf("back-curl/" + name) + "\"\n";
    }
    writeText(dir.nativeOf("up.curl"), upConfig);
    writeText(dir.nativeOf("down.curl"), downConfig);

    const double oursUp = bestRate(repeat, files, [&] {
      for (const auto& name : names) {
        if (!put(client, source, dir.nativeOf("small/" + name), "/webdav/ours/small/" + name))
          throw std::runtime_error("put failed");
      }
    });
    const double curlUp = bestRate(repeat, files, [&] { curl({"-K", dir.nativeOf("up.curl")}); });
    bench::printRow("small files up (40-100 B, one connection)", oursUp, curlUp, "files/s");

    const double oursDown = bestRate(repeat, files, [&] {
      for (const auto& name : names) {
        get(client, "/webdav/ours/small/" + name, dir.nativeOf("back-ours/" + name));
      }
    });
    const double curlDown = bestRate(repeat, files, [&] {
      curl({"-K", dir.nativeOf("down.curl")});
    });
    bench::printRow("small files down (one connection)", oursDown, curlDown, "files/s");

    // ---- one large file --------------------------------------------------------------
    const std::string big = dir.nativeOf("big.bin");
    writeBig(big, bigMiB);
    const double rssBefore = bench::peakRssMiB();
    const double megabytes = static_cast<double>(bigMiB) * 1048576.0 / 1e6;
    std::printf("large file up, rounds in MB/s:\n");
    const PairedRates up = pairedRates(
        repeat, megabytes,
        [&] {
          if (!put(client, source, big, "/webdav/ours/big.bin"))
            throw std::runtime_error("put failed");
        },
        [&] {
          curl({"-T", big, url + "/webdav/curl/big.bin"});
        },
        [] {});
    fs::remove(big);
    std::printf("large file down, rounds in MB/s:\n");
    // Both fetch the same file of the server, so that its state there (in the page
    // cache, under writeback) is the same for both. The copy is removed after each run
    // and outside its time: no download removes its file, and the removal waits for
    // writeback under way (ours starts it at close, see OVNativeFile::openForWriting).
    const PairedRates down = pairedRates(
        repeat, megabytes,
        [&] { get(client, "/webdav/ours/big.bin", dir.nativeOf("big-ours.bin")); },
        [&] {
          curl({"-o", dir.nativeOf("big-curl.bin"), url + "/webdav/ours/big.bin"});
        },
        [&] {
          fs::remove(dir.nativeOf("big-ours.bin"));
          fs::remove(dir.nativeOf("big-curl.bin"));
        });
    bench::printRow("large file up", up.oursBest, up.curlBest, "MB/s");
    bench::printRow("large file up, median", up.oursMedian, up.curlMedian, "MB/s");
    std::printf(
        "large file up, median of the rounds' ratios %.2fx; processor per run ours %.0f ms, curl "
        "%.0f ms\n",
        up.medianRatio, up.oursCpuMs, up.curlCpuMs);
    bench::printRow("large file down", down.oursBest, down.curlBest, "MB/s");
    bench::printRow("large file down, median", down.oursMedian, down.curlMedian, "MB/s");
    std::printf(
        "large file down, median of the rounds' ratios %.2fx; processor per run ours %.0f ms, curl "
        "%.0f ms\n",
        down.medianRatio, down.oursCpuMs, down.curlCpuMs);
    std::printf("peak RSS of this process before the large transfers %.1f MiB, after %.1f MiB\n",
                rssBefore, bench::peakRssMiB());

    // ---- depth-infinity listing ----------------------------------------------------------
    const size_t perFolder = 200;
    size_t made = 0;
    for (size_t folder = 0; made < entries; ++folder) {
      const std::string base = "list/d" + std::to_string(folder);
      apache.seedFolder(base);
      ++made;
      for (size_t i = 0; i + 1 < perFolder && made < entries; ++i, ++made) {
        apache.seedFile(base + "/e" + std::to_string(i) + ".txt", "entry");
      }
    }
    size_t listedCount = 0;
    const double oursList =
        bestRate(repeat, 1.0, [&] { listedCount = client.tree("/webdav/list/", true).size(); }) *
        static_cast<double>(entries);
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><propfind xmlns=\"DAV:\"><prop>"
        "<resourcetype/><getlastmodified/><getcontenttype/><getetag/>"
        "<filehash xmlns=\"urn:x-halden-orvane:parvel\"/><getcontentlength/>"
        "<collectionowner xmlns=\"urn:x-halden-orvane:parvel\"/>"
        "<collectionid xmlns=\"urn:x-halden-orvane:parvel\"/>"
        "<filepublicurl xmlns=\"urn:x-halden-orvane:parvel\"/><displayname/></prop></propfind>";
    const double curlList = bestRate(repeat, 1.0,
                                     [&] {
                                       curl({"-X", "PROPFIND", "-H", "Depth: infinity", "-H",
                                             "Content-Type: application/xml", "--data-binary", body,
                                             url + "/webdav/list/"});
                                     }) *
                            static_cast<double>(entries);
    bench::printRow("depth-infinity listing (" + std::to_string(listedCount) + " entries)",
                    oursList, curlList, "entries/s");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_transfer: %s\n", error.what());
    return 1;
  }
  bench::printLoad("end");
  return 0;
}
