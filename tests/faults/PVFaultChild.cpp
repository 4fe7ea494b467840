#include "PVFaultChild.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/modules/local/PVLocalCommandsProcessor.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/tests/engine/PVFakeModules.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "webdav/PVWebdavClient.h"

namespace pvtest {
namespace faults {
namespace {

using State = pv::PVRuntimeInstance::PVRuntimeState;

// The local module the run synchronises with: the product's own, with its watcher, its
// processor and its hydration through the mount.
ov::OVAutoPtr<pv::PVILocalSyncModule> makeLocalModule() { return pv::createLocalModule(); }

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

}  // namespace

int runFaultChild(const std::string& settingsFile, const std::string& syncRoot,
                  const std::string& keyFile) {
  ov::internal::OVLogWin::setFile("/dev/stderr");
  useSQLite();
  ov::platform::OVDataProtection::setKeyFile(keyFile);
  std::string rootText;
  for (char c : syncRoot + "/") rootText.push_back(c == '/' ? '\\' : c);

  pv::PVRuntimeInstance::setModuleFactory({makeLocalModule, pv::module::createServerModule});
  auto* listener = new LoggingListener();
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime(
      new pv::PVRuntimeInstance(ov::fs::OVPath::parse(settingsFile),
                                ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener)));
  // As the program's handler: a lack of space pauses the runtime (and only the user's
  // resume starts it again), anything else is reported.
  pv::PVRuntimeInstance* engine = runtime.get();
  runtime->exceptionHandler.setHandler([engine](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const ov::OVOutOfStorageException& caught) {
      std::cerr << "fault child: engine failure, pausing: " << caught.message() << std::endl;
      engine->pause(true, true);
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
  // failed commands are tried again after 1 s, doubling to 8 s, instead of the product's
  // 30 s to 1 h: a scenario converges within seconds of its last fault
  runtime->setRetryDelays(std::chrono::seconds(1), std::chrono::seconds(8));
  // a scenario of a trickling server gives transfers up sooner than the product's 60 s
  if (const char* stall = std::getenv("PV_FAULT_STALL_SECONDS")) {
    PVWebdavClient::setStallLimit(std::atoi(stall), 1024);
  }
  // A scenario that cuts the power in the middle of a batch of placeholders holds the
  // local processor just before it makes the given one (counted from 1): it says so on
  // its log and waits there until the parent kills it.
  if (const char* hold = std::getenv("PV_FAULT_HOLD_PLACEHOLDER")) {
    auto* processor =
        dynamic_cast<pv::PVLocalCommandsProcessor*>(runtime->localModule()->getCommandsProcessor());
    const int at = std::atoi(hold);
    if (processor != nullptr && at > 0) {
      auto made = std::make_shared<int>(0);
      processor->setBeforeAct([made, at](const std::string& act, const ov::fs::OVPath&) {
        if (act != "placeholder" || ++*made != at) return;
        std::cerr << "fault child: held before placeholder " << at << std::endl;
        std::this_thread::sleep_for(std::chrono::minutes(10));
      });
    }
  }
  // A machine where FUSE cannot be used: the mount is refused.
  if (std::getenv("PV_FAULT_NO_MOUNT") != nullptr) {
    ov::platform::cloudfiles::OVCfMount::setDevice("/nonexistent/fuse");
  }
  // As the program does before it starts the runtime: the sync folder becomes a sync
  // root with the local module's table and is mounted (where the machine can mount), and
  // the settings say whether new server files come as placeholders (where it is mounted).
  ov::fs::OVPlaceholder& placeholders = ov::fs::OVPlaceholder::instance();
  const auto* table = runtime->localModule()->getCallbackRegistration();
  const bool registered = placeholders.rootRegistration(rootText, "alice", table);
  if (!registered) std::cerr << "fault child: the sync root is not registered" << std::endl;
  if (!placeholders.setOnDemand(registered && runtime->getSettings().onDemand()) &&
      runtime->getSettings().onDemand()) {
    std::cerr << "fault child: on-demand files are off: the sync folder is not mounted"
              << std::endl;
  }
  runtime->login();

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "rows") {
      nlohmann::json answer;
      try {
        answer = {{"state", static_cast<int>(runtime->getState())},
                  {"rows", fileRows(runtime->context()->files())},
                  {"ownRequests", ov::platform::cloudfiles::OVCfMount::ownRequests()}};
      } catch (const std::exception& error) {
        answer = {{"error", error.what()}};
      }
      std::cout << answer.dump() << std::endl;
    } else if (line.compare(0, 7, "device ") == 0) {
      ov::platform::cloudfiles::OVCfMount::setDevice(line.substr(7));
      std::cout << "{}" << std::endl;
    } else if (line == "device") {
      ov::platform::cloudfiles::OVCfMount::setDevice("");
      std::cout << "{}" << std::endl;
    } else if (line == "resume") {
      const bool started = runtime->start();
      std::cout << nlohmann::json(
                       {{"started", started}, {"state", static_cast<int>(runtime->getState())}})
                       .dump()
                << std::endl;
    } else if (line.compare(0, 5, "open ") == 0) {
      const std::string path = syncRoot + "/" + line.substr(5);
      std::thread([path] {
        std::ifstream in(path, std::ios::binary);
        char byte = 0;
        in.read(&byte, 1);
      }).detach();
      std::cout << "{}" << std::endl;
    } else if (line.compare(0, 7, "online ") == 0) {
      // as the program does when the user makes a file online-only
      const bool freed = placeholders.updatePlaceholderFile(syncRoot + "/" + line.substr(7));
      std::cout << nlohmann::json{{"ok", freed}}.dump() << std::endl;
    }
  }
  runtime->stop();
  runtime = nullptr;
  if (registered) placeholders.disconnect();
  pv::PVRuntimeInstance::setModuleFactory({});
  return 0;
}

}  // namespace faults
}  // namespace pvtest
