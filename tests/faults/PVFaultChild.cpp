#include "PVFaultChild.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/engine/PVSafePath.h"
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

// Marks every folder of the sync folder changed, as the local module's watcher would
// when something in it changes; used while the local module has no watcher.
void markAllFolders(pv::PVFileStorage& store, const std::string& syncRoot) {
  std::error_code error;
  store.updateMemdb(pv::PVSafePath::relative(""), std::string());
  for (auto it = std::filesystem::recursive_directory_iterator(syncRoot, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_directory(error) || it->is_symlink(error)) continue;
    std::string relative = slashed(std::filesystem::relative(it->path(), syncRoot).string());
    for (char& c : relative) {
      if (c == '/') c = '\\';
    }
    store.updateMemdb(pv::PVSafePath::relative(relative + "\\"), std::string());
  }
}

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
      {[rootText] { return makeLocalModule(rootText); }, nullptr});
  pv::module::installServerModuleFactory();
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
      std::unique_lock<std::mutex> lock(mutex);
      while (!stopped.wait_for(lock, std::chrono::milliseconds(300), [&] { return ending; })) {
        lock.unlock();
        if (runtime->getState() == State::PVRuntimeStateRunning) {
          try {
            markAllFolders(runtime->context()->files(), syncRoot);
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
