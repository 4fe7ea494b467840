// The runtime and the engine against the project's test server, with the real server
// module and the engine scenarios' local module over a real folder.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/tests/engine/PVFakeModules.h"
#include "modules/core/tests/modules/parvel/PVEndToEndFixture.h"
#include "runtime/base/OVLogOnce.h"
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

class PVSyncParvelEndToEndTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    ov::fs::OVPlaceholder::instance().setAccess(false);
    EndToEndFixture::SetUp();
    // the composition root: the scenarios' local module and the real server module
    PVRuntimeInstance::setModuleFactory({[this] {
                                           return ov::OVAutoPtr<pv::PVILocalSyncModule>(
                                               new FakeLocalModule(ov::fs::OVPath(root().c_str())));
                                         },
                                         pv::module::createServerModule});
  }
  void TearDown() override {
    EndToEndFixture::TearDown();
    ov::fs::OVPlaceholder::instance().setAccess(true);
  }

  // Builds the runtime, signs in and waits until the engine runs.
  void signInAndRun() {
    startRuntime();
    localProcessor =
        std::make_shared<FakeLocalProcessor>(*runtime->context(), ov::fs::OVPath(root().c_str()));
    runtime->context()->inputQueue().addVisitor("", localProcessor);
    loginAndWaitRunning();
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

  std::shared_ptr<FakeLocalProcessor> localProcessor;
};

// A sign-in step the server does not answer as the account's server must end the
// sign-in with an error: nothing is signed in, no connectivity task runs, and no engine
// starts on a module whose connections were never made.
TEST_F(PVSyncParvelEndToEndTest, ASignInTheServerDoesNotCompleteFailsCleanly) {
  // A port that refuses connections while the test runs: bound, never listening.
  const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // A plain WebDAV answer: the collection, but no user principal.
  const std::string plainDav =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">"
      "<D:response><D:href>/webdav/</D:href><D:propstat><D:prop><D:displayname>webdav"
      "</D:displayname></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
      "</D:response></D:multistatus>\n";
  struct Row {
    const char* name;
    std::string server;
    nlohmann::json fault;  // null: none
  };
  const Row rows[] = {
      {"connection refused", refusedUrl, nullptr},
      {"no user principal",
       server->url(),
       {{"method", "PROPFIND"},
        {"path", "/webdav/"},
        {"status", 207},
        {"content_type", "application/xml; charset=utf-8"},
        {"body", plainDav}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server->clearFaults();
    if (!row.fault.is_null()) server->addFault(row.fault);
    {
      pv::PVSettings settings(ov::fs::OVPath(settingsData.nativeOf("settings.ini").c_str()));
      settings.setServer(row.server);
      settings.setPlainHttpConfirmed(true);
      ASSERT_TRUE(settings.serialize());
    }
    runtime =
        new PVRuntimeInstance(ov::fs::OVPath(settingsData.nativeOf("settings.ini").c_str()),
                              ov::OVAutoPtr<pv::PVIContextNotificationListener>(coreListener));
    coreListener->retain();
    runtime->setConnectivityProbe([](const std::string&) { return true; });
    runtime->setConnectivityInterval(5ms);
    runtime->setStartDelayStep(1ms);
    EXPECT_THROW(runtime->login(), pv::PVRuntimeException);
    EXPECT_FALSE(runtime->isLoggedIn());
    EXPECT_EQ(runtime->getState(), State::PVRuntimeStateStopped);
    EXPECT_EQ(runtime->taskManager()->size(), 0u);
    // A start asked for anyway finds nothing signed in and runs nothing.
    runtime->start();
    EXPECT_NE(runtime->getState(), State::PVRuntimeStateRunning);
    runtime->stop();
    runtime = nullptr;
  }
  ::close(refusing);
}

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
                    {{"path", "/webdav/alice/Other/Deep/o.txt"}, {"content", "other"}},
                    {{"path", "/webdav/alice/Far/Deep/f.txt"}, {"content", "far"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        return synced("Docs\\a.txt") && synced("Other\\Deep\\o.txt") && synced("Far\\Deep\\f.txt");
      },
      60s));
  // the notification channel is open before the change is made
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return !server->control("GET", "ws/sessions").empty(); }, 30s));

  // the engine is past its first full passes once a local change went up
  sync.writeFile("Sync/Docs/first.txt", "first");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\first.txt"); }, 60s)) << report();

  // A new file, and another client's edit of a file in step: each is announced with its
  // own action (each in a folder of its own, which nothing else has marked since).
  struct Case {
    const char* file;
    const char* before;  // what the sync folder holds until the push
    const char* content;
    const char* action;
  };
  const Case cases[] = {{"Other/Deep/quiet.txt", "<none>", "unannounced", "add"},
                        {"Far/Deep/f.txt", "far", "edited elsewhere", "update"}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // made on the server without a push: a full cycle goes by (a local upload in another
    // folder goes up and comes back as synced; the engine refreshes that folder and its
    // siblings) and the change deeper down has not come
    seed(json::array({{{"path", std::string("/webdav/alice/") + c.file}, {"content", c.content}}}));
    const std::string local = "local" + std::to_string(++round) + ".txt";
    sync.writeFile("Sync/Docs/" + local, "mine");
    markLocal("Docs\\");
    ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\" + local); }, 60s)) << report();
    EXPECT_EQ(localContent(c.file), c.before);

    // the push makes it come
    const json pushed =
        server->control("POST", "sync/push",
                        {{"path", std::string("/webdav/alice/") + c.file}, {"action", c.action}});
    EXPECT_GE(pushed["sent"].get<int>(), 1);
    ASSERT_TRUE(ov::test::waitUntil([&] { return localContent(c.file) == c.content; }, 60s))
        << report();
  }
}

