#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/core/src/modules/parvel/PVSyncParvelDirectoryList.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/tests/modules/parvel/PVParvelTestSupport.h"
#include "runtime/base/OVLogOnce.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "webdav/PVException.h"
#include "webdav/PVWebdavResource.h"
#include "webdav/tests/PVMultiStatusBody.h"

using nlohmann::json;
using pv::PVIDirectoryList;
using pv::PVSyncParvelDirectoryList;

namespace pvtest {

namespace {

class PVSyncParvelDirectoryListTest : public ParvelServerFixture {
 protected:
  ov::OVAutoPtr<PVSyncParvelDirectoryList> list(const std::string& path,
                                                PVIDirectoryList::ListFilter filter,
                                                bool rootFlag = false, bool recursive = false,
                                                std::shared_ptr<pv::PVBlacklist> blacklist = {},
                                                const std::string& root = "/webdav/alice/") {
    return ov::OVAutoPtr<PVSyncParvelDirectoryList>(new PVSyncParvelDirectoryList(
        alice, ov::fs::OVPath(path.c_str()), ov::fs::OVPath(root.c_str()), blacklist, recursive,
        filter, context, rootFlag));
  }
  static std::vector<std::string> keys(const PVIDirectoryList::Records& records) {
    std::vector<std::string> out;
    for (const auto& entry : records) out.push_back(entry.first);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(PVSyncParvelDirectoryListTest, OneLevelWithEachFilter) {
  seed(json::array({{{"path", "/webdav/alice/Docs/"}},
                    {{"path", "/webdav/alice/Docs/a.txt"}, {"content", "abc"}},
                    {{"path", "/webdav/alice/Docs/Sub/"}},
                    {{"path", "/webdav/alice/Docs/Plain/"}, {"types", json::array()}},
                    {{"path", "/webdav/alice/top.txt"}, {"content", "t"}}}));
  struct Case {
    const char* name;
    std::string path;
    PVIDirectoryList::ListFilter filter;
    Names dirs;
    Names files;
  };
  const Case cases[] = {
      {"both", "Docs", PVIDirectoryList::ListAll, {"Docs\\Sub\\"}, {"Docs\\a.txt"}},
      {"collections", "Docs", PVIDirectoryList::ListCollections, {"Docs\\Sub\\"}, {}},
      // without the collection flag, collections go through the file rule
      {"files",
       "Docs",
       PVIDirectoryList::ListFiles,
       {},
       {"Docs\\Plain\\", "Docs\\Sub\\", "Docs\\a.txt"}},
      {"root level", "", PVIDirectoryList::ListAll, {"Docs\\"}, {"top.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = list(c.path, c.filter);
    EXPECT_EQ(keys(result->directories()), c.dirs);
    EXPECT_EQ(keys(result->files()), c.files);
  }
  auto docs = list("Docs", PVIDirectoryList::ListAll);
  const pv::PVFile& file = docs->files().at("Docs\\a.txt");
  EXPECT_EQ(file.size, 3);
  EXPECT_EQ(file.etag.packedHash(),
            node("/webdav/alice/Docs/a.txt")["etag"].get<std::string>().substr(
                1, file.etag.packedHash().size()));
  EXPECT_EQ(docs->getDirectory().toString(), "Docs\\");
  EXPECT_EQ(docs->getPathStyle(), ov::fs::OVPath::Unix);
}

TEST_F(PVSyncParvelDirectoryListTest, NothingToListSendsNoRequest) {
  const size_t before = requestCount();
  auto result = list("", PVIDirectoryList::ListNothing);
  EXPECT_TRUE(result->directories().empty());
  EXPECT_TRUE(result->files().empty());
  EXPECT_EQ(requestCount(), before);
  // It says nothing of what the folder holds.
  EXPECT_FALSE(result->isWhole());
}

TEST_F(PVSyncParvelDirectoryListTest, TopLevelKeepsOnlyFoldersHoldingAFileCollection) {
  seed(json::array(
      {{{"path", "/webdav/alice/Docs/"}},
       {{"path", "/webdav/alice/Outer/"}, {"types", json::array({"account-root-ancestor"})}},
       {{"path", "/webdav/alice/Outer/Inner/"}},
       {{"path", "/webdav/alice/Empty/"}, {"types", json::array({"account-root-ancestor"})}},
       {{"path", "/webdav/alice/Up/"},
        {"types", json::array({"filecollection", "uploadcollection"})}}}));
  auto result = list("", PVIDirectoryList::ListAll, true);
  EXPECT_EQ(keys(result->directories()), (Names{"Docs\\", "Outer\\"}));
  EXPECT_FALSE(result->isWithheld("Empty\\"));
  // A search below a folder that is not answered whole (its own entry missing: an empty
  // multi-status for Empty) may have missed a file collection: the folder is withheld,
  // neither listed nor gone.
  server->control("POST", "listing", {{"path", "/webdav/alice/Empty/"}, {"self", "missing"}});
  result = list("", PVIDirectoryList::ListAll, true);
  EXPECT_EQ(keys(result->directories()), (Names{"Docs\\", "Outer\\"}));
  EXPECT_TRUE(result->isWithheld("Empty\\"));
  EXPECT_FALSE(result->isWithheld("Up\\"));
}

TEST_F(PVSyncParvelDirectoryListTest, UnsafeServerNamesAreLeftOut) {
  seed(json::array({{{"path", "/webdav/alice/ok.txt"}, {"content", "x"}},
                    {{"path", std::string("/webdav/alice/bell\x07.txt")},
                     {"content", "x"},
                     {"displayname", false}},
                    {{"path", "/webdav/alice/tab\there.txt"}, {"content", "x"}},
                    {{"path", "/webdav/alice/back\\slash.txt"}, {"content", "x"}},
                    {{"path", "/webdav/alice/Dir/"}, {"displayname", "../escape"}}}));
  // Names that are no UTF-8 arrive percent-encoded in the href ("%FF", an overlong "/");
  // the seed is sent as JSON text, whose "\udcXX" escapes the server keeps as raw bytes.
  const pv::test::PVHttpReply seeded = pv::test::httpExchange(
      server->port(), "POST", "/_control/seed",
      R"({"nodes": [{"path": "/webdav/alice/byte\udcff.txt", "content": "x", "displayname": false},
                    {"path": "/webdav/alice/slash\udcc0\udcaf.txt", "content": "x",
                     "displayname": false},
                    {"path": "/webdav/alice/cut\udcc3/", "displayname": false}]})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  auto result = list("", PVIDirectoryList::ListAll);
  EXPECT_EQ(keys(result->files()), (Names{"ok.txt"}));
  EXPECT_TRUE(result->directories().empty());

  for (const char* name : {"", ".", "..", "a/b", "a\\b", "nul\x01", "del\x7f", "byte\xff",
                           "cut\xc3", "over\xc0\xaf", "surrogate\xed\xa0\x80"}) {
    EXPECT_FALSE(PVSyncParvelDirectoryList::isSafeName(name)) << name;
  }
  for (const char* name : {"a", "a b.txt", "...", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_TRUE(PVSyncParvelDirectoryList::isSafeName(name)) << name;
  }
}

// A refused name comes back with every listing of its folder, every pass: the folder's
// refused names are written as one line per cause (a count and the first few names),
// once, and the user is told once; a flood of them writes no more.
TEST_F(PVSyncParvelDirectoryListTest, RefusedServerNamesAreLoggedOncePerFolderAndCause) {
  ov::OVLogOnce::reset();
  json nodes = json::array({{{"path", "/webdav/alice/ok.txt"}, {"content", "x"}},
                            {{"path", "/webdav/alice/tab\there.txt"}, {"content", "x"}},
                            {{"path", "/webdav/alice/Dir/"}, {"displayname", "../escape"}}});
  for (int i = 0; i < 300; ++i) {
    nodes.push_back(
        {{"path", "/webdav/alice/del" + std::to_string(i) + "\x7f.txt"}, {"content", "x"}});
  }
  seed(nodes);
  listener->clear();
  ov::test::LogCapture log;
  for (int pass = 0; pass < 3; ++pass) {
    auto result = list("", PVIDirectoryList::ListAll);
    EXPECT_EQ(keys(result->files()), (Names{"ok.txt"}));
  }
  EXPECT_EQ(log.count("cannot be synchronized here"), 1u) << log.contents();
  EXPECT_EQ(log.count("Listing: 302 server names in /webdav/alice/ cannot be synchronized"), 1u)
      << log.contents();
  // the names as the log shows them: control bytes escaped
  EXPECT_EQ(log.count("/webdav/alice/Dir/"), 1u) << log.contents();
  EXPECT_EQ(log.count("/webdav/alice/del0\\x7f.txt"), 1u) << log.contents();
  EXPECT_EQ(log.count("\x7f"), 0u) << log.contents();
  EXPECT_LT(log.contents().size(), 2000u) << log.contents();
  size_t notices = 0;
  for (const std::string& event : listener->events()) {
    if (event.find("notify 2 302 items in the server folder /webdav/alice/") == 0) ++notices;
  }
  EXPECT_EQ(notices, 1u);
}

// Server entries that would take one local name (two display names alike in a folder,
// a file and a folder alike, a name the program keeps for itself at the top): one keeps
// the name by a rule that does not change between passes, the others are left out and
// withheld (never read as deleted), and the user is told once.
TEST_F(PVSyncParvelDirectoryListTest, EntriesSharingALocalNameKeepOne) {
  ov::OVLogOnce::reset();
  seed(json::array(
      {{{"path", "/webdav/alice/Docs/"}},
       {{"path", "/webdav/alice/Docs/x2"}, {"content", "second"}, {"displayname", "same.txt"}},
       {{"path", "/webdav/alice/Docs/x1"}, {"content", "first"}, {"displayname", "same.txt"}},
       {{"path", "/webdav/alice/Docs/own.txt"}, {"content", "own"}},
       {{"path", "/webdav/alice/Docs/other"},
        {"content", "renamed onto"},
        {"displayname", "own.txt"}},
       {{"path", "/webdav/alice/Docs/F2/"}, {"displayname", "Folder"}},
       {{"path", "/webdav/alice/Docs/F1/"}, {"displayname", "Folder"}},
       {{"path", "/webdav/alice/Docs/plain.txt"}, {"content", "p"}},
       {{"path", "/webdav/alice/.parvel.cache/"}},
       {{"path", "/webdav/alice/.parvel.cache/f.txt"}, {"content", "c"}},
       {{"path", "/webdav/alice/.parvel/"}},
       {{"path", "/webdav/alice/Top/"}}}));
  listener->clear();
  ov::test::LogCapture log;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto docs = list("Docs", PVIDirectoryList::ListAll);
    EXPECT_EQ(keys(docs->files()), (Names{"Docs\\own.txt", "Docs\\plain.txt", "Docs\\x1"}));
    EXPECT_EQ(keys(docs->directories()), (Names{"Docs\\F1\\"}));
    for (const char* path : {"Docs\\x2", "Docs\\other", "Docs\\F2\\"}) {
      EXPECT_TRUE(docs->isWithheld(path)) << path;
    }
    for (const char* path : {"Docs\\x1", "Docs\\own.txt", "Docs\\plain.txt", "Docs\\F1\\"}) {
      EXPECT_FALSE(docs->isWithheld(path)) << path;
    }
    auto top = list("", PVIDirectoryList::ListAll, true);
    EXPECT_EQ(keys(top->directories()), (Names{"Docs\\", "Top\\"}));
  }
  size_t told = 0;
  for (const std::string& event : listener->events()) {
    if (event.find("notify 2 The server folder /webdav/alice/Docs/ holds 2 items named") == 0) {
      ++told;
    }
  }
  EXPECT_EQ(told, 3u);  // same.txt, own.txt, Folder: once each
  EXPECT_EQ(log.count("have the name same.txt: /webdav/alice/Docs/x1 is synchronized"), 1u)
      << log.contents();
  EXPECT_EQ(log.count("a name the program keeps for itself"), 1u) << log.contents();
}

// A large folder's answer is given back while its records are made: every entry is
// taken once, in the answer's order, with the names refused or withheld wherever they
// stand in it (here in its last quarter, past each point where the rest moves).
TEST_F(PVSyncParvelDirectoryListTest, ALargeFolderListsEveryEntryOnce) {
  ov::OVLogOnce::reset();
  json nodes = json::array({{{"path", "/webdav/alice/Big/"}}});
  Names expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = fmt::format("f{0:04}.txt", i);
    nodes.push_back({{"path", "/webdav/alice/Big/" + name}, {"content", "x"}});
    expected.push_back("Big\\" + name);
  }
  // sorted last by the server: a folder, a refused name, and an entry that would take
  // the local name of an entry far before it
  nodes.push_back({{"path", "/webdav/alice/Big/g-folder/"}});
  nodes.push_back({{"path", std::string("/webdav/alice/Big/g-del\x7f.txt")}, {"content", "x"}});
  nodes.push_back(
      {{"path", "/webdav/alice/Big/g-other"}, {"content", "y"}, {"displayname", "f0007.txt"}});
  seed(nodes);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto big = list("Big", PVIDirectoryList::ListAll);
    EXPECT_EQ(keys(big->files()), expected);
    EXPECT_EQ(keys(big->directories()), (Names{"Big\\g-folder\\"}));
    EXPECT_TRUE(big->isWithheld("Big\\g-other"));
    EXPECT_FALSE(big->isWithheld("Big\\f0007.txt"));
    EXPECT_FALSE(big->isWhole());  // the refused name
  }
}

// neon's multi-status parser cannot read an address longer than 2046 bytes: such an
// entry would be missing from its folder, and read as deleted on the server. The folder
// lists whole all the same, with no notice.
TEST_F(PVSyncParvelDirectoryListTest, AFolderWithAnAddressLongerThanNeonReadsListsWhole) {
  ov::OVLogOnce::reset();
  std::string deep = "Long/";
  while (deep.size() < 1900) deep += std::string(199, 'd') + "/";
  const std::string folder = "/webdav/alice/" + deep;
  const std::string longName = std::string(2100 - folder.size(), 'f');
  seed(json::array({{{"path", folder + "short.txt"}, {"content", "x"}},
                    {{"path", folder + longName}, {"content", "y"}}}));
  listener->clear();
  EXPECT_EQ(list(deep, PVIDirectoryList::ListAll)->files().size(), 2u);
  for (const std::string& event : listener->events()) {
    EXPECT_EQ(event.find("too long to be read"), std::string::npos) << event;
  }
  // Its parent lists as ever.
  const std::string parent = deep.substr(0, deep.rfind('/', deep.size() - 2) + 1);
  EXPECT_EQ(list(parent, PVIDirectoryList::ListAll)->directories().size(), 1u);
}

TEST_F(PVSyncParvelDirectoryListTest, AOneLevelListingKeepsOnlyTheFoldersOwnEntries) {
  // A name holding an encoded "/" would land one folder deeper, on the local path of
  // another entry; an entry of another folder does not belong to this listing at all.
  auto response = [](const std::string& href, bool collection) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           std::string(collection ? "<D:collection/>" : "") +
           "</D:resourcetype><D:getetag>\"1:1\"</D:getetag><D:getcontentlength>1"
           "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
           "</D:response>";
  };
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" +
      response("/webdav/alice/Docs/", true) + response("/webdav/alice/Docs/good.txt", false) +
      response("/webdav/alice/Docs/a%2Fb.txt", false) +
      response("/webdav/alice/Docs/Sub/deep.txt", false) +
      response("/webdav/alice/Other/x.txt", false) + "</D:multistatus>";
  server->addFault({{"method", "PROPFIND"},
                    {"path", "/webdav/alice/Docs/"},
                    {"status", 207},
                    {"content_type", "application/xml; charset=utf-8"},
                    {"body", body}});
  auto result = list("Docs", PVIDirectoryList::ListAll);
  EXPECT_EQ(keys(result->files()), (Names{"Docs\\good.txt"}));
  EXPECT_TRUE(result->directories().empty());
  // What was left out may stand for an item stored here.
  EXPECT_FALSE(result->isWhole());
}

// The folder's own entry is the one its href names, wherever the server put it: a
// listing with it last loses no entry, and one without it, or with an entry it could
// not read or refused, lists what it read and is not whole.
TEST_F(PVSyncParvelDirectoryListTest, AListingIsWholeOnlyWithItsOwnEntryAndNothingLeftOut) {
  seed(json::array({{{"path", "/webdav/alice/Docs/"}},
                    {{"path", "/webdav/alice/Docs/a.txt"}, {"content", "a"}},
                    {{"path", "/webdav/alice/Docs/b[1].txt"}, {"content", "b"}},
                    {{"path", "/webdav/alice/Ctl/ok.txt"}, {"content", "x"}},
                    {{"path", "/webdav/alice/Ctl/tab\there.txt"}, {"content", "x"}}}));
  auto response = [](const std::string& href, bool collection) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           std::string(collection ? "<D:collection/>" : "") +
           "</D:resourcetype><D:getetag>\"1:1\"</D:getetag><D:getcontentlength>1"
           "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
           "</D:response>";
  };
  const std::string self = response("/webdav/alice/Docs/", true);
  const std::string a = response("/webdav/alice/Docs/a.txt", false);
  const std::string bracket = response("/webdav/alice/Docs/b[1].txt", false);
  struct Case {
    const char* name;
    std::string folder;
    std::string responses;  // none: the server's own answer
    bool whole;
    Names files;
  };
  const Case cases[] = {
      {"as the server answers", "Docs", "", true, {"Docs\\a.txt", "Docs\\b[1].txt"}},
      {"own entry last", "Docs", a + bracket + self, true, {"Docs\\a.txt", "Docs\\b[1].txt"}},
      {"own entry missing", "Docs", a + bracket, false, {"Docs\\a.txt", "Docs\\b[1].txt"}},
      {"a name refused", "Ctl", "", false, {"Ctl\\ok.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    if (!c.responses.empty()) {
      server->addFault({{"method", "PROPFIND"},
                        {"path", "/webdav/alice/" + c.folder + "/"},
                        {"status", 207},
                        {"content_type", "application/xml; charset=utf-8"},
                        {"body", pvtest::multiStatusBody(c.responses)}});
    }
    auto result = list(c.folder, PVIDirectoryList::ListAll);
    EXPECT_EQ(result->isWhole(), c.whole);
    EXPECT_EQ(keys(result->files()), c.files);
    // A copy keeps what the list is.
    EXPECT_EQ(PVSyncParvelDirectoryList(*result).isWhole(), c.whole);
  }
  server->clearFaults();
}

TEST_F(PVSyncParvelDirectoryListTest, MalformedEntityTagsDoNotStopTheListing) {
  // An entity tag is "value:counter"; one the server garbles leaves that record without
  // a known tag, and the rest of the folder still lists.
  struct Case {
    const char* name;
    const char* etag;
  };
  const Case cases[] = {
      {"letters for the counter", "abc:xyz"},
      {"counter out of range", "abc:99999999999"},
      {"empty counter", "abc:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->control("POST", "sync/config", {{"filecollections", true}});
    seed(json::array(
        {{{"path", "/webdav/alice/Docs/good.txt"}, {"content", "g"}},
         {{"path", "/webdav/alice/Docs/odd.txt"},
          {"content", "o"},
          {"props", {{"{DAV:}getetag", c.etag}}}},
         {{"path", "/webdav/alice/Docs/Sub/"}, {"props", {{"{DAV:}getetag", c.etag}}}}}));
    ov::OVAutoPtr<PVSyncParvelDirectoryList> result;
    ASSERT_NO_THROW(result = list("Docs", PVIDirectoryList::ListAll));
    EXPECT_EQ(keys(result->files()), (Names{"Docs\\good.txt", "Docs\\odd.txt"}));
    EXPECT_EQ(keys(result->directories()), (Names{"Docs\\Sub\\"}));
    EXPECT_FALSE(result->files().at("Docs\\good.txt").etag.value.empty());
    EXPECT_EQ(result->files().at("Docs\\odd.txt").etag.packedHash(), ":0");
  }
}

TEST_F(PVSyncParvelDirectoryListTest, NoAnswerOrAPartOfOneIsAnErrorNeverAShorterFolder) {
  // A folder listed in part, or as empty because no listing came, would read as files
  // deleted on the server. A listing that did not come is reported as the time-out that
  // the engine passes over for this folder; a broken one as the client's error; a
  // folder the server does not hold as gone, which its parent's listing shows.
  json nodes = json::array();
  for (int i = 0; i < 40; ++i) {
    nodes.push_back(
        {{"path", "/webdav/alice/Docs/f" + std::to_string(i) + ".txt"}, {"content", "x"}});
  }
  seed(nodes);
  PVWebdavClient down;  // a port where nothing listens
  ASSERT_TRUE(down.init("http://127.0.0.1:1", "alice", "alice-password"));
  PVWebdavClient impatient(alice);
  impatient.setTimeout(1);
  enum Outcome { kNoListing, kGone, kError };
  struct Case {
    const char* name;
    json fault;  // on the PROPFIND of the folder
    const PVWebdavClient* connection;
    Outcome expected;
    const char* folder;
  };
  const Case cases[] = {
      {"connection dropped mid-body", {{"close", "mid"}}, &alice, kError, "Docs"},
      {"connection dropped before the answer", {{"close", "before"}}, &alice, kError, "Docs"},
      {"server error", {{"status", 500}}, &alice, kError, "Docs"},
      {"not a multistatus",
       {{"status", 207}, {"body", "<html>maintenance</html>"}},
       &alice,
       kNoListing,
       "Docs"},
      {"no answer in time", {{"delay", 10}}, &impatient, kNoListing, "Docs"},
      {"server down", nullptr, &down, kNoListing, "Docs"},
      {"answered 404", {{"status", 404}}, &alice, kGone, "Docs"},
      {"deleted on the server", nullptr, &alice, kGone, "Deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    if (!c.fault.is_null()) {
      json fault = c.fault;
      fault["method"] = "PROPFIND";
      fault["path"] = "/webdav/alice/" + std::string(c.folder) + "/";
      server->addFault(fault);
    }
    Outcome seen = kError;
    try {
      PVSyncParvelDirectoryList result(*c.connection, ov::fs::OVPath(c.folder),
                                       ov::fs::OVPath("/webdav/alice/"), {}, false,
                                       PVIDirectoryList::ListAll, context, false);
      ADD_FAILURE() << "listed " << result.files().size() << " files";
    } catch (const PVTimeoutException&) {
      seen = kNoListing;
    } catch (const PVNotFoundException&) {
      seen = kGone;
    } catch (const ov::OVException&) {
      seen = kError;
    }
    EXPECT_EQ(seen, c.expected);
  }
  server->clearFaults();  // ends the delayed answer
}

// A folder the ignore list leaves out lists as empty, and is not whole: nothing stored
// for it reads as deleted there (its parent's listing leaves it out by the same test).
TEST_F(PVSyncParvelDirectoryListTest, AnIgnoredFolderListsAsEmpty) {
  seed(json::array({{{"path", "/webdav/alice/Docs/a.txt"}, {"content", "abc"}},
                    {{"path", "/webdav/alice/Other/b.txt"}, {"content", "b"}}}));
  auto blacklist = context->getBlacklist();
  blacklist->prefixPatterns.push_back(ov::fs::OVPath("Docs\\"));
  auto ignored = list("Docs", PVIDirectoryList::ListAll, false, false, blacklist);
  EXPECT_TRUE(ignored->files().empty());
  EXPECT_FALSE(ignored->isWhole());
  EXPECT_TRUE(ignored->isLeftOut());
  auto other = list("Other", PVIDirectoryList::ListAll, false, false, blacklist);
  EXPECT_EQ(keys(other->files()), (Names{"Other\\b.txt"}));
  EXPECT_TRUE(other->isWhole());
  // the top level lists, leaving the ignored folder out
  EXPECT_EQ(keys(list("", PVIDirectoryList::ListAll, false, false, blacklist)->directories()),
            (Names{"Other\\"}));
}

TEST_F(PVSyncParvelDirectoryListTest, SharedFolderRelativeToTheWebdavRoot) {
  seed(json::array({{{"path", "/webdav/bob/shared/s.txt"}, {"content", "from bob"}}}));
  auto result = list("bob/shared", PVIDirectoryList::ListAll, false, false, {}, "/webdav/");
  EXPECT_EQ(keys(result->files()), (Names{"bob\\shared\\s.txt"}));
  EXPECT_EQ(result->getRoot().toString(ov::fs::OVPath::Unix), "/webdav/");
}

TEST_F(PVSyncParvelDirectoryListTest, RecursiveCollectionTreeBuildsDisplayPaths) {
  seed(json::array(
      {{{"path", "/webdav/alice/Docs/"}, {"displayname", "Documents"}, {"collectionid", "docs"}},
       {{"path", "/webdav/alice/Docs/Sub/"},
        {"displayname", "Sub Folder"},
        {"collectionid", "docs\\sub"}}}));
  auto result = list("", PVIDirectoryList::ListCollections, false, true);
  // ids are composed with the owner; the chain of ids gives the display path
  EXPECT_EQ(keys(result->directories()),
            (Names{"alice\\Documents\\", "alice\\Documents\\Sub Folder\\"}));
  EXPECT_EQ(result->directories().at("alice\\Documents\\Sub Folder\\").collectionId,
            "alice\\docs\\sub");
}

TEST(PVSyncParvelDirectoryListBuildPath, ChainsOfCollectionIds) {
  auto resource = [](const std::string& id, const std::string& name, const std::string& owner) {
    PVWebdavResource r;
    r.collectionId = id;
    r.displayName = name;
    r.collectionOwner = owner;
    return r;
  };
  const std::vector<PVWebdavResource> resources = {
      resource("top", "Top", "bob"), resource("top\\mid", "Mid", "bob"),
      resource("top\\mid\\leaf", "Leaf", "bob"), resource("gone\\orphan", "Orphan", "carol")};
  struct Case {
    std::string id;
    std::string expected;
  };
  const Case cases[] = {{"top", "Top"},
                        {"top\\mid\\leaf", "Top\\Mid\\Leaf"},
                        {"gone\\orphan", "carol\\Orphan"},
                        {"nobody", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(PVSyncParvelDirectoryList::buildPath(c.id, resources), c.expected) << c.id;
  }
  EXPECT_EQ(PVSyncParvelDirectoryList::buildPath("top", {}), "");
}

}  // namespace
}  // namespace pvtest
