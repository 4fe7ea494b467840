#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "modules/core/src/modules/parvel/PVACLList.h"
#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "modules/core/src/modules/parvel/PVCommandsProcessor.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/src/modules/parvel/PVSyncParvelDownloadStream.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVWait.h"
#include "webdav/PVException.h"

using nlohmann::json;
using pv::PVFile;
using pv::module::PVSyncParvel;

namespace pvtest {
namespace {

class PVSyncParvelTest : public ParvelServerFixture {
 protected:
  void SetUp() override {
    ov::platform::OVDataProtection::setKeyFile(keys.nativeOf("user.key"));
    ParvelServerFixture::SetUp();
    module = ov::OVAutoPtr<PVSyncParvel>(new PVSyncParvel());
    module->setContext(context);
  }
  void TearDown() override {
    if (module) module->stop(true);
    module = ov::OVAutoPtr<PVSyncParvel>();
    ov::platform::OVDataProtection::setKeyFile("");
  }
  PVSyncParvel::Settings section(const std::string& password = "alice-password") {
    return {{"server", server->url()},
            {"userName", "alice"},
            {"userPass", ov::crypto::encryptString(password, ov::crypto::entropyPhrase())},
            {"uuid", "0123456789abcdef"},
            {"syncMode", 1},
            // the test server speaks plain http on 127.0.0.1, as the user confirmed
            {"plainHttpConfirmed", server->url()}};
  }

  ov::test::TempDir keys;
  ov::test::TempDir syncFolder;
  ov::OVAutoPtr<PVSyncParvel> module;
};

TEST_F(PVSyncParvelTest, SignsInWithTheRootFromTheCalendarHomeSet) {
  // the principal names the file root; the module takes it from there
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "abc"}}}));
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  EXPECT_EQ(module->getRootDirectory().toString(ov::fs::OVPath::Unix), "/webdav/alice/");
  EXPECT_TRUE(module->getDefaultDirectory().isEmpty());  // no default roots before start
  ASSERT_TRUE(module->start());
  EXPECT_EQ(module->commands()->defaultRoots, (std::unordered_set<std::string>{"/webdav/alice/"}));
  EXPECT_EQ(module->name(), "Parvel");
  EXPECT_EQ(module->getCommandsProcessor(), module->commands());

  // the processor runs the output queue's commands
  EXPECT_TRUE(context->outputQueue().removeVisitor("", module->commands().get()));

  // the user agents name the connection
  bool listing = false;
  for (const auto& entry : server->requestLog()) {
    const std::string agent = pv::test::PVTestServer::header(entry, "user-agent");
    if (agent.find("ParvelFoldwise-0123456789abcdef-listing") == 0) listing = true;
  }
  EXPECT_TRUE(listing);
}

