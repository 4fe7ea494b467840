// The runtime, the engine and both real modules against the project's test server, on
// a sync folder registered as a sync root and mounted, as the program runs them. What
// other programs see is read through the mount by other processes (cat, stat).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/modules/local/PVFinderSidebarHelper.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/tests/engine/PVFakeModules.h"
#include "modules/core/tests/modules/parvel/PVEndToEndFixture.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/desktops/OVFileManagerPlaces.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/utils/OVString.h"

using nlohmann::json;
using pv::PVRuntimeInstance;
using State = pv::PVRuntimeInstance::PVRuntimeState;
using namespace std::chrono_literals;

namespace pvtest {
namespace {

// What another process reads from `path`: its output and exit status.
struct Read {
  std::string bytes;
  int status = -1;
};
Read catFile(const std::string& path) {
  Read result;
  FILE* pipe = ::popen(("cat '" + path + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 65536> buffer;
  size_t count;
  while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.bytes.append(buffer.data(), count);
  }
  result.status = ::pclose(pipe);
  return result;
}

// Bytes allocated on the disk for `path`, -1 when it cannot be read. A placeholder's
// records take a block or so of their own; its content takes none.
long long allocatedBytes(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_blocks) * 512 : -1;
}
constexpr long long kRecordBytes = 8192;

class PVSyncLocalEndToEndTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    EndToEndFixture::SetUp();
    PVRuntimeInstance::setModuleFactory({pv::createLocalModule, pv::module::createServerModule});
    // The user's trash, where files deleted through the mount go, is the test's own.
    if (const char* data = std::getenv("XDG_DATA_HOME")) previousData = data;
    hadData = std::getenv("XDG_DATA_HOME") != nullptr;
    sync.makeDir("data");
    ::setenv("XDG_DATA_HOME", sync.nativeOf("data").c_str(), 1);
  }
  void TearDown() override {
    stopRuntime();
    if (registered) {
      ov::fs::OVPlaceholder::instance().disconnect();
      ov::fs::OVPlaceholder::instance().rootUnregistration(root());
    }
    if (hadData) {
      ::setenv("XDG_DATA_HOME", previousData.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    EndToEndFixture::TearDown();
  }

  std::string onDisk(const std::string& relative) const {
    return sync.nativeOf("Sync/" + relative);
  }

  // Builds the runtime, registers and mounts the sync root with the local module's
  // table, signs in and waits until the engine runs; `cycle` (when set) is the engine's
  // period between passes.
  void signInAndRun(std::chrono::milliseconds cycle = std::chrono::milliseconds(0)) {
    startRuntime();
    runtime->setCyclePeriod(cycle);
    ASSERT_TRUE(ov::fs::OVPlaceholder::instance().rootRegistration(
        root(), "alice", runtime->localModule()->getCallbackRegistration()));
    registered = true;
    loginAndWaitRunning();
  }
  // GETs answered (a challenge for credentials is no transfer).
  int gets(const std::string& path) {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == "GET" && entry["path"] == path && entry["status"] != 401) ++count;
    }
    return count;
  }
  int allGets() {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == "GET" && entry["status"] != 401 &&
          entry["path"].get<std::string>().rfind("/webdav/", 0) == 0) {
        ++count;
      }
    }
    return count;
  }
  bool registered = false;
  std::string previousData;
  bool hadData = false;
};

