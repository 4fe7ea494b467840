// The runtime and the engine against the project's test server, with the real server
// module and the engine scenarios' local module over a real folder.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "PVParvelTestSupport.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/tests/engine/PVFakeModules.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/utils/OVString.h"

using nlohmann::json;
using pv::PVRuntimeInstance;
using State = pv::PVRuntimeInstance::PVRuntimeState;
using namespace std::chrono_literals;

namespace pvtest {
namespace {

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

class PVSyncParvelEndToEndTest : public ParvelServerFixture {
 protected:
  void SetUp() override {
    ov::platform::OVDataProtection::setKeyFile(keys.nativeOf("protect.key"));
    ParvelServerFixture::SetUp();
    ov::fs::OVPlaceholder::instance().setAccess(false);
    sync.makeDir("Sync");
    pv::PVSettings settings(ov::fs::OVPath(settingsData.nativeOf("settings.ini").c_str()));
    settings.setServer(server->url());
    settings.setUserName("alice");
    ASSERT_TRUE(settings.setUserPass("alice-password"));
    settings.getSection("Parvel")["syncMode"] = 1;  // all folders, the shared ones too
    settings.setSyncPath(sync.nativeOf("Sync"));
    settings.isRuntimePaused(false);
    ASSERT_TRUE(settings.serialize());

    // the composition root: the scenarios' local module and the real server module
    PVRuntimeInstance::setModuleFactory({[this] {
                                           return ov::OVAutoPtr<pv::PVILocalSyncModule>(
                                               new FakeLocalModule(ov::fs::OVPath(root().c_str())));
                                         },
                                         pv::module::createServerModule});
    coreListener = new ParvelListener();
  }
  void TearDown() override {
    if (runtime) runtime->stop();
    runtime = nullptr;
    PVRuntimeInstance::setModuleFactory({});
    ov::fs::OVPlaceholder::instance().setAccess(true);
    if (coreListener) coreListener->release();
    ov::platform::OVDataProtection::setKeyFile("");
  }

  std::string root() const { return sync.text("Sync") + "\\"; }

  // Builds the runtime, signs in and waits until the engine runs.
  void signInAndRun() {
    runtime =
        new PVRuntimeInstance(ov::fs::OVPath(settingsData.nativeOf("settings.ini").c_str()),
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
    localProcessor =
        std::make_shared<FakeLocalProcessor>(*runtime->context(), ov::fs::OVPath(root().c_str()));
    runtime->context()->inputQueue().addVisitor("", localProcessor);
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
    const json n = node(path);
    return n.is_null() ? "<none>" : ov::OVString::base64decode(n["content_b64"]);
  }
  std::string serverEtag(const std::string& path) {
    const std::string quoted = node(path)["etag"];
    return quoted.substr(1, quoted.size() - 2);
  }
  std::string localContent(const std::string& relative) {
    return sync.exists("Sync/" + relative) ? sync.readFile("Sync/" + relative) : "<none>";
  }
  // Marks a local folder changed, as the local module's watcher does.
  void markLocal(const std::string& folder) {
    runtime->context()->files().updateMemdb(pv::PVSafePath::relative(folder), "");
  }

  ov::test::TempDir keys;
  ov::test::TempDir settingsData;
  ov::test::TempDir sync;
  ParvelListener* coreListener = nullptr;
  std::shared_ptr<FakeLocalProcessor> localProcessor;
  ov::OVAutoPtr<PVRuntimeInstance> runtime;
  std::mutex failureMutex;
  std::vector<std::string> failures;  // what ended a start or a pass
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
               std::to_string(file.remoteState) + "\n";
      }
    }
    return out;
  }
};