// A file renamed on the server to an address longer than neon's multi-status parser
// reads must not read as deleted there: the listing is read whole, and the local file
// follows the rename with its bytes.
TEST_F(PVSyncParvelEndToEndTest, AnEntryRenamedPastNeonsReadableAddressLengthIsRenamedHere) {
  ov::OVLogOnce::reset();
  std::string deep = "Docs/";
  while (deep.size() < 1800) deep += std::string(199, 'd') + "/";
  const std::string folder = "/webdav/alice/" + deep;
  const std::string shortName = std::string(2030 - folder.size(), 's');
  const std::string longName = std::string(2060 - folder.size(), 'l');
  seed(json::array({{{"path", folder + shortName}, {"content", "precious"}},
                    {{"path", folder + "keep.txt"}, {"content", "keep"}},
                    {{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}}}));
  std::string deepDisplay = deep;
  for (char& c : deepDisplay) c = c == '/' ? '\\' : c;
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return synced(deepDisplay + shortName) && synced(deepDisplay + "keep.txt"); }, 180s))
      << report();
  ASSERT_EQ(localContent(deep + shortName), "precious");
  // the engine is past its first full passes once a local change went up
  sync.writeFile("Sync/Docs/first.txt", "first");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\first.txt"); }, 180s)) << report();

  ASSERT_TRUE(alice.mv(folder + shortName, folder + longName, false));
  runtime->context()->files().updateMemdb(pv::PVSafePath::relative(deepDisplay), "");
  // a later change goes up: the pass that replayed the mark above is over by then
  sync.writeFile("Sync/Docs/later.txt", "later");
  markLocal("Docs\\");
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\later.txt"); }, 180s)) << report();

  ASSERT_TRUE(
      ov::test::waitUntil([&] { return localContent(deep + longName) == "precious"; }, 180s))
      << report();
  EXPECT_EQ(localContent(deep + shortName), "<none>") << report();
  EXPECT_EQ(localContent(deep + "keep.txt"), "keep");
  EXPECT_EQ(serverContent(folder + longName), "precious");
  for (const std::string& event : coreListener->events()) {
    EXPECT_EQ(event.find("too long to be read"), std::string::npos) << report();
  }
}

// A sync folder at the top of a file system holds the system's "lost+found": it stays
// out of the sync, while a folder of that name deeper down is the user's and goes up.
TEST_F(PVSyncParvelEndToEndTest, LostAndFoundAtTheTopOfAFileSystemStaysLocal) {
  const std::string root = sync.nativeOf("Sync");
  if (::mount("parvel-sync", root.c_str(), "tmpfs", 0, "size=256m") != 0) {
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{root};
  sync.writeFile("Sync/lost+found/#1234", "fragment of a broken file");
  sync.writeFile("Sync/Docs/lost+found/mine.txt", "mine");
  sync.writeFile("Sync/Docs/a.txt", "alpha");
  seed(json::array({{{"path", "/webdav/alice/Docs/"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return synced("Docs\\a.txt") && synced("Docs\\lost+found\\mine.txt"); }, 60s))
      << report();
  // New folders go up under ids of their own: what went up is read from the requests.
  size_t folders = 0;
  for (const auto& entry : server->requestLog()) {
    const std::string path = entry["path"];
    if (entry["method"] == "MKCOL") {
      ++folders;
      EXPECT_EQ(path.rfind("/webdav/alice/Docs/", 0), 0u) << path;
    }
    EXPECT_EQ(path.find("#1234"), std::string::npos) << entry["method"] << " " << path;
  }
  EXPECT_EQ(folders, 1u) << "Docs\\lost+found, the user's folder, went up";
  EXPECT_TRUE(row("lost+found\\").path.empty()) << report();
  EXPECT_EQ(localContent("lost+found/#1234"), "fragment of a broken file");
  runtime->stop();
  runtime = nullptr;
}

}  // namespace
}  // namespace pvtest