TEST_F(PVSyncLocalEndToEndTest, InitialSyncGivesPlaceholdersAndOpeningOneHydratesIt) {
  const std::string big = randomBytes(3 * 1048576 + 17, 5);
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"},
                     {"content", "alpha"},
                     {"mtime", 1500000000},
                     {"publicurl", "https://share.example/a"}},
                    {{"path", "/webdav/alice/Docs/big.bin"},
                     {"content_b64", ov::OVString::base64encode(big)},
                     {"mtime", 1600000000},
                     {"publicurl", "https://share.example/big"}},
                    {{"path", "/webdav/alice/Docs/nolink.txt"}, {"content", "no link"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        return synced("Docs\\a.txt") && synced("Docs\\big.bin") && synced("Docs\\nolink.txt");
      },
      60s))
      << report();

  // placeholders of the server's sizes and times, and not one GET to make them
  struct stat info {};
  ASSERT_EQ(::stat(onDisk("Docs/big.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(big.size()));
  EXPECT_EQ(info.st_mtime, 1600000000);
  ASSERT_EQ(::stat(onDisk("Docs/a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 5);
  EXPECT_EQ(info.st_mtime, 1500000000);
  EXPECT_EQ(allGets(), 0) << server->requestLog().dump();
  EXPECT_LE(allocatedBytes(onDisk("Docs/big.bin")), kRecordBytes);

  // another process opens them: the server bytes, the hash recorded; a file larger than
  // the first block comes in two GETs (the first block, then the rest once read past it)
  Read read = catFile(onDisk("Docs/big.bin"));
  EXPECT_EQ(read.status, 0);
  EXPECT_TRUE(read.bytes == big) << read.bytes.size();
  EXPECT_EQ(gets("/webdav/alice/Docs/big.bin"), 2);
  EXPECT_EQ(row("Docs\\big.bin").hash.value, sha256Hex(big));
  EXPECT_EQ(row("Docs\\big.bin").hash.counter, 0);
  EXPECT_EQ(row("Docs\\big.bin").isPlaceholder, 1);
  EXPECT_EQ(row("Docs\\big.bin").shareLink, "https://share.example/big");
  ASSERT_EQ(::stat(onDisk("Docs/big.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1600000000);

  read = catFile(onDisk("Docs/a.txt"));
  EXPECT_EQ(read.bytes, "alpha");
  read = catFile(onDisk("Docs/a.txt"));  // present now: no second GET
  EXPECT_EQ(read.bytes, "alpha");
  EXPECT_EQ(gets("/webdav/alice/Docs/a.txt"), 1);
  EXPECT_EQ(row("Docs\\a.txt").hash.value, sha256Hex("alpha"));

  // delivered without a public link: the content and its hash, so that the fetched
  // bytes never read as a local change; no link recorded
  EXPECT_EQ(catFile(onDisk("Docs/nolink.txt")).bytes, "no link");
  EXPECT_EQ(row("Docs\\nolink.txt").hash.value, sha256Hex("no link"));
  EXPECT_EQ(row("Docs\\nolink.txt").shareLink, "");
}

TEST_F(PVSyncLocalEndToEndTest, ADropMidBodyFailsTheOpenerAndRecordsNothing) {
  const std::string content = randomBytes(4 * 1048576, 9);
  seed(json::array({{{"path", "/webdav/alice/Docs/cut.bin"},
                     {"content_b64", ov::OVString::base64encode(content)},
                     {"publicurl", "https://share.example/cut"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\cut.bin"); }, 60s)) << report();
  const pv::PVFile before = row("Docs\\cut.bin");

  server->addFault(
      {{"method", "GET"}, {"path", "/webdav/alice/Docs/cut.bin"}, {"close", "mid"}, {"times", 1}});
  Read read = catFile(onDisk("Docs/cut.bin"));
  EXPECT_NE(read.status, 0);  // EIO
  EXPECT_LT(read.bytes.size(), content.size());
  EXPECT_EQ(row("Docs\\cut.bin").hash.value, before.hash.value);
  EXPECT_EQ(row("Docs\\cut.bin").isPlaceholder, before.isPlaceholder);
  EXPECT_LE(allocatedBytes(onDisk("Docs/cut.bin")), kRecordBytes);

  read = catFile(onDisk("Docs/cut.bin"));
  EXPECT_EQ(read.status, 0);
  EXPECT_TRUE(read.bytes == content);
  EXPECT_EQ(row("Docs\\cut.bin").hash.value, sha256Hex(content));
}

TEST_F(PVSyncLocalEndToEndTest, LocalChangesSeenByTheWatcherReachTheServer) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}},
                    {{"path", "/webdav/alice/Docs/old.txt"}, {"content", "old name"}},
                    {{"path", "/webdav/alice/Docs/gone.txt"}, {"content", "bye"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return synced("Docs\\a.txt") && synced("Docs\\old.txt") && synced("Docs\\gone.txt"); },
      60s))
      << report();

  // written through the mount, as other programs write; nothing is marked by hand
  sync.writeFile("Sync/Docs/new.txt", "brand new");
  sync.writeFile("Sync/Docs/empty.txt", "");  // goes up once it stayed empty for a pass
  sync.writeFile("Sync/Docs/a.txt", "alpha, edited");
  std::filesystem::rename(onDisk("Docs/old.txt"), onDisk("Docs/renamed.txt"));
  std::filesystem::remove(onDisk("Docs/gone.txt"));
  ASSERT_TRUE(ov::test::waitUntil(
      [&] {
        return serverContent("/webdav/alice/Docs/new.txt") == "brand new" &&
               serverContent("/webdav/alice/Docs/empty.txt").empty() &&
               serverContent("/webdav/alice/Docs/a.txt") == "alpha, edited" &&
               serverContent("/webdav/alice/Docs/renamed.txt") == "old name" &&
               serverContent("/webdav/alice/Docs/old.txt") == "<none>" &&
               serverContent("/webdav/alice/Docs/gone.txt") == "<none>";
      },
      90s))
      << report();
  // The file deleted through the mount is in the user's trash, as deleted from its place.
  EXPECT_EQ(ov::test::readAll(sync.nativeOf("data/Trash/files/gone.txt")), "bye");
  EXPECT_NE(ov::test::readAll(sync.nativeOf("data/Trash/info/gone.txt.trashinfo"))
                .find("Path=" + onDisk("Docs/gone.txt")),
            std::string::npos);
}

TEST_F(PVSyncLocalEndToEndTest, APushedServerChangeArrivesAndAServerDeleteRemovesTheFile) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}},
                    {{"path", "/webdav/alice/Docs/doomed.txt"}, {"content", "doomed"}}}));
  signInAndRun();
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return synced("Docs\\a.txt") && synced("Docs\\doomed.txt"); }, 60s))
      << report();
  ASSERT_TRUE(
      ov::test::waitUntil([&] { return !server->control("GET", "ws/sessions").empty(); }, 30s));

  seed(json::array({{{"path", "/webdav/alice/Docs/pushed.txt"}, {"content", "pushed"}}}));
  server->control("POST", "sync/push",
                  {{"path", "/webdav/alice/Docs/pushed.txt"}, {"action", "add"}});
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\pushed.txt"); }, 60s)) << report();
  EXPECT_EQ(catFile(onDisk("Docs/pushed.txt")).bytes, "pushed");

  ASSERT_TRUE(alice.rm("/webdav/alice/Docs/doomed.txt"));  // another client; the server pushes
  // The file goes first and its row right after, in the same command.
  ASSERT_TRUE(ov::test::waitUntil(
      [&] { return !sync.exists("Sync/Docs/doomed.txt") && row("Docs\\doomed.txt").path.empty(); },
      60s))
      << report();
}

