// Selective sync end to end: the preferences over the program's real modules, signed in
// to the project's test server on a mounted sync folder. The folder tree comes from the
// server, an unchecked folder becomes a folder rule in "path_ignore", the runtime
// restarts, and the server keeps every file of the excluded folder.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <chrono>

#include "PVDialogDriver.h"
#include "PVTestRuntime.h"
#include "hub/PVUIHelper.h"
#include "models/PVDirectorySelectorModel.h"
#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "preferences/PVUIPreferenceWindow.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/utils/OVString.h"

namespace {

using nlohmann::json;
using pv::ui::PVSettingsViewModel;
using State = pv::PVRuntimeInstance::PVRuntimeState;
using namespace std::chrono_literals;

constexpr int kWait = 120000;  // ms; generous for a loaded machine under the sanitizers

// Fixture with one test server for the whole suite and a new runtime per test. The runtime member
// asks the server for its URL while the fixture is being constructed, so the server has to exist
// before the first test object does, which is why it is made in SetUpTestSuite() and not in
// SetUp().
class PVSelectiveSyncEndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new pv::test::PVTestServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // The server outlives a single test, so each one resets it before configuring and seeding it.
    server->reset();
    server->control("POST", "sync/config", {{"filecollections", true}});
    server->seed(json::array({{{"path", "/webdav/alice/Docs/"}, {"collectionid", "d"}},
                              {{"path", "/webdav/alice/Docs/Sub/"}, {"collectionid", "d\\s"}},
                              {{"path", "/webdav/alice/Photos/"}, {"collectionid", "p"}},
                              {{"path", "/webdav/alice/Photos/Old/"}, {"collectionid", "p\\o"}},
                              {{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}},
                              {{"path", "/webdav/alice/Docs/Sub/b.txt"}, {"content", "beta"}},
                              {{"path", "/webdav/alice/Photos/p1.txt"}, {"content", "one"}},
                              {{"path", "/webdav/alice/Photos/Old/p2.txt"}, {"content", "two"}},
                              {{"path", "/webdav/alice/top.txt"}, {"content", "top"}}}));
    pv::ui::PVUIHelper::instance()->setInternetConnected(true);
  }
  void TearDown() override {
    // Jobs in the global pool may still be using the runtime, so they finish before signOut()
    // releases it.
    QThreadPool::globalInstance()->waitForDone();
    signOut();
    pv::ui::PVUIHelper::instance()->setInternetConnected(false);
  }

  // The mount root in the form the placeholder layer is given: backslashes throughout and one at
  // the end, so "/tmp/x/Sync" becomes "\tmp\x\Sync\".
  std::string root() const {
    std::string text = runtime.dir.filePath("Sync").toStdString() + "/";
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }
  // Makes the runtime from the settings file, mounts the sync folder, signs in and waits
  // until the engine runs.
  void signInAndRun() {
    runtime.create();
    // The probe and the short intervals are set between create() and login(), so they already hold
    // when the engine starts. With the probe answering true for any address, the runtime's state
    // does not depend on a real network.
    runtime.runtime->setConnectivityProbe([](const std::string&) { return true; });
    runtime.runtime->setConnectivityInterval(5ms);
    runtime.runtime->setStartDelayStep(1ms);
    runtime.runtime->setCyclePeriod(100ms);
    // The callbacks come from the runtime's local module, so the runtime has to be created before
    // the folder can be mounted. A failed assertion returns from this helper with `registered`
    // still false, and signOut() then skips the unmounting.
    ASSERT_TRUE(ov::fs::OVPlaceholder::instance().rootRegistration(
        root(), "alice", runtime.runtime->localModule()->getCallbackRegistration()));
    registered = true;
    runtime.runtime->login();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running(); }, kWait));
  }
  void signOut() {
    // The runtime is released before its folder is disconnected and unregistered, the reverse of
    // the order in signInAndRun(). Clearing `registered` lets TearDown() call this again after a
    // test has signed out by itself.
    runtime.release();
    if (registered) {
      ov::fs::OVPlaceholder::instance().disconnect();
      ov::fs::OVPlaceholder::instance().rootUnregistration(root());
      registered = false;
    }
  }
  bool running() const { return runtime.runtime->getState() == State::PVRuntimeStateRunning; }
  // Whether the runtime's file table holds the relative path `display`, written with backslashes.
  // A view with an empty path means there is no such entry.
  bool known(const char* display) const {
    return !runtime.runtime->context()
                ->files()
                .getFileView(pv::PVSafePath::relative(display))
                .path.empty();
  }
  // The file's content as the server holds it; "<none>" when it has no such file.
  std::string serverContent(const std::string& path) {
    // This asks the server's control address and not the client, so the answer does not depend on
    // what the runtime believes. The content arrives as base64 inside a JSON reply.
    const pv::test::PVHttpReply reply =
        pv::test::httpExchange(server->port(), "GET", "/_control/node?path=" + path);
    if (reply.status != 200) return "<none>";
    return ov::OVString::base64decode(json::parse(reply.body)["content_b64"]);
  }
  // Counts log entries whose path starts with `prefix`, so "/webdav/alice/Photos" also covers
  // "/webdav/alice/Photos/p1.txt". The count runs over the whole log; to see new requests, a
  // caller takes a count beforehand and compares.
  int requests(const std::string& method, const std::string& prefix) {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == method && entry["path"].get<std::string>().rfind(prefix, 0) == 0) {
        ++count;
      }
    }
    return count;
  }
  // The paths of the folder rules in effect (the list also holds each rule's folder id,
  // an absolute path, which is left out here).
  std::vector<std::string> folderRules() {
    auto blacklist = runtime.runtime->context()->getBlacklist();
    // The running engine uses the same blacklist, so the rules are copied out under its shared
    // lock and the caller gets a list of its own.
    std::shared_lock<std::shared_mutex> lock(blacklist->mutex);
    std::vector<std::string> rules;
    for (const auto& rule : blacklist->folderRules) {
      if (!rule.isAbsolute()) rules.push_back(rule.toString(ov::fs::OVPath::Unix));
    }
    return rules;
  }
  // Looks for a top-level folder by name and gives an invalid index when there is none. Check
  // isValid() before asking for children: to the model an invalid index is the root, so rowCount()
  // would count the top-level folders.
  static QModelIndex top(PVDirectorySelectorModel* model, const QString& name) {
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->index(row, 0).data(PVDirectorySelectorModel::kDirNameRole) == name) {
        return model->index(row, 0);
      }
    }
    return {};
  }

  static pv::test::PVTestServer* server;
  // Starts in the mode that syncs everything, so the later choice of "Custom" is a real change of
  // mode.
  PVTestRuntime runtime{server->url(), "alice", "alice-password",
                        PVSettingsViewModel::PVSyncModeAll};
  // True from a successful mount until signOut() has undone it.
  bool registered = false;
};