TEST_F(PVSyncParvelEndToEndTest, TheAccountsTreeAndTheShareArriveByteExact) {
  const std::string big = randomBytes(3 * 1048576 + 17, 21);
  seed(json::array(
      {{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}},
       {{"path", "/webdav/alice/Docs/big.bin"}, {"content_b64", ov::OVString::base64encode(big)}},
       {{"path", "/webdav/alice/Docs/empty.txt"}, {"content", ""}},
       {{"path", "/webdav/bob/shared/s.txt"}, {"content", "from bob"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        return synced("Docs\\a.txt") && synced("Docs\\big.bin") && synced("Docs\\empty.txt") &&
               synced("bob\\shared\\s.txt");
      },
      60s))
      << report();
  EXPECT_EQ(localContent("Docs/a.txt"), "alpha");
  EXPECT_TRUE(localContent("Docs/big.bin") == big);
  EXPECT_EQ(localContent("Docs/empty.txt"), "");
  EXPECT_EQ(localContent("bob/shared/s.txt"), "from bob");
  EXPECT_EQ(row("Docs\\big.bin").size, static_cast<int64_t>(big.size()));
  EXPECT_EQ(row("Docs\\a.txt").etag.packedHash(), serverEtag("/webdav/alice/Docs/a.txt"));
  EXPECT_EQ(row("bob\\shared\\s.txt").etag.packedHash(), serverEtag("/webdav/bob/shared/s.txt"));
}

TEST_F(PVSyncParvelEndToEndTest, LocalChangesReachTheServer) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}},
                    {{"path", "/webdav/alice/Docs/gone.txt"}, {"content", "bye"}}}));
  signInAndRun();
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return synced("Docs\\a.txt") && synced("Docs\\gone.txt"); }, 60s));

  const std::string large = randomBytes(5 * 1048576, 33);
  sync.writeFile("Sync/New/large.bin", large);  // a new folder (MKCOL) with 5 MiB (PUT)
  sync.writeFile("Sync/Docs/a.txt", "alpha, edited");
  std::filesystem::remove(sync.nativeOf("Sync/Docs/gone.txt"));
  markLocal("");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("New\\large.bin"); }, 60s)) << report();
  // a folder made here lives on the server under the id the engine gave it, with its name
  const std::string stored = row("New\\large.bin").path;
  const std::string folder = "/webdav/alice/" + stored.substr(0, stored.find('\\'));
  EXPECT_EQ(node(folder)["displayname"], "New");
  EXPECT_TRUE(serverContent(folder + "/large.bin") == large);
  EXPECT_EQ(row("New\\large.bin").etag.packedHash(), serverEtag(folder + "/large.bin"));
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        return serverContent("/webdav/alice/Docs/a.txt") == "alpha, edited" &&
               serverContent("/webdav/alice/Docs/gone.txt") == "<none>";
      },
      60s))
      << report();
}

TEST_F(PVSyncParvelEndToEndTest, AServerChangeArrivesWithItsPushOnly) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}},
                    {{"path", "/webdav/alice/Other/Deep/o.txt"}, {"content", "other"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return synced("Docs\\a.txt") && synced("Other\\Deep\\o.txt"); }, 60s));
  // the notification channel is open before the change is made
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return !server->control("GET", "ws/sessions").empty(); }, 30s));

  // the engine is past its first full passes once a local change went up
  sync.writeFile("Sync/Docs/first.txt", "first");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\first.txt"); }, 60s)) << report();

  // made on the server without a push: a full cycle goes by (a local upload in another
  // folder goes up and comes back as synced; the engine refreshes that folder and its
  // siblings) and the file deeper down has not come
  seed(json::array({{{"path", "/webdav/alice/Other/Deep/quiet.txt"}, {"content", "unannounced"}}}));
  sync.writeFile("Sync/Docs/local.txt", "mine");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\local.txt"); }, 60s)) << report();
  EXPECT_EQ(localContent("Other/Deep/quiet.txt"), "<none>");

  // the push makes it come
  const json pushed = server->control(
      "POST", "sync/push", {{"path", "/webdav/alice/Other/Deep/quiet.txt"}, {"action", "add"}});
  EXPECT_GE(pushed["sent"].get<int>(), 1);
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return localContent("Other/Deep/quiet.txt") == "unannounced"; }, 60s));
}

}  // namespace
}  // namespace pvtest