TEST_F(PVSyncLocalEndToEndTest, AFileInASharedFolderHydratesFromItsOwnersURL) {
  seed(json::array({{{"path", "/webdav/bob/shared/s.txt"},
                     {"content", "from bob"},
                     {"publicurl", "https://share.example/s"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("bob\\shared\\s.txt"); }, 60s)) << report();
  EXPECT_EQ(catFile(onDisk("bob/shared/s.txt")).bytes, "from bob");
  EXPECT_EQ(gets("/webdav/bob/shared/s.txt"), 1);
  EXPECT_EQ(row("bob\\shared\\s.txt").hash.value, sha256Hex("from bob"));
}

TEST_F(PVSyncLocalEndToEndTest, MakingAFileOnlineOnlyFreesItsSpaceAndTheNextOpenHydratesAgain) {
  const std::string content = randomBytes(2 * 1048576, 3);
  seed(json::array({{{"path", "/webdav/alice/Docs/big.bin"},
                     {"content_b64", ov::OVString::base64encode(content)}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\big.bin"); }, 60s)) << report();
  ASSERT_TRUE(catFile(onDisk("Docs/big.bin")).bytes == content);
  EXPECT_GE(allocatedBytes(onDisk("Docs/big.bin")), static_cast<long long>(content.size()));

  ASSERT_TRUE(ov::fs::OVPlaceholder::instance().updatePlaceholderFile(root() + "Docs\\big.bin"));
  // (the mount may show the attributes it read last for a moment)
  EXPECT_TRUE(ov::test::waitUntil(
      [&] { return allocatedBytes(onDisk("Docs/big.bin")) <= kRecordBytes; }, 30s));
  EXPECT_TRUE(catFile(onDisk("Docs/big.bin")).bytes == content);
  // two whole reads, each the first block and then the rest
  EXPECT_EQ(gets("/webdav/alice/Docs/big.bin"), 4);
}

TEST_F(PVSyncLocalEndToEndTest, AnEditOnBothSidesKeepsBothVersions) {
  seed(json::array({{{"path", "/webdav/alice/Docs/both.txt"}, {"content", "original"}}}));
  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\both.txt"); }, 60s)) << report();
  ASSERT_EQ(catFile(onDisk("Docs/both.txt")).bytes, "original");

  runtime->pause(true, false);
  sync.writeFile("Sync/Docs/both.txt", "local edit");
  seed(json::array({{{"path", "/webdav/alice/Docs/both.txt"}, {"content", "server edit"}}}));
  runtime->start();

  // the server's version takes the name, the local one is kept beside it as a copy
  auto local = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(onDisk("Docs"))) {
      found[entry.path().filename().string()] = catFile(entry.path().string()).bytes;
    }
    return found;
  };
  EXPECT_TRUE(ov::test::waitUntil(
      [&] {
        const std::map<std::string, std::string> found = local();
        if (found.size() != 2 || found.count("both.txt") == 0) return false;
        const std::string copy = found.begin()->first == "both.txt"
                                     ? std::next(found.begin())->first
                                     : found.begin()->first;
        return found.at("both.txt") == "server edit" && found.at(copy) == "local edit" &&
               copy.find("Local Copy") != std::string::npos;
      },
      90s))
      << report();
}

// The file managers' side pane names the sync folder while an account is signed in: the
// program adds the entry once sign-in has succeeded and removes it as the account logs
// out. The entry is the folder other programs see (the mount holding the placeholders),
// and the user's own bookmarks and places stay byte for byte as they were.
TEST_F(PVSyncLocalEndToEndTest, TheSidePaneEntryIsAddedAtSignInAndRemovedAtLogout) {
  using Places = ov::platform::desktops::OVFileManagerPlaces;
  ov::test::TempDir xdg;
  struct XdgFolders {
    explicit XdgFolders(const ov::test::TempDir& dirs) {
      ::setenv("XDG_CONFIG_HOME", dirs.nativeOf("config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", dirs.nativeOf("data").c_str(), 1);
    }
    ~XdgFolders() {
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
    }
  } folders(xdg);
  const std::string userBookmarks = "file:///home/me/Music\nfile:///srv/share Share\n";
  const std::string userPlaces =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
      "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">\n"
      " <bookmark href=\"file:///home/me\">\n  <title>Home</title>\n </bookmark>\n</xbel>\n";
  xdg.writeFile("config/gtk-3.0/bookmarks", userBookmarks);
  xdg.writeFile("data/user-places.xbel", userPlaces);
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "alpha"}}}));

  signInAndRun();
  ASSERT_TRUE(ov::test::waitUntil([&] { return synced("Docs\\a.txt"); }, 60s)) << report();
  const std::string syncPath = runtime->getSettings().syncPath();
  ASSERT_TRUE(pv::PVFinderSidebarHelper::addFolderToSidebar(syncPath));

  const std::string uri = Places::fileUri(sync.nativeOf("Sync"));
  const std::string gtk = xdg.readFile("config/gtk-3.0/bookmarks");
  EXPECT_EQ(gtk, userBookmarks + uri + " Parvel\n");
  const std::string kde = xdg.readFile("data/user-places.xbel");
  EXPECT_NE(kde.find("<bookmark href=\"" + uri + "\">"), std::string::npos) << kde;
  EXPECT_NE(kde.find("<title>Parvel</title>"), std::string::npos) << kde;
  EXPECT_NE(kde.find("<bookmark href=\"file:///home/me\">"), std::string::npos) << kde;
  // what a file manager opens from the entry is the mounted folder with the server's file
  EXPECT_EQ(catFile(sync.nativeOf("Sync/Docs/a.txt")).bytes, "alpha");

  pv::PVFinderSidebarHelper::removeFolderFromSidebar(syncPath);
  runtime->logout();
  EXPECT_EQ(xdg.readFile("config/gtk-3.0/bookmarks"), userBookmarks);
  EXPECT_EQ(xdg.readFile("data/user-places.xbel"), userPlaces);
}

