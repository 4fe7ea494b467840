#pragma once

// What the end-to-end suites share: alice's settings for a sync folder "Sync" on the
// suite's test server, a runtime built over them that collects what ends a start or a
// pass, sign-in, and reads of the store and the server for assertions and messages.
// Each suite installs its own module factory (after SetUp) and sign-in steps.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/utils/OVString.h"

namespace pvtest {

inline std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

class EndToEndFixture : public ParvelServerFixture {
 protected:
  using State = pv::PVRuntimeInstance::PVRuntimeState;

  void SetUp() override {
    ov::platform::OVDataProtection::setKeyFile(keys.nativeOf("protect.key"));
    ParvelServerFixture::SetUp();
    if (HasFatalFailure()) return;
    sync.makeDir("Sync");
    pv::PVSettings settings(ov::fs::OVPath(settingsData.nativeOf("settings.ini").c_str()));
    settings.setServer(server->url());
    ASSERT_TRUE(settings.setPlainHttpConfirmed(true));  // the test server speaks plain http
    settings.setUserName("alice");
    ASSERT_TRUE(settings.setUserPass("alice-password"));
    settings.getSection("Parvel")["syncMode"] = 1;  // all folders, the shared ones too
    settings.setSyncPath(sync.nativeOf("Sync"));
    settings.isRuntimePaused(false);
    ASSERT_TRUE(settings.serialize());
    coreListener = new ParvelListener();
  }
  // Stops the runtime (stopRuntime), forgets the module factory, the listener and the
  // key file.
  void TearDown() override {
    stopRuntime();
    pv::PVRuntimeInstance::setModuleFactory({});
    if (coreListener) coreListener->release();
    coreListener = nullptr;
    ov::platform::OVDataProtection::setKeyFile("");
  }
  void stopRuntime() {
    if (runtime) runtime->stop();
    runtime = nullptr;
  }

  std::string root() const { return sync.text("Sync") + "\\"; }

  // Builds the runtime over the settings with fast connectivity checks; what ends a
  // start or a pass goes to `failures`.
  void startRuntime() {
    using namespace std::chrono_literals;
    runtime =
        new pv::PVRuntimeInstance(ov::fs::OVPath(settingsData.nativeOf("settings.ini").c_str()),
                                  ov::OVAutoPtr<pv::PVIContextNotificationListener>(coreListener));
    coreListener->retain();
    runtime->exceptionHandler.setHandler([this](std::exception_ptr error) {
      std::lock_guard<std::mutex> lock(failureMutex);
      try {
        std::rethrow_exception(error);
      } catch (const ov::OVException& caught) {
        failures.push_back(caught.message());
      } catch (const std::exception& caught) {
        failures.push_back(caught.what());
      }
    });
    runtime->setConnectivityProbe([](const std::string&) { return true; });
    runtime->setConnectivityInterval(5ms);
    runtime->setStartDelayStep(1ms);
  }
  // Signs in and waits until the engine runs.
  void loginAndWaitRunning() {
    using namespace std::chrono_literals;
    runtime->login();
    ASSERT_TRUE(ov::test::waitUntil(
        [&] { return runtime->getState() == State::PVRuntimeStateRunning; }, 30s));
  }

  pv::PVFile row(const std::string& display) {
    return runtime->context()->files().getFileView(pv::PVSafePath::relative(display));
  }
  // The row at `display` is in sync on both sides.
  bool synced(const std::string& display) {
    const pv::PVFile stored = row(display);
    return stored.localState == pv::PVFile::ON_LOCAL && stored.remoteState == pv::PVFile::ON_REMOTE;
  }
  std::string serverContent(const std::string& path) {
    const nlohmann::json n = node(path);
    return n.is_null() ? "<none>" : ov::OVString::base64decode(n["content_b64"]);
  }
  // What the engine did, for a failure message.
  std::string report() {
    std::string out;
    {
      std::lock_guard<std::mutex> lock(failureMutex);
      for (const std::string& failure : failures) out += "failure: " + failure + "\n";
    }
    for (const std::string& event : coreListener->events()) out += "event: " + event + "\n";
    for (const pv::PVFile& folder : runtime->context()->files().getFolderListView()) {
      out += "folder: " + folder.path + " " + std::to_string(folder.localState) + "/" +
             std::to_string(folder.remoteState) + "\n";
      for (const pv::PVFile& file : runtime->context()->files().getItemListView(
               pv::PVSafePath::relative(folder.path), false)) {
        out += "  file: " + file.path + " " + std::to_string(file.localState) + "/" +
               std::to_string(file.remoteState) + " hash " + file.hash.value + "\n";
      }
    }
    return out;
  }

  ov::test::TempDir keys;
  ov::test::TempDir settingsData;
  ov::test::TempDir sync;
  ParvelListener* coreListener = nullptr;
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime;
  std::mutex failureMutex;
  std::vector<std::string> failures;  // what ended a start or a pass
};

}  // namespace pvtest
