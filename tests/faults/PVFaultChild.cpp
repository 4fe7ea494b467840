#include "PVFaultChild.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/tests/PVTestSQLite.h"
#include "modules/core/tests/engine/PVFakeModules.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/OVDataProtection.h"

namespace pvtest {
namespace faults {
namespace {

using State = pv::PVRuntimeInstance::PVRuntimeState;

// The local module the run synchronises with. The engine scenarios' module over the
// real folder, with its processor added to the input queue, until the real local
// module is built into the core.
ov::OVAutoPtr<pv::PVILocalSyncModule> makeLocalModule(const std::string& root) {
  return ov::OVAutoPtr<pv::PVILocalSyncModule>(new FakeLocalModule(ov::fs::OVPath(root.c_str())));
}
constexpr bool kLocalModuleHasWatcher = false;

// What the engine tells the user goes to the run's log.
class LoggingListener : public RecordingListener {
 public:
  void notify(int level, const std::string& message) override {
    std::cerr << "fault child: notice " << level << ": " << message << std::endl;
  }
  bool fatalError(const std::string& title, const std::string& message) override {
    std::cerr << "fault child: fatal: " << title << ": " << message << std::endl;
    return true;
  }
};

std::string slashed(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

nlohmann::json fileRows(pv::PVFileStorage& store) {
  nlohmann::json rows = nlohmann::json::array();
  for (const pv::PVFile& row : store.getFullListView(false)) {
    std::string display = displayOf(store, row);
    rows.push_back({{"path", slashed(display)},
                    {"local", row.localState},
                    {"remote", row.remoteState},
                    {"size", row.size},
                    {"etag", row.etag.packedHash()},
                    {"hash", row.hash.value}});
  }
  return rows;
}

// Stands in for the local module's watcher while it has none: each scan marks the
// folders in which something appeared, changed (time or size) or went since the last.
class FolderScanner {
 public:
  explicit FolderScanner(std::string root) : _root(std::move(root)) {}

  void scan(pv::PVFileStorage& store) {
    std::map<std::string, std::pair<int64_t, int64_t>> now;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(_root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      if (it->is_symlink(ignored)) continue;
      const bool directory = it->is_directory(ignored);
      const std::string relative =
          std::filesystem::relative(it->path(), _root).string() + (directory ? "/" : "");
      const int64_t time = it->last_write_time(ignored).time_since_epoch().count();
      const int64_t size = directory ? 0 : static_cast<int64_t>(it->file_size(ignored));
      now[relative] = {time, size};
    }
    std::set<std::string> folders;
    for (const auto& entry : now) {
      auto before = _seen.find(entry.first);
      if (before == _seen.end() || before->second != entry.second) {
        folders.insert(parentOf(entry.first));
        if (entry.first.back() == '/') folders.insert(entry.first);
      }
    }
    for (const auto& entry : _seen) {
      if (now.count(entry.first) == 0) folders.insert(parentOf(entry.first));
    }
    // the engine's first pass compares everything there is at its start, as it does
    // with the local module's watcher, which reports only what changes afterwards
    if (_first) folders.clear();
    _first = false;
    for (const std::string& folder : folders) {
      std::string display = folder;
      for (char& c : display) {
        if (c == '/') c = '\\';
      }
      store.updateMemdb(pv::PVSafePath::relative(display), std::string());
    }
    _seen.swap(now);
  }

 private:
  static std::string parentOf(const std::string& relative) {
    std::string trimmed = relative;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    const size_t cut = trimmed.rfind('/');
    return cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
  }

  std::string _root;
  bool _first = true;
  std::map<std::string, std::pair<int64_t, int64_t>> _seen;
};

}  // namespace

int runFaultChild(const std::string& settingsFile, const std::string& syncRoot,
                  const std::string& keyFile) {
  ov::internal::OVLogWin::setFile("/dev/stderr");
  useSQLite();
  ov::platform::OVDataProtection::setKeyFile(keyFile);
  ov::fs::OVPlaceholder::instance().setAccess(false);
  std::string rootText;
  for (char c : syncRoot + "/") rootText.push_back(c == '/' ? '\\' : c);

  pv::PVRuntimeInstance::setModuleFactory(
      {[rootText] { return makeLocalModule(rootText); }, pv::module::createServerModule});
  auto* listener = new LoggingListener();
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime(
      new pv::PVRuntimeInstance(ov::fs::OVPath(settingsFile.c_str()),
                                ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener)));
  runtime->exceptionHandler.setHandler([](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const ov::OVException& caught) {
      std::cerr << "fault child: engine failure: " << caught.message() << std::endl;
    } catch (const std::exception& caught) {
      std::cerr << "fault child: engine failure: " << caught.what() << std::endl;
    }
  });
  runtime->setConnectivityProbe([](const std::string&) { return true; });
  runtime->setConnectivityInterval(std::chrono::milliseconds(50));
  runtime->setStartDelayStep(std::chrono::milliseconds(1));
  // passes follow each other faster than the product's five seconds, so that a run's
  // many restarts fit the suite's time
  runtime->setCyclePeriod(std::chrono::milliseconds(1000));
  auto processor =
      std::make_shared<FakeLocalProcessor>(*runtime->context(), ov::fs::OVPath(rootText.c_str()));
  runtime->context()->inputQueue().addVisitor("", processor);
  runtime->login();

  std::mutex mutex;
  std::condition_variable stopped;
  bool ending = false;
  std::thread watcher;
  if (!kLocalModuleHasWatcher) {
    watcher = std::thread([&] {
      FolderScanner scanner(syncRoot);
      std::unique_lock<std::mutex> lock(mutex);
      while (!stopped.wait_for(lock, std::chrono::milliseconds(300), [&] { return ending; })) {
        lock.unlock();
        if (runtime->getState() == State::PVRuntimeStateRunning) {
          try {
            scanner.scan(runtime->context()->files());
          } catch (const std::exception& error) {
            std::cerr << "fault child: marking failed: " << error.what() << std::endl;
          }
        }
        lock.lock();
      }
    });
  }

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "rows") {
      nlohmann::json answer;
      try {
        answer = {{"state", static_cast<int>(runtime->getState())},
                  {"rows", fileRows(runtime->context()->files())}};
      } catch (const std::exception& error) {
        answer = {{"error", error.what()}};
      }
      std::cout << answer.dump() << std::endl;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ending = true;
  }
  stopped.notify_all();
  if (watcher.joinable()) watcher.join();
  runtime->stop();
  runtime = nullptr;
  pv::PVRuntimeInstance::setModuleFactory({});
  return 0;
}

}  // namespace faults
}  // namespace pvtest