// The password travels in clear to an http address: the module signs in there only
// when the user confirmed that very address, and sends nothing otherwise.
TEST_F(PVSyncParvelTest, APlainHttpAddressIsUsedOnlyOnceTheUserConfirmedIt) {
  struct Row {
    const char* name;
    const char* confirmed;  // nullptr: no confirmation
    bool signsIn;
  };
  const std::string url = server->url();
  const std::string other = "http://127.0.0.1:1";
  const Row rows[] = {
      {"not confirmed", nullptr, false},
      {"another address confirmed", other.c_str(), false},
      {"empty confirmation", "", false},
      {"this address confirmed", url.c_str(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    module = ov::OVAutoPtr<PVSyncParvel>(new PVSyncParvel());
    module->setContext(context);
    PVSyncParvel::Settings settings = section();
    settings.erase("plainHttpConfirmed");
    if (row.confirmed) settings["plainHttpConfirmed"] = std::string(row.confirmed);
    server->clearLog();
    if (row.signsIn) {
      EXPECT_TRUE(module->init(settings, syncFolder.native()));
      EXPECT_FALSE(server->requestLog().empty());
    } else {
      EXPECT_THROW(module->init(settings, syncFolder.native()), ov::OVInvalidArgumentException);
      EXPECT_TRUE(server->requestLog().empty()) << "nothing goes to an unconfirmed address";
    }
    module->stop(true);
  }
}

TEST_F(PVSyncParvelTest, AWrongPasswordMakesStartFalse) {
  // refused at sign-in: the root cannot be looked up
  EXPECT_THROW(module->init(section("wrong"), syncFolder.native()), PVAuthenticationException);
  // the password changed on the server after sign-in: start reports it
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  server->control("POST", "account", {{"user", "alice"}, {"password", "changed"}});
  EXPECT_FALSE(module->start());
}

TEST_F(PVSyncParvelTest, ListingOfTheTopLevelAddsTheSharedFolders) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "abc"}},
                    {{"path", "/webdav/alice/top.txt"}, {"content", "t"}},
                    {{"path", "/webdav/bob/shared/s.txt"}, {"content", "bob's"}}}));
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  auto top = module->getDirectoryList(ov::fs::OVPath(), false, true, pv::PVIDirectoryList::ListAll);
  std::vector<std::string> dirs;
  for (const auto& entry : top->directories()) dirs.push_back(entry.first);
  EXPECT_EQ(dirs, (std::vector<std::string>{"Docs\\", "bob\\"}));
  EXPECT_TRUE(top->directories().at("bob\\").isAccountRoot);
  // the sync folder's root holds folders only: a file at the account's top is left out
  EXPECT_TRUE(top->files().empty());

  auto shared = module->getDirectoryList(PVFile::relativePath("bob\\shared\\"), false, true,
                                         pv::PVIDirectoryList::ListAll);
  ASSERT_EQ(shared->files().count("bob\\shared\\s.txt"), 1u);

  // a download of a shared file comes from bob's folder
  ov::OVAutoPtr<ov::OVIInputStreamBase> stream(
      module->getInputStream(PVFile::relativePath("bob\\shared\\s.txt"), 5, std::string()));
  stream->reset(ov::OVCancellationToken::None);
  unsigned char buffer[16];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), stream->read(buffer, sizeof buffer)),
            "bob's");
}

// A share stays out only where one of the account's own folders takes its local name,
// and the user is told so, once by each module (a sign-in after a log-out in the same
// process tells again). Two shares of one owner take that owner's folder together: no
// clash, no notice.
TEST_F(PVSyncParvelTest, ASharedFolderIsKeptOutOnlyUnderAnOwnFoldersName) {
  const std::string clash =
      "notify 2 The folder \"bob\" shared with you has the name of one of your own folders. "
      "Only your own folder is synchronized here; rename it on the server to synchronize the "
      "shared one too.";
  struct Case {
    const char* name;
    json seeded;
    std::vector<std::string> top;  // the top level's folders
    bool bobIsTheShare;            // "bob\\" is the owner's folder of the shares
    size_t notices;                // the clash told, per module
  };
  const Case cases[] = {
      {"no own folder, two shares of bob",
       json::array(
           {{{"path", "/webdav/alice/"}}, {{"path", "/webdav/bob/first/f.txt"}, {"content", "f"}}}),
       {"bob\\"},
       true,
       0},
      {"an own folder of another name",
       json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "a"}},
                    {{"path", "/webdav/bob/first/f.txt"}, {"content", "f"}}}),
       {"Docs\\", "bob\\"},
       true,
       0},
      {"an own folder named bob",
       json::array({{{"path", "/webdav/alice/bob/mine.txt"}, {"content", "m"}}}),
       {"bob\\"},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->control("POST", "sync/config", {{"filecollections", true}});
    seed(c.seeded);
    // Twice, as after a log-out and a new sign-in in the same process.
    for (int signIn = 0; signIn < 2; ++signIn) {
      listener->clear();
      module = ov::OVAutoPtr<PVSyncParvel>(new PVSyncParvel());
      module->setContext(context);
      ASSERT_TRUE(module->init(section(), syncFolder.native()));
      for (int pass = 0; pass < 2; ++pass) {
        auto top =
            module->getDirectoryList(ov::fs::OVPath(), false, true, pv::PVIDirectoryList::ListAll);
        std::vector<std::string> dirs;
        for (const auto& entry : top->directories()) dirs.push_back(entry.first);
        EXPECT_EQ(dirs, c.top);
        EXPECT_EQ(top->directories().at("bob\\").isAccountRoot, c.bobIsTheShare);
      }
      const std::vector<std::string> events = listener->events();
      EXPECT_EQ(static_cast<size_t>(std::count(events.begin(), events.end(), clash)), c.notices);
      for (const std::string& event : events) {
        EXPECT_EQ(event.rfind("notify", 0) == 0 ? event : clash, clash) << "no other notice";
      }
      module->stop(true);
    }
  }
}