// A file lying at the top of the account has no place in the sync folder, whose root
// holds folders only: a fresh profile's first sync never brings it down, and the passes
// over the root (the local side lists no file there) never take it for a file deleted
// here and delete it on the server. Folders come when they are file collections, and
// stay out when they are plain collections.
class PVSyncLocalTopFileTest : public PVSyncLocalEndToEndTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(PVSyncLocalTopFileTest, AFileAtTheAccountsTopStaysOnTheServer) {
  const bool fileCollections = GetParam();
  server->control("POST", "sync/config", {{"filecollections", fileCollections}});
  seed(json::array({{{"path", "/webdav/alice/top.txt"}, {"content", "top"}},
                    {{"path", "/webdav/alice/A/inner.txt"}, {"content", "inner"}}}));
  signInAndRun(100ms);
  if (fileCollections) {
    ASSERT_TRUE(ov::test::waitUntil([&] { return synced("A\\inner.txt"); }, 60s)) << report();
  }
  // passes over the root after the first sync, each listing the account's top on the
  // server and leaving the queues drained
  pv::PVContextInstance& context = *runtime->context();
  auto topListings = [&] {
    int count = 0;
    for (const auto& entry : server->requestLog()) {
      if (entry["method"] == "PROPFIND" && entry["path"] == "/webdav/alice/" &&
          entry["status"] == 207) {
        ++count;
      }
    }
    return count;
  };
  for (int pass = 0; pass < 3; ++pass) {
    const int before = topListings();
    context.files().updateMemdb(pv::PVSafePath::relative(""), "");
    ASSERT_TRUE(ov::test::waitUntil(
        [&] {
          return topListings() > before && context.inputQueue().size() == 0 &&
                 context.outputQueue().size() == 0;
        },
        60s))
        << report();
  }
  EXPECT_EQ(serverContent("/webdav/alice/top.txt"), "top") << report();
  EXPECT_EQ(serverContent("/webdav/alice/A/inner.txt"), "inner");
  EXPECT_TRUE(row("top.txt").path.empty()) << report();
  EXPECT_FALSE(std::filesystem::exists(onDisk("top.txt")));
  EXPECT_EQ(std::filesystem::exists(onDisk("A")), fileCollections);
  if (fileCollections) {
    EXPECT_EQ(catFile(onDisk("A/inner.txt")).bytes, "inner");
  }
}

INSTANTIATE_TEST_SUITE_P(Collections, PVSyncLocalTopFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FileCollections" : "PlainCollections";
                         });

}  // namespace
}  // namespace pvtest