pv::test::PVTestServer* PVSelectiveSyncEndToEndTest::server = nullptr;

TEST_F(PVSelectiveSyncEndToEndTest, AnUncheckedFolderIsLeftOutAndStaysOnTheServer) {
  signInAndRun();
  // The runtime must know both folders' files before one folder is excluded; otherwise the later
  // checks would say nothing about content that had already been synced.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return known("Photos\\p1.txt") && known("Docs\\a.txt"); }, kWait));

  pv::ui::PVUIPreferenceWindow preferences(nullptr, PVTestRuntime::desktopServices());
  preferences.init();
  PVSettingsViewModel* settings = preferences.settings();
  preferences.onOpenPreferencesClicked();
  auto* window = qobject_cast<QQuickWindow*>(preferences.rootObject());
  ASSERT_NE(window, nullptr);
  window->setProperty("currentPage", 2);

  // "Custom", then "Choose folders" twice while the listing runs: one listing, one reset.
  QMetaObject::invokeMethod(window, "showSelector");
  settings->setSyncMode(PVSettingsViewModel::PVSyncModeCustom);
  settings->initDirectorySelectorModel();
  PVDirectorySelectorModel* model = settings->directorySelectorModel();
  ASSERT_NE(model, nullptr);
  // The first request announced its reset before these spies existed. `about` therefore stays at 0
  // unless the second request opens another reset, while `reset` sees the single end that belongs
  // to the first.
  QSignalSpy about(model, &QAbstractItemModel::modelAboutToBeReset);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  const int listings = requests("PROPFIND", "/webdav/");
  settings->initDirectorySelectorModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reset.count() == 1; }, kWait));
  EXPECT_EQ(about.count(), 0) << "the second request opened no second reset";
  EXPECT_FALSE(model->isBuilding());
  EXPECT_FALSE(settings->directoryListLoading());
  QTest::qWait(300);  // the selector has slid in
  PVDialogDriver::screenshot(window, "preferences_2_Synchronization_folders");
  EXPECT_GT(requests("PROPFIND", "/webdav/"), listings);

  const QModelIndex photos = top(model, "Photos");
  ASSERT_TRUE(photos.isValid()) << "the server's folders are listed";
  ASSERT_TRUE(top(model, "Docs").isValid());
  EXPECT_EQ(model->rowCount(top(model, "Docs")), 1) << "Docs/Sub below Docs";
  // Without any rule yet, the freshly listed tree has each folder checked.
  EXPECT_TRUE(model->collectUnchecked().isEmpty());

  // Unchecking Photos, Accept, Apply.
  model->setChecked(photos, Qt::Unchecked);
  settings->onDialogSubmitted();
  // Unchecking the parent carries down to its children, and both are listed: "Photos" brings
  // "Photos/Old" with it.
  EXPECT_EQ(settings->pendingExcludedDirectories(), QStringList({"Photos", "Photos/Old"}));
  ASSERT_TRUE(settings->syncModeDirty());
  settings->applySyncMode();
  EXPECT_FALSE(settings->syncModeDirty()) << "committed at once";
  // The dirty flag clears at once, but the restart is done by a pool job. Without this wait the
  // checks below could look at a runtime that is still on its way down or up.
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_TRUE(running()) << "the runtime restarted";
  // The value is tested before it is dereferenced, so a missing entry is reported as -1 and fails
  // as an ordinary mismatch.
  EXPECT_EQ(runtime.runtime->getSettings().getSection("Parvel").at("syncMode").get<int32_t>()
                ? *runtime.runtime->getSettings().getSection("Parvel").at("syncMode").get<int32_t>()
                : -1,
            PVSettingsViewModel::PVSyncModeCustom);
  // The two pending names arrive in the blacklist as folder rules, each with a trailing slash.
  EXPECT_EQ(folderRules(), std::vector<std::string>({"Photos/", "Photos/Old/"}));

  // The engine works on with the rule: the server keeps every file of the folder.
  const int before = requests("PROPFIND", "/webdav/alice");
  // Waits for at least three more listings; with 10 before, the count has to reach 13. This gives
  // the engine time to act on the rule, so that the absence of deletions below means something.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return requests("PROPFIND", "/webdav/alice") > before + 2; }, kWait));
  EXPECT_EQ(serverContent("/webdav/alice/Photos/p1.txt"), "one") << server->requestLog().dump();
  EXPECT_EQ(serverContent("/webdav/alice/Photos/Old/p2.txt"), "two");
  // The whole log is searched here, not only the part after the restart, so a deletion or move
  // during the change of settings would be found too.
  EXPECT_EQ(requests("DELETE", "/webdav/alice/Photos"), 0);
  EXPECT_EQ(requests("MOVE", "/webdav/alice/Photos"), 0);
  QMetaObject::invokeMethod(window, "close");

  // A restarted program reads the rule back and shows the folder unchecked.
  signOut();
  signInAndRun();
  // The runtime was created anew from the settings file, so these rules come from storage and not
  // from memory.
  EXPECT_EQ(folderRules(), std::vector<std::string>({"Photos/", "Photos/Old/"}));
  // A separate view model that has seen nothing of the earlier choice: what it shows can only come
  // from the loaded settings and the new listing.
  PVSettingsViewModel again;
  again.loadSettings(runtime.runtime->getSettings());
  EXPECT_EQ(again.syncMode(), PVSettingsViewModel::PVSyncModeCustom);
  again.openDirectorySelectDialog();
  ASSERT_NE(again.directorySelectorModel(), nullptr);
  // Two conditions have to hold: the listing has ended, and the model has finished building its
  // tree from it. The unchecked folders are read only after both.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !again.directoryListLoading() && !again.directorySelectorModel()->isBuilding();
      },
      kWait));
  auto* dialog = again.findChild<QQuickWindow*>("DirectorySelectDialog");
  ASSERT_NE(dialog, nullptr) << "DirectorySelectionDialog.qml loads";
  QTest::qWait(100);
  PVDialogDriver::screenshot(dialog, "directory_selection_dialog");
  EXPECT_EQ(again.directorySelectorModel()->collectUnchecked(),
            QStringList({"Photos", "Photos/Old"}));
  // The sibling folder must still be fully checked, which shows that the stored rule did not
  // spread beyond Photos.
  EXPECT_EQ(again.directorySelectorModel()
                ->getChecked(top(again.directorySelectorModel(), "Docs"))
                .toInt(),
            Qt::Checked);
  EXPECT_EQ(serverContent("/webdav/alice/Photos/p1.txt"), "one");
}

}  // namespace