// The shared folders are listed again before every folder below the top, over a kept
// session: a folder shared or unshared on the server shows at the next folder listed,
// and each folder's listing is the same as over a new connection.
TEST_F(PVSyncParvelTest, EachFolderListingSeesTheSharedFoldersAsTheServerHasThem) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "abc"}},
                    {{"path", "/webdav/bob/first/s.txt"}, {"content", "bob's"}}}));
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  auto roots = [this] {
    std::vector<std::string> out;
    for (const auto& root : module->commands()->sharedRoots()) {
      out.push_back(pv::module::PVCommandsProcessor::sharedRootServerPath(root).toString(
          ov::fs::OVPath::Unix));
    }
    return out;
  };
  auto files = [this](const std::string& folder) {
    std::vector<std::string> out;
    auto list = module->getDirectoryList(PVFile::relativePath(folder), false, true,
                                         pv::PVIDirectoryList::ListAll);
    for (const auto& entry : list->files()) out.push_back(entry.first);
    return out;
  };
  const std::vector<std::string> docs{"Docs\\a.txt"};
  struct Step {
    std::string change;  // "seed" or "remove"
    std::string path;
    std::vector<std::string> roots;
  };
  // The test server's bob shares "shared" from the start.
  const std::vector<Step> steps{
      {"", "", {"/webdav/bob/first/", "/webdav/bob/shared/"}},
      {"seed",
       "/webdav/bob/second/",
       {"/webdav/bob/first/", "/webdav/bob/second/", "/webdav/bob/shared/"}},
      {"remove", "/webdav/bob/first/", {"/webdav/bob/second/", "/webdav/bob/shared/"}},
      {"remove", "/webdav/bob/shared/", {"/webdav/bob/second/"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change + " " + step.path);
    if (step.change == "seed") seed(json::array({{{"path", step.path}}}));
    if (step.change == "remove") server->control("POST", "remove", {{"path", step.path}});
    // Twice: the second listing runs over the session the first one gave back.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(files("Docs\\"), docs);
      EXPECT_EQ(roots(), step.roots);
    }
  }
  EXPECT_EQ(files("bob\\second\\"), std::vector<std::string>{});
}

