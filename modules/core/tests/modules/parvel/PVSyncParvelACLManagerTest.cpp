/*
 * Drives an ACL manager against a live test server as the account alice and checks both what it
 * tells its handler and what the server then holds. Requests enter on the test's thread, a worker
 * carries them out through the WebDAV client, and the outcome comes back as previews, changes or
 * errors that a recording handler collects under a lock. Avatars take a separate way, through
 * account services registered globally, which the fixture sets up and some tests take away or
 * replace. Since the worker is asynchronous, the tests wait for a given number of events before
 * they compare lists, and stop the manager when they want to see its cached model alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "modules/core/src/modules/parvel/PVSyncParvelACLManager.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/PVWebDavACL.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

namespace {

// What the manager told its handler, in order.
struct Event {
  std::string kind;  // "preview", "change", "changeError", "loadError"
  // Left empty for the two error kinds, which carry a path instead.
  pv::PVACLList list;
  // Means something for previews only; the other kinds record false.
  bool busy = false;
  std::string path;
};

// Calls arrive both from the manager's worker and, for a preview out of the cache, from the thread
// that asked, so the event list is touched only under the mutex.
class RecordingHandler : public pv::PVIACLNotification {
 public:
  void onAclChange(const pv::PVACLList& list) override { add({"change", list, false, ""}); }
  void onAclPreview(const pv::PVACLList& list, bool busy) override {
    add({"preview", list, busy, ""});
  }
  void onAclChangeError(const std::string& path) override { add({"changeError", {}, false, path}); }
  void onAclLoadError(const std::string& path) override { add({"loadError", {}, false, path}); }

  // Returns a copy, so callers can loop over it and index it while the worker goes on adding
  // events.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> result;
    for (const Event& e : events()) result.push_back(e.kind);
    return result;
  }
  // Waits until `count` events of `kind` have come; the last of them.
  bool waitFor(const std::string& kind, size_t count, Event* last = nullptr) {
    // Each poll counts again from the first event recorded, so `count` is a total since the
    // handler was made, not since the last wait: after one change was awaited, the next one is
    // awaited with 2. `last` receives the event with that number, even if later ones of the kind
    // have already come.
    return ov::test::waitUntil([&] {
      size_t seen = 0;
      for (const Event& e : events()) {
        if (e.kind == kind && ++seen == count) {
          if (last != nullptr) *last = e;
          return true;
        }
      }
      return false;
    });
  }

 private:
  void add(Event event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(std::move(event));
  }
  std::mutex _mutex;
  std::vector<Event> _events;
};

// (user, permission, avatar) of each row.
struct Row {
  std::string email;
  uint32_t permission;
  std::string avatar;
  bool operator==(const Row& o) const {
    return email == o.email && permission == o.permission && avatar == o.avatar;
  }
};
// Lets the test framework print readable rows when a comparison of lists fails.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.email << ":" << r.permission << ":" << r.avatar;
}
// Keeps the order of the list, so comparing rows also checks the order of the users; url, path and
// allUsers are left out and need their own checks.
std::vector<Row> rows(const pv::PVACLList& list) {
  std::vector<Row> result;
  for (const pv::PVACLUser& user : list.users) {
    result.push_back({user.email, user.permission, user.avatar});
  }
  return result;
}

// Gives each test a folder Shared/ of alice's, a signed-in client, an HTTP account service and a
// manager that is not started yet, so that a test can ask for things before the worker runs.
class SyncParvelACLManagerTest
    : public pv::test::PVTestServerSuite<SyncParvelACLManagerTest, pvtest::StorageTest> {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    server->reset();
    server->seed({{{"path", "/webdav/alice/Shared/"}}});
    // Only bob gets a picture, which is why alice's avatar is expected to be empty throughout.
    server->control("POST", "chat", {{"avatars", {{"bob", bobPicture}}}});
    ASSERT_TRUE(client.init(server->url(), "alice", "alice-password"));
    client.setRootPath("/webdav/alice/");
    auto chat = std::make_shared<PVRudidoVer>(server->url() + "/rudidover/", "alice",
                                              "alice-password", "core-tests");
    pv::PVAccountServices::setPvApi(chat);
    // The service is built over the same chat client that is registered above and keeps its cache
    // in the test's own database file, so no avatar is cached when a test begins.
    pv::PVAccountServices::setMetadata(
        std::make_shared<pv::PVSyncParvelAPI>(ov::fs::OVPath(databaseFile().c_str()), chat));
    manager = std::make_unique<pv::PVSyncParvelACLManager>(&client);
    handler = new RecordingHandler();
    manager->setEventHandler(ov::OVSharedPtr<pv::PVIACLNotification>(handler));
  }
  void TearDown() override {
    // The manager goes first, because its worker uses the services cleared below. The raw
    // `handler` pointer must not be used after this.
    manager.reset();
    pv::PVAccountServices::setMetadata(nullptr);
    pv::PVAccountServices::setApi(nullptr);
    pv::PVAccountServices::setPvApi(nullptr);
  }
  // The list the server holds for `url`.
  std::vector<PVACLUserPermission> serverList(const std::string& url) {
    // Asks the server directly instead of the manager, so it shows the real list even where the
    // manager's cached model differs, as after a refused removal.
    PVWebDavACL acl;
    acl.setUrl(url);
    client.loadACL(acl, true);
    return acl.getUserPermissions();
  }

  const std::string bobPicture = ov::OVString::base64encode("picture of bob");
  // The form in which lists carry an avatar; the account service's cache holds the bare base64
  // text without this prefix.
  const std::string bobAvatar = "data:image/png;base64," + bobPicture;
  // Declared before the manager, which keeps a pointer to it, so that it is destroyed after the
  // manager.
  PVWebdavClient client;
  std::unique_ptr<pv::PVSyncParvelACLManager> manager;
  RecordingHandler* handler = nullptr;  // owned by the manager's handle
};

TEST_F(SyncParvelACLManagerTest, APathAskedForTheFirstTimePreviewsAnEmptyList) {
  struct Case {
    const char* path;
    bool isOwner;
    const char* url;
    const char* relative;
  };
  // For an own folder the path is put below the client's root, so Shared/ becomes
  // /webdav/alice/Shared/. For a folder of someone else the first part of the path names the
  // owner, so bob/Docs/ becomes /webdav/bob/Docs/.
  const Case cases[] = {
      {"Shared/", true, "/webdav/alice/Shared/", "Shared/"},
      {"bob/Docs/", false, "/webdav/bob/Docs/", "bob/Docs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = handler->events().size();
    manager->getACLUsers(c.path, c.isOwner, true, true);
    const std::vector<Event> events = handler->events();
    // the worker is stopped: the preview is all there is
    ASSERT_EQ(events.size(), before + 1);
    const Event& e = events.back();
    EXPECT_EQ(e.kind, "preview");
    EXPECT_FALSE(e.busy);
    EXPECT_TRUE(e.list.users.empty());
    EXPECT_EQ(e.list.url, c.url);
    EXPECT_EQ(e.list.path.toString(ov::fs::OVPath::Unix), c.relative);
  }
  // nothing was queued for the next start
  manager->start();
  // With false as third argument no preview comes out of the cache on this thread. The third
  // preview expected below is therefore the worker's own, sent before the change; the first two
  // are those of the loop.
  manager->getACLUsers("Shared/", true, false);
  ASSERT_TRUE(handler->waitFor("change", 1));
  EXPECT_EQ(handler->kinds(),
            (std::vector<std::string>{"preview", "preview", "preview", "change"}));
}

// Follows one load through its stages: the cached list at once, then the list read from the
// server, then the same list with avatars.
TEST_F(SyncParvelACLManagerTest, SharingWithBobThenLoadingPreviewsAndDeliversHisAvatar) {
  manager->start();
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsRead);
  Event change;
  ASSERT_TRUE(handler->waitFor("change", 1, &change));
  EXPECT_EQ(rows(change.list), (std::vector<Row>{{"alice", PVACLPermissionFull, ""},
                                                 {"bob", PVACLPermissionRead, bobAvatar}}));
  EXPECT_TRUE(change.list.allUsers.empty());

  // This load passes true as its last argument, and its change carries the server's users with
  // their display names in allUsers; the change that followed the addition had none.
  manager->getACLUsers("Shared/", true, true, true);
  // the preview from the cache came at once, on this thread (the worker's own may
  // already have followed it)
  std::vector<Event> events = handler->events();
  ASSERT_GE(events.size(), 2u);
  // Index 0 is the change from the addition, so the cached preview is at 1. It shows bob without
  // an avatar although that change had delivered one.
  EXPECT_EQ(events[1].kind, "preview");
  EXPECT_TRUE(events[1].busy);
  EXPECT_EQ(rows(events[1].list), (std::vector<Row>{{"alice", PVACLPermissionFull, ""},
                                                    {"bob", PVACLPermissionRead, ""}}));

  ASSERT_TRUE(handler->waitFor("change", 2, &change));
  events = handler->events();
  // The four are the addition's change, the cached preview, the worker's preview and the final
  // change.
  ASSERT_EQ(events.size(), 4u);
  // the server's list before the avatars, busy telling the folder is the account's own
  EXPECT_EQ(events[2].kind, "preview");
  EXPECT_TRUE(events[2].busy);
  EXPECT_EQ(rows(events[2].list), (std::vector<Row>{{"alice", PVACLPermissionFull, ""},
                                                    {"bob", PVACLPermissionRead, ""}}));
  EXPECT_EQ(rows(change.list), (std::vector<Row>{{"alice", PVACLPermissionFull, ""},
                                                 {"bob", PVACLPermissionRead, bobAvatar}}));
  EXPECT_EQ(change.list.url, "/webdav/alice/Shared/");
  EXPECT_EQ(change.list.allUsers, (std::vector<std::pair<std::string, std::string>>{
                                      {"alice", "Alice Archer"}, {"bob", "Bob Baker"}}));
  // bob's avatar is cached now
  std::string cached;
  EXPECT_TRUE(pv::PVAccountServices::metadata()->getFromCache("bob", "avatar", cached));
  EXPECT_EQ(cached, bobPicture);
}

TEST_F(SyncParvelACLManagerTest, APermissionThatIsNoLevelIsWrittenAsNone) {
  manager->start();
  // Bob first gets a real level, so that the None found later must have replaced it. The size
  // check below shows that his entry was overwritten and not added a second time.
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsWrite);
  ASSERT_TRUE(handler->waitFor("change", 1));
  manager->addACL("Shared/", true, "bob", 16);
  Event change;
  ASSERT_TRUE(handler->waitFor("change", 2, &change));
  ASSERT_EQ(change.list.users.size(), 2u);
  EXPECT_EQ(change.list.users[1].email, "bob");
  EXPECT_EQ(change.list.users[1].permission, PVACLPermissionNone);
  EXPECT_EQ(serverList("/webdav/alice/Shared/")[1],
            PVACLUserPermission("bob", PVACLPermissionNone));
}

// Unlike a load, which is dropped when the manager is not running, an addition or removal asked
// for early is kept until the start. Changes then run oldest first, while waiting loads run newest
// first.
TEST_F(SyncParvelACLManagerTest, ChangesAreAppliedInTheOrderTheyWereAskedFor) {
  // asked for before the manager runs: they wait for its start
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsRead);
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsFull);
  manager->removeACL("Shared/", true, "bob");
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsWrite);
  EXPECT_TRUE(handler->events().empty());
  manager->start();
  Event change;
  ASSERT_TRUE(handler->waitFor("change", 4, &change));
  EXPECT_EQ(serverList("/webdav/alice/Shared/"),
            (std::vector<PVACLUserPermission>{{"alice", PVACLPermissionFull},
                                              {"bob", PVACLPermissionWrite}}));
  std::vector<uint32_t> bobs;
  for (const Event& e : handler->events()) {
    // A level that no change here uses, so a list without bob stands out from one that gives him
    // some permission.
    uint32_t level = 99;  // bob absent
    for (const pv::PVACLUser& user : e.list.users) {
      if (user.email == "bob") level = user.permission;
    }
    bobs.push_back(level);
  }
  // One event per request, each with the list as it stood after that step: read, full, removed
  // (99), write. A change merged with its neighbour or run out of turn would alter this sequence,
  // and so would any preview or error, since the loop takes every event.
  EXPECT_EQ(bobs, (std::vector<uint32_t>{PVACLPermissionRead, PVACLPermissionFull, 99,
                                         PVACLPermissionWrite}));
}

TEST_F(SyncParvelACLManagerTest, ARefusedRemovalReportsAnErrorAndForgetsTheUser) {
  manager->start();
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsRead);
  ASSERT_TRUE(handler->waitFor("change", 1));
  // Only the ACL method is refused; PROPFIND still works, so the list can be read back below.
  server->addFault({{"method", "ACL"}, {"path", "/webdav/alice/Shared/"}, {"status", 403}});
  manager->removeACL("Shared/", true, "bob");
  Event error;
  ASSERT_TRUE(handler->waitFor("changeError", 1, &error));
  EXPECT_EQ(error.path, "Shared/");
  // the server still has bob; the cached model does not
  EXPECT_EQ(serverList("/webdav/alice/Shared/").size(), 2u);
  // With the worker stopped, the next request yields just the cached preview, which is then the
  // last event. A running worker would read the list again and bring bob back from the server.
  manager->stop(true);
  manager->getACLUsers("Shared/", true, true);
  EXPECT_EQ(rows(handler->events().back().list),
            (std::vector<Row>{{"alice", PVACLPermissionFull, ""}}));
}

TEST_F(SyncParvelACLManagerTest, ARefusedAdditionReportsAnErrorAndForgetsTheUser) {
  manager->start();
  server->addFault({{"method", "ACL"}, {"path", "/webdav/alice/Shared/"}, {"status", 403}});
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsRead);
  Event error;
  ASSERT_TRUE(handler->waitFor("changeError", 1, &error));
  EXPECT_EQ(error.path, "Shared/");
  manager->stop(true);
  manager->getACLUsers("Shared/", true, true);
  // An unknown path previews an empty list, and no load was asked for here, so alice's row shows
  // that handling the addition itself filled the cached model, refused or not.
  EXPECT_EQ(rows(handler->events().back().list),
            (std::vector<Row>{{"alice", PVACLPermissionFull, ""}}));
}

TEST_F(SyncParvelACLManagerTest, WithoutAnAccountServiceAChangeStillSucceeds) {
  // The chat client from the set-up stays registered; only the service that supplies avatars is
  // missing.
  pv::PVAccountServices::setMetadata(nullptr);
  manager->start();
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsRead);
  Event change;
  ASSERT_TRUE(handler->waitFor("change", 1, &change));
  EXPECT_EQ(rows(change.list), (std::vector<Row>{{"alice", PVACLPermissionFull, ""},
                                                 {"bob", PVACLPermissionRead, ""}}));
  // a load without one reports that it failed
  manager->getACLUsers("Shared/", true, false);
  Event error;
  ASSERT_TRUE(handler->waitFor("loadError", 1, &error));
  EXPECT_EQ(error.path, "Shared/");
}

// The account service of either server generation may be missing (signed out, or the
// module not yet initialised): the avatar step never crashes the worker. A change the
// server accepted is delivered without avatars; a load reports that it failed.
TEST_F(SyncParvelACLManagerTest, AMissingAccountServiceOfEitherGenerationCrashesNothing) {
  struct Case {
    const char* name;
    const char* serverVersion;  // the chat service's version: below 14.3 is the websocket
    bool chatClient;            // whether the chat client exists at all
  };
  // The last case removes the chat client and nothing puts it back, so a case that needs the
  // client has to stand before it.
  const Case cases[] = {
      {"newer server without the HTTP service", "14.3.0", true},
      {"older server without the websocket service", "9.4.0", true},
      {"no chat client and no service", "14.3.0", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->control("POST", "chat", {{"version", c.serverVersion}});
    // The services are swapped only while the worker is not running: before the first start, or
    // after the stop that ends each round.
    pv::PVAccountServices::setMetadata(nullptr);
    pv::PVAccountServices::setApi(nullptr);
    if (!c.chatClient) pv::PVAccountServices::setPvApi(nullptr);
    manager->start();
    // The folder keeps the users of earlier rounds, so a new name (carol0, carol1, carol2) is
    // needed to prove that this round's addition arrived.
    const std::string user = "carol" + std::to_string(n++);
    manager->addACL("Shared/", true, user, pv::PVACLUserPermissionsRead);
    Event change;
    // The handler lives through all rounds, so its totals grow with them: n is already raised
    // here, and round two waits for the second change. Loads end in a loadError and add no change,
    // which keeps both counts equal to n.
    ASSERT_TRUE(handler->waitFor("change", size_t(n), &change));
    bool listed = false;
    for (const Row& row : rows(change.list)) {
      EXPECT_EQ(row.avatar, "") << row.email;
      listed = listed || row.email == user;
    }
    EXPECT_TRUE(listed);
    manager->getACLUsers("Shared/", true, false);
    ASSERT_TRUE(handler->waitFor("loadError", size_t(n)));
    manager->stop(true);
  }
}

TEST_F(SyncParvelACLManagerTest, AFailedLoadReportsALoadError) {
  manager->start();
  server->addFault({{"method", "PROPFIND"}, {"path", "/webdav/alice/Shared/"}, {"status", 500}});
  manager->getACLUsers("Shared/", true, false);
  Event error;
  ASSERT_TRUE(handler->waitFor("loadError", 1, &error));
  EXPECT_EQ(error.path, "Shared/");
  // No preview either: none was asked for from the cache, and the worker had no list from the
  // server to show.
  EXPECT_EQ(handler->kinds(), (std::vector<std::string>{"loadError"}));
}

TEST_F(SyncParvelACLManagerTest, LoadsThatWaitRunNewestFirst) {
  server->seed({{{"path", "/webdav/alice/Slow/"}},
                {{"path", "/webdav/alice/B/"}},
                {{"path", "/webdav/alice/C/"}}});
  // the first load keeps the worker busy while the next two are asked for
  server->addFault(
      {{"method", "PROPFIND"}, {"path", "/webdav/alice/Slow/"}, {"times", 1}, {"delay", 1}});
  manager->start();
  manager->getACLUsers("Slow/", true, false);
  // B and C are asked for only once the worker is inside the slow load.
  ASSERT_TRUE(ov::test::waitUntil([&] { return server->faults().at(0).value("times", 1) == 0; }));
  manager->getACLUsers("B/", true, false);
  manager->getACLUsers("C/", true, false);
  ASSERT_TRUE(handler->waitFor("change", 3));
  std::vector<std::string> urls;
  for (const Event& e : handler->events()) {
    if (e.kind == "change") urls.push_back(e.list.url);
  }
  const auto b = std::find(urls.begin(), urls.end(), "/webdav/alice/B/");
  const auto c = std::find(urls.begin(), urls.end(), "/webdav/alice/C/");
  ASSERT_NE(b, urls.end());
  ASSERT_NE(c, urls.end());
  // C was asked for last and has to be delivered before B, as in Slow, C, B with positions 1 and
  // 2.
  EXPECT_LT(c - urls.begin(), b - urls.begin());
}

TEST_F(SyncParvelACLManagerTest, AnOlderServerGivesAvatarsOverTheWebsocketOnceAnHour) {
  // version 9 comes before 14.3, compared as numbers
  server->control("POST", "chat", {{"version", "9.4.0"}});
  server->control("POST", "ws/config", {{"greet", false}});
  // Without the HTTP service the avatars below can have come only over the websocket.
  pv::PVAccountServices::setMetadata(nullptr);
  auto service = std::make_shared<pv::PVSyncParvelWSAPI>(ov::fs::OVPath(databaseFile().c_str()),
                                                         server->url(), "alice", "alice-password");
  pv::PVAccountServices::setApi(service);
  service->start();
  // The login has to be complete before the manager starts, so that its avatar requests find a
  // usable connection.
  ASSERT_TRUE(ov::test::waitUntil([&] { return service->isAuthenticated(); }));

  manager->start();
  manager->addACL("Shared/", true, "bob", pv::PVACLUserPermissionsRead);
  Event change;
  ASSERT_TRUE(handler->waitFor("change", 1, &change));
  EXPECT_EQ(rows(change.list), (std::vector<Row>{{"alice", PVACLPermissionFull, ""},
                                                 {"bob", PVACLPermissionRead, bobAvatar}}));
  // Starts with a value that cannot be the answer, so the empty text checked below must have been
  // written by the cache: a hit with an empty picture, not a miss.
  std::string cached = "x";
  EXPECT_TRUE(service->getFromCache("alice", "avatar", cached));
  EXPECT_EQ(cached, "");  // alice has no picture
  EXPECT_TRUE(service->getFromCache("bob", "avatar", cached));
  EXPECT_EQ(cached, bobPicture);

  // a second load takes both from the cache, the empty one too
  manager->getACLUsers("Shared/", true, false);
  ASSERT_TRUE(handler->waitFor("change", 2, &change));
  EXPECT_EQ(rows(change.list), (std::vector<Row>{{"alice", PVACLPermissionFull, ""},
                                                 {"bob", PVACLPermissionRead, bobAvatar}}));
  std::vector<std::string> asked;
  for (const auto& session : server->control("GET", "ws/sessions")) {
    for (const auto& text : session["received"]) asked.push_back(text.get<std::string>());
  }
  // Everything the server received over all sessions: one login and one avatar request per user,
  // in the order of the list. The second load added nothing, and a reconnection would show up as
  // another login.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       pv::WSCommandsQueue::authenticationRequest("alice", "alice-password"),
                       pv::PVSyncParvelWSAPI::avatarRequest("alice"),
                       pv::PVSyncParvelWSAPI::avatarRequest("bob")}));
  // The manager stops before the service that its worker asks for avatars.
  manager->stop(true);
  service->stop(true);
}

}  // namespace
