// The engine's initial sync of a server tree with placeholders on, and one dirty pass
// after a single server file changed, over the fake server module of the engine's tests.
//
//   bench_engine_sync [--entries N] [--per-folder K] [--dir PARENT]
//
// The server tree holds N entries (default 200,000: folders of K files, default 99,
// nested at most 6 deep). Ours: the diff pool from start until every entry is a
// placeholder on disk and two idle cycles queued nothing (entries per second), then the
// dirty pass that follows a change of one file's etag (milliseconds, and its own peak RSS
// beside the sync's). Baseline: making the same folders and sparse files of the same
// sizes with plain file-system calls.

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/engine/PVDiffPool.h"
#include "modules/core/tests/engine/PVFakeModules.h"
#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVPlaceholder.h"
#include "support/BenchTable.h"

namespace {

ov::platform::cloudfiles::OVCfCallbackRegistration gNoCallbacks[] = {
    {ov::platform::cloudfiles::OVCfCallbackType::None, nullptr}};

struct Entry {
  std::string path;  // record form
  bool folder = false;
  uint64_t size = 0;
};

// Folders five to a parent (six levels hold far more than needed), each with `perFolder`
// files, until `entries` entries exist.
std::vector<Entry> makeTree(long entries, long perFolder) {
  std::vector<Entry> tree;
  std::vector<std::string> folders;
  for (long k = 0; static_cast<long>(tree.size()) < entries; ++k) {
    std::string folder = "d" + std::to_string(k) + "\\";
    if (k >= 5) folder = folders[static_cast<size_t>(k / 5 - 1)] + folder;
    folders.push_back(folder);
    tree.push_back(Entry{folder, true, 0});
    for (long j = 0; j < perFolder && static_cast<long>(tree.size()) < entries; ++j) {
      tree.push_back(Entry{folder + "f" + std::to_string(j) + ".txt", false,
                           static_cast<uint64_t>(100 + (j * 37) % 5000)});
    }
  }
  return tree;
}

std::string nativeOf(const std::string& root, const std::string& record) {
  std::string out = root + "/";
  for (char c : record) out.push_back(c == '\\' ? '/' : c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bench::printLoad("start");
  long entries = 200000;
  long perFolder = 99;
  std::string parent = std::filesystem::temp_directory_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--per-folder") == 0) perFolder = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) parent = argv[i + 1];
  }
  std::string base = parent + "/bench-sync-XXXXXX";
  if (::mkdtemp(&base[0]) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = base + "/root";
  const std::string data = base + "/data";
  const std::string plain = base + "/plain";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(plain);
  const std::vector<Entry> tree = makeTree(entries, perFolder);

  // Baseline: the same tree of folders and sparse files with plain calls.
  bench::Stopwatch watch;
  for (const Entry& entry : tree) {
    const std::string path = nativeOf(plain, entry.path);
    if (entry.folder) {
      ::mkdir(path.c_str(), 0755);
    } else {
      if (::truncate(path.c_str(), 0) != 0) {
        FILE* file = std::fopen(path.c_str(), "w");
        if (file) std::fclose(file);
      }
      if (::truncate(path.c_str(), static_cast<off_t>(entry.size)) != 0) std::perror("truncate");
    }
  }
  const double plainSeconds = watch.seconds();

  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
  ov::OVAutoPtr<pv::PVContextInstance> context(
      new pv::PVContextInstance(ov::fs::OVPath::parse(data + "/")));
  const ov::fs::OVPath rootPath((root + "/").c_str());
  ov::OVAutoPtr<pvtest::FakeServerModule> server(new pvtest::FakeServerModule());
  ov::OVAutoPtr<pvtest::FakeLocalModule> local(new pvtest::FakeLocalModule(rootPath));
  server->setContext(context);
  local->setContext(context);
  for (const Entry& entry : tree) {
    if (entry.folder) {
      server->addDirectory(entry.path);
    } else {
      server->addFile(entry.path, std::string(), "e:1").size = static_cast<int64_t>(entry.size);
    }
  }
  ov::fs::OVPlaceholder::instance().setAccess(true);
  if (!ov::fs::OVPlaceholder::instance().rootRegistration(rootPath.toString(), "bench",
                                                          gNoCallbacks)) {
    std::fprintf(stderr, "cannot register %s as a sync root\n", root.c_str());
    return 1;
  }
  auto serverProcessor = std::make_shared<pvtest::FakeServerProcessor>(*server, *context, rootPath);
  auto localProcessor = std::make_shared<pvtest::FakeLocalProcessor>(*context, rootPath);
  localProcessor->placeholders = true;
  context->outputQueue().addVisitor("", serverProcessor);
  context->inputQueue().addVisitor("", localProcessor);
  context->start();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<pv::PVDiffPool::Cycle> cycles;
  pv::PVDiffPool pool(ov::OVAutoPtr<pv::PVILocalSyncModule>(local),
                      ov::OVAutoPtr<pv::PVISyncModule>(server), context);
  pool.setCyclePeriod(std::chrono::milliseconds(20));
  pool.cycleObserver = [&](const pv::PVDiffPool::Cycle& cycle) {
    std::lock_guard<std::mutex> lock(mutex);
    cycles.push_back(cycle);
    changed.notify_all();
  };
  auto converged = [&](std::size_t from) {
    std::size_t quiet = 0;
    for (std::size_t i = from; i < cycles.size(); ++i) {
      quiet = (cycles[i].idle && cycles[i].queued == 0) ? quiet + 1 : 0;
    }
    return quiet >= 2 && context->inputQueue().size() == 0 && context->outputQueue().size() == 0;
  };

  watch.restart();
  pool.start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return converged(0); });
  }
  const double syncSeconds = watch.seconds();
  // The dirty pass's own peak, above what the process holds once the sync is over (the
  // heap the sync freed given back first, so that the pass's new pages show).
  const double syncPeakMiB = bench::peakRssMiB();
  malloc_trim(0);
  bench::resetPeakRss();
  const double heldMiB = bench::peakRssMiB();

  // One server file changes; its folder is marked as a notification would mark it.
  const Entry& target = tree[1];
  server->addFile(target.path, "changed", "e:2");
  std::size_t from = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    from = cycles.size();
  }
  context->files().updateMemdb(pv::PVSafePath::relative(pvtest::parentOf(target.path)),
                               std::string());
  double passMs = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] {
      for (std::size_t i = from; i < cycles.size(); ++i) {
        if (cycles[i].queued > 0) {
          passMs = cycles[i].took.count() / 1000.0;
          return true;
        }
      }
      return false;
    });
  }
  const double passPeakMiB = bench::peakRssMiB();
  pool.stop(true);
  context->forceStopAndClear();

  long placeholders = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    (void)item;
    ++placeholders;
  }
  std::printf("server tree: %zu entries; on disk after the sync: %ld entries\n", tree.size(),
              placeholders);
  bench::printHeader();
  bench::printRow("initial sync with placeholders (entries/s)", tree.size() / syncSeconds,
                  tree.size() / plainSeconds, "e/s");
  bench::printRow("initial sync with placeholders (s)", syncSeconds, plainSeconds, "s");
  bench::printRow("dirty pass after one server change (ms)", passMs, 0, "ms");
  std::printf(
      "  peak RSS: %.1f MiB over the initial sync; %.1f MiB over the dirty pass, from "
      "%.1f MiB held at its start\n",
      syncPeakMiB, passPeakMiB, heldMiB);

  ov::fs::OVPlaceholder::instance().disconnect();
  ov::fs::OVPlaceholder::instance().rootUnregistration(rootPath.toString());
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  bench::printLoad("end");
  return 0;
}