TEST_F(PVSyncParvelTest, SyncModesSetTheIgnoreList) {
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  auto blacklist = context->getBlacklist();
  struct Case {
    const char* name;
    pv::PVISyncModule::Settings change;
    bool filtered;
  };
  auto with = [this](ov::OVAny mode) {
    auto s = section();
    if (mode.empty()) {
      s.erase("syncMode");
    } else {
      s["syncMode"] = mode;
    }
    return s;
  };
  const Case cases[] = {{"own folders only", with(0), true},
                        {"all folders", with(1), false},
                        {"custom selection", with(2), false},
                        {"missing means own", with(ov::OVAny()), true},
                        {"unknown means all", with(3), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module->onSettingsChanged(c.change);
    ASSERT_EQ(static_cast<bool>(blacklist->filter), c.filtered);
    if (c.filtered) {
      EXPECT_TRUE(blacklist->filter(PVFile::relativePath("bob\\"), "~bob"));
      EXPECT_FALSE(blacklist->filter(PVFile::relativePath("Docs\\"), "alice"));
      EXPECT_FALSE(blacklist->filter(PVFile::relativePath("Docs\\"), "__self__"));
      EXPECT_FALSE(blacklist->filter(PVFile::relativePath("a.txt"), "~bob"));
    }
  }
  EXPECT_THROW(module->onSettingsChanged(with("text")), ov::OVBadCastException);

  // the plain rules go with modes 0 and 1; a custom selection keeps them
  blacklist->insert(PVFile::relativePath("skip.txt"));
  blacklist->reload();
  module->onSettingsChanged(with(2));
  EXPECT_EQ(blacklist->patterns().size(), 1u);
  module->onSettingsChanged(with(1));
  EXPECT_TRUE(blacklist->patterns().empty());
}

// In own-folders mode a folder is listed when its own entry names this account as its
// owner. A listing whose own entry is missing, or gives no owner (a 404 propstat for
// it), cannot tell whose the folder is: it lists nothing and is not whole, so that
// nothing stored for the folder reads as deleted; a folder entry given without its owner
// is withheld, neither listed nor gone. Read in one step or in two alike. The top level,
// where the other account's folder is left out for being another's, is whole.
TEST_F(PVSyncParvelTest, OwnFoldersOnlyReadsNothingGoneWhereTheOwnerIsNotGiven) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "a"}},
                    {{"path", "/webdav/alice/Docs/Sub/s.txt"}, {"content", "s"}},
                    {{"path", "/webdav/bob/shared/b.txt"}, {"content", "b"}}}));
  PVSyncParvel::Settings settings = section();
  settings["syncMode"] = 0;
  ASSERT_TRUE(module->init(settings, syncFolder.native()));
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    json shape;  // of the listings of Docs
    bool whole;
    Names entries;
    Names withheld;
  };
  const json owner = json::array({"collectionowner"});
  const Case cases[] = {
      {"whole", json::object(), true, {"Docs\\Sub\\", "Docs\\a.txt"}, {}},
      {"own entry missing", {{"self", "missing"}}, false, {}, {}},
      {"own entry last without its owner",
       {{"self", "last"}, {"self_without", owner}},
       false,
       {},
       {}},
      {"entries without their owner", {{"without", owner}}, true, {"Docs\\a.txt"}, {"Docs\\Sub\\"}},
  };
  auto describe = [](const pv::PVIDirectoryList& list) {
    Names out;
    for (const auto& entry : list.directories()) out.push_back(entry.first);
    for (const auto& entry : list.files()) out.push_back(entry.first);
    return out;
  };
  const ov::fs::OVPath docs = PVFile::relativePath("Docs\\");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json shape = c.shape;
    shape["path"] = "/webdav/alice/Docs/";
    server->control("POST", "listing", shape);
    auto inOne = module->getDirectoryList(docs, false, true, pv::PVIDirectoryList::ListAll);
    auto inTwo = module->completeDirectoryList(module->readDirectory(docs));
    for (const auto* list : {inOne.get(), inTwo.get()}) {
      EXPECT_EQ(list->isWhole(), c.whole);
      EXPECT_EQ(describe(*list), c.entries);
      for (const std::string& path : c.withheld) EXPECT_TRUE(list->isWithheld(path)) << path;
    }
  }
  auto top = module->getDirectoryList(ov::fs::OVPath(), false, true, pv::PVIDirectoryList::ListAll);
  EXPECT_EQ(describe(*top), (Names{"Docs\\"}));
  EXPECT_TRUE(top->isWhole());
}

TEST_F(PVSyncParvelTest, ASecondInitReplacesItsOwnProcessor) {
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  auto first = module->commands();
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  auto second = module->commands();
  EXPECT_NE(first, second);
  // the queue holds the new processor: removing it by identity works, the old one is gone
  EXPECT_FALSE(context->outputQueue().removeVisitor("", first.get()));
  EXPECT_TRUE(context->outputQueue().removeVisitor("", second.get()));
}

TEST_F(PVSyncParvelTest, AnotherModulesProcessorIsLeftInPlace) {
  auto other = std::make_shared<pv::module::PVCommandsProcessor>(&alice, ov::fs::OVPath(), "");
  ASSERT_TRUE(context->outputQueue().addVisitor("", other));
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  EXPECT_TRUE(context->outputQueue().removeVisitor("", other.get()));
}

// Counts the sharing manager's reports. Thread-safe.
class AclReports : public pv::PVIACLNotification {
 public:
  void onAclChange(const pv::PVACLList&) override { add("change"); }
  void onAclPreview(const pv::PVACLList&, bool) override { add("preview"); }
  void onAclChangeError(const std::string&) override { add("changeError"); }
  void onAclLoadError(const std::string&) override { add("loadError"); }
  std::vector<std::string> kinds() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _kinds;
  }

 private:
  void add(const std::string& kind) {
    std::lock_guard<std::mutex> lock(_mutex);
    _kinds.push_back(kind);
  }
  std::mutex _mutex;
  std::vector<std::string> _kinds;
};

TEST_F(PVSyncParvelTest, ASharingJobStillRunningEndsBeforeTheModuleGoes) {
  // The user interface keeps its handle of the sharing manager; the module's acl
  // connection goes with the module, so a load still running after a stop without
  // waiting must have ended by then, and later requests must not reach the connection.
  seed(json::array({{{"path", "/webdav/alice/Docs/"}}}));
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  ASSERT_TRUE(module->start());
  ov::OVSharedPtr<pv::PVIACLManager> manager = module->createAclManager();
  auto* reports = new AclReports();
  manager->setEventHandler(ov::OVSharedPtr<pv::PVIACLNotification>(reports));
  server->addFault(
      {{"method", "PROPFIND"}, {"path", "/webdav/alice/Docs"}, {"prefix", true}, {"delay", 2}});
  ov::test::LogCapture log;
  manager->getACLUsers("Docs", true, false);
  ASSERT_TRUE(ov::test::waitUntil([&] { return log.count("FetchACL") >= 1; }));
  module->stop(false);
  module = ov::OVAutoPtr<PVSyncParvel>();
  const std::vector<std::string> ended = reports->kinds();
  EXPECT_EQ(std::count(ended.begin(), ended.end(), "change") +
                std::count(ended.begin(), ended.end(), "loadError"),
            1)
      << "the load had not ended when the module was gone";

  manager->getACLUsers("Docs", true, true);  // a preview, and nothing sent
  manager->addACL("Docs", true, "bob", pv::PVACLUserPermissionsRead);
  EXPECT_EQ(reports->kinds().size(), ended.size() + 1);
}

TEST_F(PVSyncParvelTest, DirectoriesForSelectiveSync) {
  seed(json::array({{{"path", "/webdav/alice/Work/"}, {"collectionid", "w"}},
                    {{"path", "/webdav/alice/Work/Plans/"}, {"collectionid", "w\\p"}},
                    {{"path", "/webdav/alice/Album/"}, {"collectionid", "a"}},
                    {{"path", "/webdav/bob/shared/"}, {"collectionid", "s"}},
                    {{"path", "/webdav/bob/shared/Inner/"}, {"collectionid", "s\\i"}}}));
  ASSERT_TRUE(module->init(section(), syncFolder.native()));
  context->getBlacklist()->insert(PVFile::relativePath("Album\\"), pv::PathIgnore::Folder);
  context->getBlacklist()->reload();
  std::vector<ov::fs::OVPath> directories;
  std::vector<ov::fs::OVPath> excluded;
  std::unordered_set<std::string> unused;
  ASSERT_TRUE(module->getDirectories(directories, excluded, unused));
  std::vector<std::string> texts;
  for (const auto& directory : directories) texts.push_back(directory.toString());
  // own folders first (their owner's name dropped), sorted; then the shared ones, sorted
  EXPECT_EQ(texts, (std::vector<std::string>{"Album\\", "Work\\", "Work\\Plans\\", "bob\\shared\\",
                                             "bob\\shared\\Inner\\"}));
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_EQ(excluded[0].toString(), "Album\\");
  RawDatabase raw(data.nativeOf("filecache.db"));
  EXPECT_EQ(raw.text("SELECT path FROM folders_map WHERE uid = ?", {std::string("\\w\\p")}),
            "Work\\Plans\\");
  EXPECT_EQ(raw.text("SELECT path FROM folders_map WHERE uid = ?", {std::string("\\bob\\s\\i")}),
            "bob\\shared\\Inner\\");
}

}  // namespace
}  // namespace pvtest
