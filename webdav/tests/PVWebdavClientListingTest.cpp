/*
 * Checks how the client turns a WebDAV server's multi-status answers into listings, search results
 * and single property values. SetUp seeds a small tree and signs in a new client, and the tests
 * then compare what the client returns with what the server's request log recorded. Where an
 * answer must be malformed, incomplete or oddly ordered, a test installs it as a fault for a
 * method and path, and clears it before the next case. PROPFIND and SEARCH answers give records of
 * different form and have different limits, so many cases run through both.
 */
#include <gtest/gtest.h>

#include <ne_auth.h>
#include <ne_basic.h>
#include <ne_props.h>
#include <functional>

#include <algorithm>
#include <regex>

#include "runtime/utils/OVString.h"
#include "webdav/PVException.h"
#include "webdav/PVNamespaces.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/tests/PVMultiStatusBody.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using pv::test::PVTestServer;

namespace {

// The client is handed back through release() instead of delete, and this deleter lets a
// unique_ptr do so on every way out of a test, a failed ASSERT included.
struct Releaser {
  void operator()(PVWebdavClient* client) const { client->release(); }
};
using ClientPtr = std::unique_ptr<PVWebdavClient, Releaser>;

const std::string kVendor = PVVendorNamespace;
const std::string kDocs = "/webdav/alice/Docs/";
const std::string kOdd = "/webdav/alice/Docs/R&D <1>/";
const std::string kUmlaut = "/webdav/alice/Docs/R&D <1>/héllo wörld.txt";

// alice's tree with names that need escaping: a blank, "&", "<" and letters beyond ASCII.
class PVWebdavClientListingTest : public pv::test::PVTestServerSuite<PVWebdavClientListingTest> {
 protected:
  // The tree is rebuilt before each test, so tests may seed, replace or reset at will. The paths
  // above are written decoded, as the client reports them; only the request log shows the escaped
  // form.
  void SetUp() override {
    server->reset();
    server->seed({
        {{"path", kDocs}, {"types", {"filecollection"}}, {"collectionid", "Docs"}},
        {{"path", kDocs + "a b.txt"},
         {"content", "hello"},
         {"itemid", "item-42"},
         {"publicurl", "https://share.example/s/abc"}},
        {{"path", kOdd}, {"collectionid", "Docs/R&D <1>"}},
        {{"path", kUmlaut}, {"content", "x"}, {"itemid", "<x>&"}},
        {{"path", "/webdav/alice/Empty/"}},
        {{"path", "/webdav/alice/Uploads/"}, {"types", {"uploadcollection"}}},
    });
    // The log is emptied after seeding, so requests(...)[0] and the counts taken from the log
    // cover only what the test's own client sends.
    server->clearLog();
    client.reset(new PVWebdavClient());
    ASSERT_TRUE(client->init(server->url(), "alice", "alice-password"));
  }

  static std::vector<std::string> paths(const std::vector<PVWebdavResource>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.path);
    return out;
  }
  // Gives a reference into `list`, so the list must be a variable that outlives it and not a
  // temporary. An absent path gives a shared empty resource: the checks on its fields then fail
  // with a readable message instead of reading past the end.
  static const PVWebdavResource& find(const std::vector<PVWebdavResource>& list,
                                      const std::string& path) {
    static const PVWebdavResource none;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const PVWebdavResource& r) { return r.path == path; });
    return it == list.end() ? none : *it;
  }
  // The request log entries with `method` that passed authentication (the first
  // request of a session is sent once more with credentials after the challenge).
  static std::vector<nlohmann::json> requests(const std::string& method) {
    std::vector<nlohmann::json> out;
    for (const auto& entry : server->requestLog()) {
      // A PROPFIND that was logged first with 401 and then with 207 counts once. Requests of a
      // client with a wrong password don't show up here at all.
      if (entry["method"] == method && entry["status"] != 401) out.push_back(entry);
    }
    return out;
  }

  ClientPtr client;
};

// neon's multi-status parser keeps only the first 2046 bytes of a response's href (and
// may drop a longer entry whole): such an answer would list an entry under a wrong
// name, or not at all, which reads as deleted on the server. A longer address is read
// whole, with every property, whichever reader the answer needed.
TEST_F(PVWebdavClientListingTest, AddressesOfAnyLengthAreListedWhole) {
  const std::string folder = "/webdav/alice/Long/";
  // A file in `folder` whose href is exactly `length` bytes long (only letters: no
  // escaping).
  auto fileOfHref = [&](size_t length) {
    std::string path = folder;
    while (length - path.size() > 200) path += std::string(199, 'd') + "/";
    // For 2093 bytes, the 19 bytes of `folder` leave 2074. Ten folders of 200 bytes bring that
    // down to 74, and the file name is then 74 letters long. Names never exceed 200 bytes, so only
    // the whole address is long.
    path += std::string(length - path.size(), 'f');
    return path;
  };
  struct Row {
    const char* name;
    size_t length;
  };
  const Row rows[] = {
      {"at the limit", PVWebdavClient::kMaxReadableHref},
      {"one byte over", PVWebdavClient::kMaxReadableHref + 1},
      {"the address seen in the field", 2093},
      {"far over", 6000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reset also drops the tree from SetUp and the previous row's file, so the top folder
    // holds one child at the end of the loop.
    server->reset();
    const std::string file = fileOfHref(row.length);
    ASSERT_EQ(file.size(), row.length);
    const std::string parent = file.substr(0, file.rfind('/') + 1);
    // Only the file is seeded; the checks below also rely on the server having made the folders
    // above it. The content is 7 bytes, the size expected from both listings.
    server->seed({{{"path", file}, {"content", "seven b"}}});
    const auto listed = client->ls(parent, true);
    ASSERT_EQ(paths(listed), std::vector<std::string>({file}));
    EXPECT_EQ(listed[0].size, 7u);
    EXPECT_FALSE(listed[0].etag.empty());
    EXPECT_EQ(listed[0].etag.find('"'), std::string::npos);
    EXPECT_FALSE(listed[0].isDirectory());
    // The subtree mixes short folder addresses with the long file address in one answer, so
    // entries that fit and entries that don't must both come out right. In the longest row the
    // parent folder's own address is over the limit too.
    const auto whole = client->tree(folder, false);
    const PVWebdavResource& found = find(whole, file);
    EXPECT_EQ(found.path, file);
    EXPECT_EQ(found.size, 7u);
    EXPECT_EQ(found.etag, listed[0].etag);
    EXPECT_FALSE(found.fileHash.empty());
    EXPECT_TRUE(find(whole, parent).isDirectory());
    // the listed resource itself
    EXPECT_EQ(paths(client->ls(file, false)), std::vector<std::string>({file}));
    // The client stays usable.
    EXPECT_EQ(paths(client->ls(folder, true)),
              std::vector<std::string>({folder + std::string(199, 'd') + "/"}));
  }
}

TEST_F(PVWebdavClientListingTest, LsListsTheCollectionAndItsChildren) {
  // Paths are compared unsorted: the folder itself, then "R&D <1>/" before "a b.txt", as "R" comes
  // before "a" in byte order. The checks on list[0] to list[2] below depend on this order.
  const auto list = client->ls(kDocs, false);
  EXPECT_EQ((std::vector<std::string>{kDocs, kOdd, kDocs + "a b.txt"}), paths(list));

  // neon's flattened form of the resource type, as the server's 207 carried it.
  EXPECT_EQ("<DAV:collection></DAV:collection><" + kVendor + "filecollection></" + kVendor +
                "filecollection>",
            list[0].resourceType);
  EXPECT_TRUE(list[0].isFileCollection());
  EXPECT_EQ("<DAV:collection></DAV:collection>", list[1].resourceType);
  EXPECT_EQ("R&D <1>", list[1].displayName);
  EXPECT_EQ("Docs/R&D <1>", list[1].collectionId);

  const PVWebdavResource& file = list[2];
  // The href field holds only the server's host. The address of the entry is in path.
  EXPECT_EQ("127.0.0.1", file.href);
  EXPECT_EQ("", file.resourceType);
  EXPECT_EQ(5u, file.size);
  EXPECT_EQ("item-42:1", file.etag);  // quotes stripped
  EXPECT_EQ("alice", file.collectionOwner);
  EXPECT_EQ("a b.txt", file.displayName);
  EXPECT_EQ("", file.contentType);  // not in the short list
  EXPECT_EQ("", file.publicUrl);
  struct tm modified {};
  EXPECT_TRUE(file.getLastModified(&modified));

  // The log is copied before the second ls at the end of this test, which is why exactly one
  // PROPFIND is expected.
  const auto log = requests("PROPFIND");
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("/webdav/alice/Docs/", log[0]["target"]);
  EXPECT_EQ("1", PVTestServer::header(log[0], "Depth"));

  EXPECT_EQ((std::vector<std::string>{kOdd, kDocs + "a b.txt"}), paths(client->ls(kDocs, true)));
}

TEST_F(PVWebdavClientListingTest, LsEscapesThePathAndToleratesMissingCollections) {
  const auto list = client->ls(kOdd, true);
  EXPECT_EQ((std::vector<std::string>{kUmlaut}), paths(list));
  EXPECT_EQ("héllo wörld.txt", list[0].displayName);
  // The request line carries "&" as %26, the blank as %20, and "<" and ">" as %3c and %3e with
  // lower-case digits, while slashes stay as separators. The listing above nevertheless gives the
  // path decoded.
  EXPECT_EQ("/webdav/alice/Docs/R%26D%20%3c1%3e/", requests("PROPFIND")[0]["target"]);

  // An empty folder still answers with its own entry, so without skipSelf one entry means "empty"
  // and none means "missing". With skipSelf the two look the same.
  EXPECT_EQ(1u, client->ls("/webdav/alice/Empty/", false).size());
  EXPECT_TRUE(client->ls("/webdav/alice/Empty/", true).empty());
  EXPECT_TRUE(client->ls("/webdav/alice/missing/", false).empty());
  EXPECT_THROW(client->tree("/webdav/alice/missing/", false), PVException);
}

// A collection the server does not hold is the server's answer about it; a listing that
// did not come says nothing. lsExisting tells the two apart, ls lists nothing for both.
TEST_F(PVWebdavClientListingTest, LsExistingTellsAMissingCollectionFromNoAnswer) {
  PVWebdavClient impatient(*client);
  // The client must give up well before the delay of 10 in the fault below, so that the case ends
  // as a timeout and not as a late answer.
  impatient.setTimeout(1);
  PVWebdavClient down;  // a port where nothing listens
  // init succeeds although nothing listens on the port: it doesn't contact the server, and the
  // failure only appears with the first request.
  ASSERT_TRUE(down.init("http://127.0.0.1:1", "alice", "alice-password"));
  struct Case {
    const char* name;
    const PVWebdavClient* connection;
    std::string path;
    nlohmann::json fault;  // on the PROPFIND of `path`
    size_t listed;         // entries both calls give when nothing is thrown
    bool missing;          // lsExisting throws PVNotFoundException
  };
  const Case cases[] = {
      {"present", client.get(), kDocs, nullptr, 3, false},
      {"never made", client.get(), "/webdav/alice/missing/", nullptr, 0, true},
      {"answered 404", client.get(), kDocs, {{"status", 404}}, 0, true},
      {"no answer in time", &impatient, kDocs, {{"delay", 10}}, 0, false},
      {"server down", &down, kDocs, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    if (!c.fault.is_null()) {
      // The table is constant and names only what differs, so the fault is copied and then bound
      // to PROPFIND on this case's path. It stays in force for both calls below.
      nlohmann::json fault = c.fault;
      fault["method"] = "PROPFIND";
      fault["path"] = c.path;
      server->addFault(fault);
    }
    EXPECT_EQ(c.connection->ls(c.path, false).size(), c.listed);
    if (c.missing) {
      EXPECT_THROW(c.connection->lsExisting(c.path, false), PVNotFoundException);
    } else {
      // For a timeout and for an unreachable server lsExisting returns an empty list without
      // throwing. Only an answer of 404 becomes PVNotFoundException, so an empty result is no
      // proof that the folder exists.
      EXPECT_EQ(c.connection->lsExisting(c.path, false).size(), c.listed);
    }
  }
  server->clearFaults();  // ends the delayed answers
}

TEST_F(PVWebdavClientListingTest, TreeListsEverythingWithTheFullProperties) {
  // The folder's own entry is left out by the second argument. What remains covers all depths, and
  // a folder's contents directly follow the folder itself.
  const auto list = client->tree("/webdav/alice/", true);
  EXPECT_EQ((std::vector<std::string>{kDocs, kOdd, kUmlaut, kDocs + "a b.txt",
                                      "/webdav/alice/Empty/", "/webdav/alice/Uploads/"}),
            paths(list));
  const PVWebdavResource& file = find(list, kDocs + "a b.txt");
  // The content type and the public link of this same file are empty after ls, which asks for the
  // short list of properties; tree asks for the full one.
  EXPECT_EQ("application/octet-stream", file.contentType);
  EXPECT_EQ("https://share.example/s/abc", file.publicUrl);
  EXPECT_EQ("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824", file.fileHash);
  EXPECT_TRUE(find(list, "/webdav/alice/Uploads/").isUploadCollection());
  // Depth infinity lets one request fetch the whole subtree, where ls sends 1.
  EXPECT_EQ("infinity", PVTestServer::header(requests("PROPFIND")[0], "Depth"));
}

TEST_F(PVWebdavClientListingTest, DirTreeFindsEveryCollectionInOneSearch) {
  const auto list = client->dirTree("/webdav/alice/", false);
  EXPECT_EQ((std::vector<std::string>{"/webdav/alice/", kDocs, kOdd, "/webdav/alice/Empty/",
                                      "/webdav/alice/Uploads/"}),
            paths(list));
  // Records from SEARCH flatten the resource type without namespaces, while PROPFIND records write
  // "<DAV:collection>" and the vendor namespace in front of the name. Code that reads resourceType
  // has to accept both forms.
  EXPECT_EQ("<account-root></account-root><collection></collection>", list[0].resourceType);
  EXPECT_EQ("<collection></collection><filecollection></filecollection>", list[1].resourceType);
  EXPECT_EQ("R&D <1>", list[2].displayName);
  EXPECT_EQ("Docs/R&D <1>", list[2].collectionId);
  EXPECT_EQ("alice", list[2].collectionOwner);
  EXPECT_EQ('"', list[2].etag.front());  // SEARCH records keep the quotes

  const auto log = requests("SEARCH");
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("application/xml", PVTestServer::header(log[0], "Content-Type"));
  // The flag starts as true so that the check proves header() has set it to false: the SEARCH
  // request carries no Depth header.
  bool depth = true;
  PVTestServer::header(log[0], "Depth", &depth);
  EXPECT_FALSE(depth);

  // Of the five collections found above, skipping the folder itself leaves four. The search from
  // kOdd gives only kOdd, because the one thing in it is a file.
  EXPECT_EQ(4u, client->dirTree("/webdav/alice/", true).size());
  EXPECT_EQ((std::vector<std::string>{kOdd}), paths(client->dirTree(kOdd, false)));
}

TEST_F(PVWebdavClientListingTest, DirTreeFailures) {
  // A well-formed 207 without any response is a valid answer and gives an empty list. The missing
  // folder and the refused sign-in below throw instead, so a caller can tell "nothing found" from
  // "not answered".
  server->addFault({{"method", "SEARCH"},
                    {"path", kDocs},
                    {"status", 207},
                    {"content_type", "application/xml; charset=utf-8"},
                    {"body", "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>"}});
  EXPECT_TRUE(client->dirTree(kDocs, false).empty());
  server->clearFaults();

  EXPECT_THROW(client->dirTree("/webdav/alice/missing/", false), PVException);
  ClientPtr refused(new PVWebdavClient());
  // init accepts the wrong password because the credentials are first tried with a request. The
  // exception from dirTree then names the call, the path and the status.
  ASSERT_TRUE(refused->init(server->url(), "alice", "wrong"));
  try {
    refused->dirTree(kDocs, false);
    ADD_FAILURE() << "no exception";
  } catch (const PVAuthenticationException& e) {
    EXPECT_NE(std::string::npos, e.message().find("ErrMsg1: dirTree(/webdav/alice/Docs/): [401]"))
        << e.message();
  }
}

// An answer that cannot be read is an error, never an empty or partial listing.
TEST_F(PVWebdavClientListingTest, UnreadableAnswersAreErrorsNotListings) {
  const std::string self = "<D:response><D:href>" + kDocs +
                           "</D:href><D:propstat><D:prop>{0}</D:prop>"
                           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
  // Puts the given properties in place of {0} and leaves everything else valid, so a row fails
  // only for what it inserts.
  auto response = [&](const std::string& props) {
    std::string out = self;
    out.replace(out.find("{0}"), 3, props);
    return out;
  };
  std::string deep, many;
  // Builds 300 elements nested in each other, and below it 2000 different sibling elements. The
  // first strains the depth a reader accepts, the second the number of properties of one resource.
  for (int i = 0; i < 300; ++i) deep = "<D:x>" + deep + "</D:x>";
  for (int i = 0; i < 2000; ++i) many += "<PV:p" + std::to_string(i) + "/>";
  struct Row {
    const char* name;
    std::string body;
    bool propfindFails;  // ls and tree
    bool searchFails;    // dirTree
  };
  // The two readers differ in their limits: deep nesting stops SEARCH but not PROPFIND, and too
  // many properties stop PROPFIND but not SEARCH. A body that is cut off, badly encoded or empty
  // fails in both.
  const std::vector<Row> rows = {
      {"cut off", pvtest::multiStatusBody(response("")).substr(0, 150), true, true},
      {"not UTF-8", pvtest::multiStatusBody(response("<D:displayname>\xff\xfe</D:displayname>")),
       true, true},
      {"empty", "", true, true},
      {"nested too deep",
       pvtest::multiStatusBody(response("<D:resourcetype>" + deep + "</D:resourcetype>")), false,
       true},
      {"too many properties", pvtest::multiStatusBody(response(many)), true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* method : {"PROPFIND", "SEARCH"}) {
      // The body travels as base64 because the row with the bytes 0xff 0xfe is not valid UTF-8 and
      // could not be sent as a JSON string.
      server->addFault({{"method", method},
                        {"path", kDocs},
                        {"status", 207},
                        {"content_type", "application/xml; charset=utf-8"},
                        {"body_b64", ov::OVString::base64encode(row.body)}});
    }
    if (row.propfindFails) {
      EXPECT_THROW(client->ls(kDocs, false), PVException);
      EXPECT_THROW(client->tree(kDocs, false), PVException);
    } else {
      // The body holds one response, so one entry shows that the reader got through it and didn't
      // merely return without an error.
      EXPECT_EQ(client->ls(kDocs, false).size(), 1u);
    }
    if (row.searchFails) {
      EXPECT_THROW(client->dirTree(kDocs, false), PVException);
    } else {
      EXPECT_EQ(client->dirTree(kDocs, false).size(), 1u);
    }
    // A fault keeps answering until it is cleared: ls and tree both read the one set for PROPFIND.
    // Without this call the next row could get the old body.
    server->clearFaults();
  }
}

// XML 1.0 cannot carry most control characters, raw or as character references: a
// response naming one is left out, and the rest of the folder is listed with every
// property. The folder itself must be readable, and an answer cut short stays an error.
TEST_F(PVWebdavClientListingTest, AnEntryThatIsNotWellFormedIsLeftOutOfItsListing) {
  const std::string folder = "/webdav/alice/Ctl/";
  // The hex escapes end at the dot because a dot is no hex digit. Renaming a file so that a letter
  // from a to f or a digit follows the escape would change the character.
  server->seed({{{"path", folder + "ok.txt"}, {"content", "fine"}},
                {{"path", folder + "one\x01.txt"}, {"content", "0x01"}},
                {{"path", folder + "esc\x1b.txt"}, {"content", "ESC"}},
                {{"path", folder + "Sub/"}},
                {{"path", folder + "Sub/deep\x02.txt"}, {"content", "0x02"}},
                {{"path", folder + "Sub/deep.txt"}, {"content", "deep"}}});
  // Three of the four direct children are considered in detail by their names: "ok.txt" and "Sub/"
  // stay, the two with control characters go. The list is in byte order, "S" before "o", to match
  // sorted().
  const std::vector<std::string> listed = {folder, folder + "Sub/", folder + "ok.txt"};
  auto sorted = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(sorted(paths(client->ls(folder, false))), listed);
  EXPECT_EQ(sorted(paths(client->lsExisting(folder, false))), listed);
  // The fault inside Sub costs only "deep\x02.txt". Its neighbour "deep.txt" and the folder Sub
  // remain, so one unreadable response doesn't take the rest of its folder with it.
  const auto whole = client->tree(folder, false);
  EXPECT_EQ(sorted(paths(whole)),
            (std::vector<std::string>{folder, folder + "Sub/", folder + "Sub/deep.txt",
                                      folder + "ok.txt"}));
  EXPECT_EQ(find(whole, folder + "ok.txt").size, 4u);
  EXPECT_FALSE(find(whole, folder + "ok.txt").etag.empty());
  EXPECT_FALSE(find(whole, folder + "ok.txt").fileHash.empty());

  // A character reference to a control character, and the same fault in the folder's
  // own response or in an answer cut short.
  auto response = [](const std::string& href, const std::string& name) {
    // Builds a response by plain joining without escaping, so that a name can carry "&#1;" into
    // the XML as it stands.
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:displayname>" + name +
           "</D:displayname></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
           "</D:response>\n";
  };
  const std::string good = response(folder + "ok.txt", "ok.txt");
  const std::string bad = response(folder + "ref.txt", "ref&#1;.txt");
  struct Row {
    const char* name;
    std::string body;
    bool lists;  // else throws
    std::vector<std::string> listed;
  };
  // The unreadable response stands between two good ones, so the reader has to find its way back
  // into the answer after the fault.
  const std::string faulty = pvtest::multiStatusBody(response(folder, "Ctl") + bad + good);
  // In the last row rfind finds the closing tag of the final response, that of "ok.txt", and the
  // body ends just before it. Leaving out a faulty entry must not hide that the answer itself is
  // incomplete, so this row throws.
  const std::vector<Row> rows = {
      {"a character reference", faulty, true, {folder, folder + "ok.txt"}},
      // Without its own entry the folder is listed all the same, but not whole.
      {"the folder's own response",
       pvtest::multiStatusBody(response(folder, "C&#1;") + good),
       true,
       {folder + "ok.txt"}},
      {"cut short after the fault", faulty.substr(0, faulty.rfind("</D:response>")), false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server->addFault({{"method", "PROPFIND"},
                      {"path", folder},
                      {"status", 207},
                      {"content_type", "application/xml; charset=utf-8"},
                      {"body_b64", ov::OVString::base64encode(row.body)}});
    if (row.lists) {
      EXPECT_EQ(paths(client->ls(folder, false)), row.listed);
      // The plain list from ls can't say that something is missing. listing() does: the entry it
      // could not read is counted in unread, and isWhole() is false, so a caller need not take the
      // absent file for a deleted one.
      const PVWebdavListing listing = client->listing(folder, PVWebdavClient::Children);
      EXPECT_FALSE(listing.isWhole());
      EXPECT_EQ(listing.unread.size(), 1u);
    } else {
      EXPECT_THROW(client->ls(folder, false), PVException);
    }
    server->clearFaults();
  }
}

// RFC 4918 fixes no order in a multi-status answer: the folder's own entry is the one
// its href names, wherever it stands. An answer without it, or with an entry that
// cannot be read, lists what it can but is not whole; an address written with "[" and
// "]" unescaped, as nginx writes it, is read as it stands.
TEST_F(PVWebdavClientListingTest, AListingIsWholeOnlyWithItsOwnEntryAndEveryEntryRead) {
  const std::string folder = "/webdav/alice/Order/";
  // Joins its arguments without escaping, so brackets, "?" and "&#1;" reach the client exactly as
  // the rows below write them.
  auto response = [](const std::string& href, const std::string& name, bool collection) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:displayname>" + name +
           "</D:displayname><D:resourcetype>" + (collection ? "<D:collection/>" : "") +
           "</D:resourcetype><D:getetag>\"e-" + name +
           ":1\"</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
           "</D:response>\n";
  };
  const std::string self = response(folder, "Order", true);
  const std::string a = response(folder + "a.txt", "a.txt", false);
  const std::string sub = response(folder + "Sub/", "Sub", true);
  const std::string bracket = response(folder + "b[1].txt", "b[1].txt", false);
  // This response has a status of its own and no propstat, so there are no properties to build an
  // entry from. It is left out and makes the listing incomplete.
  const std::string statusOnly = "<D:response><D:href>" + folder +
                                 "locked.txt</D:href><D:status>HTTP/1.1 403 Forbidden</D:status>"
                                 "</D:response>\n";
  const std::string notWellFormed = response(folder + "ctl.txt", "ctl&#1;.txt", false);
  // An unescaped "?" begins the query part of an address, so this href doesn't name a file
  // "q?x.txt". The entry is dropped and the listing is not whole.
  const std::string query = response(folder + "q?x.txt", "q?x.txt", false);
  using Paths = std::vector<std::string>;
  // The two flags are separate: the folder's own entry can be there while another entry is
  // unreadable. If the own entry is missing, the listing is never whole in these rows, even when
  // the other entries were read.
  struct Row {
    const char* name;
    std::string responses;
    bool self;  // the folder's own entry was found
    bool whole;
    Paths entries;  // in the server's order
  };
  const std::vector<Row> rows = {
      {"own entry first", self + a + sub, true, true, {folder + "a.txt", folder + "Sub/"}},
      {"own entry last", a + sub + self, true, true, {folder + "a.txt", folder + "Sub/"}},
      {"own entry between", a + self + sub, true, true, {folder + "a.txt", folder + "Sub/"}},
      {"own entry as an absolute URL without its slash",
       a + response("http://127.0.0.1/webdav/alice/./Order", "Order", true),
       true,
       true,
       {folder + "a.txt"}},
      {"own entry missing", a + sub, false, false, {folder + "a.txt", folder + "Sub/"}},
      {"unescaped brackets",
       bracket + self + a,
       true,
       true,
       {folder + "b[1].txt", folder + "a.txt"}},
      {"an entry without properties", self + statusOnly + a, true, false, {folder + "a.txt"}},
      {"an entry that is not well-formed",
       self + notWellFormed + a,
       true,
       false,
       {folder + "a.txt"}},
      {"an address with a query", self + query + a, true, false, {folder + "a.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server->addFault(
        {{"method", "PROPFIND"},
         {"path", folder},
         {"status", 207},
         {"content_type", "application/xml; charset=utf-8"},
         {"body_b64", ov::OVString::base64encode(pvtest::multiStatusBody(row.responses))}});
    // These three kinds are all answered by the one PROPFIND fault, so they must agree on the same
    // body. The collection search uses SEARCH and is checked after the loop.
    for (PVWebdavClient::ListingKind kind :
         {PVWebdavClient::Children, PVWebdavClient::ExistingChildren, PVWebdavClient::Subtree}) {
      SCOPED_TRACE(kind);
      const PVWebdavListing listing = client->listing(folder, kind);
      EXPECT_EQ(listing.isWhole(), row.whole);
      EXPECT_EQ(listing.self.has_value(), row.self);
      EXPECT_EQ(paths(listing.entries), row.entries);
    }
    // The plain lists: the own entry first when there is one, left out with skipSelf.
    EXPECT_EQ(paths(client->ls(folder, true)), row.entries);
    const Paths all = paths(client->tree(folder, false));
    // With two entries and an own entry the tree has three paths, and without an own entry two.
    // The check is an ASSERT because front() below needs a list that is not empty.
    ASSERT_EQ(all.size(), row.entries.size() + (row.self ? 1 : 0));
    if (row.self) {
      // The comparison uses the normalised path, without the final slash, because one row's own
      // entry arrives in a different spelling from the folder that was asked for.
      EXPECT_EQ(PVWebdavListing::normalisedPath(all.front()), "/webdav/alice/Order");
    }
    server->clearFaults();
  }

  // The collection search finds the folder's own entry the same way.
  const std::string collections =
      pvtest::multiStatusBody(sub + response(folder + "C[2]/", "C[2]", true) + self);
  server->addFault({{"method", "SEARCH"},
                    {"path", folder},
                    {"status", 207},
                    {"content_type", "application/xml; charset=utf-8"},
                    {"body_b64", ov::OVString::base64encode(collections)}});
  // The own entry comes last in this body and still ends up in self, not in the entries. "C[2]/"
  // checks that the SEARCH reader takes unescaped brackets as well.
  PVWebdavListing found = client->listing(folder, PVWebdavClient::Collections);
  EXPECT_TRUE(found.isWhole());
  EXPECT_EQ(paths(found.entries), (Paths{folder + "Sub/", folder + "C[2]/"}));
  EXPECT_EQ(paths(client->dirTree(folder, true)), (Paths{folder + "Sub/", folder + "C[2]/"}));
  server->clearFaults();
  server->addFault({{"method", "SEARCH"},
                    {"path", folder},
                    {"status", 207},
                    {"content_type", "application/xml; charset=utf-8"},
                    {"body_b64", ov::OVString::base64encode(pvtest::multiStatusBody(sub))}});
  // Without the folder's own entry the search result is not whole, yet dirTree still returns what
  // was found and doesn't throw. Only listing() shows the difference.
  found = client->listing(folder, PVWebdavClient::Collections);
  EXPECT_FALSE(found.isWhole());
  EXPECT_EQ(paths(found.entries), (Paths{folder + "Sub/"}));
  EXPECT_EQ(paths(client->dirTree(folder, true)), (Paths{folder + "Sub/"}));
  server->clearFaults();
}

// A property the server reports in a propstat whose status is not 2xx is not the
// resource's: its field stays empty, as in PROPFIND records.
TEST_F(PVWebdavClientListingTest, SearchKeepsOnlyPropertiesReportedWithSuccess) {
  // Takes the status as free text, so a case can leave out the reason phrase: the last propstat
  // below says only "200" and must count as success.
  auto propstat = [](const std::string& props, const std::string& status) {
    return "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + status +
           "</D:status></D:propstat>";
  };
  // Each of the two resources mixes a successful and a refused propstat, in both orders. The
  // status therefore has to be applied to its own group of properties and must not carry over to
  // the next one.
  const std::string body = pvtest::multiStatusBody(
      "<D:response><D:href>/webdav/alice/Docs/</D:href>" +
      propstat(
          "<D:resourcetype><D:collection/></D:resourcetype><D:displayname>Shown</D:displayname>",
          "200 OK") +
      propstat("<PV:collectionid>hidden-id</PV:collectionid>", "404 Not Found") +
      "</D:response><D:response><D:href>/webdav/alice/Secret/</D:href>" +
      propstat(
          "<D:resourcetype><D:collection/></D:resourcetype><D:displayname>Secret</D:displayname>",
          "403 Forbidden") +
      propstat("<D:getetag>\"e:1\"</D:getetag>", "200") + "</D:response>");
  server->addFault({{"method", "SEARCH"},
                    {"path", kDocs},
                    {"status", 207},
                    {"content_type", "application/xml; charset=utf-8"},
                    {"body", body}});
  const auto list = client->dirTree(kDocs, false);
  // The second resource stays in the list although its type and name were refused: the response
  // still names it, and its tag was reported with success.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].resourceType, "<collection></collection>");
  EXPECT_EQ(list[0].displayName, "Shown");
  EXPECT_EQ(list[0].collectionId, "");
  EXPECT_EQ(list[1].path, "/webdav/alice/Secret/");
  EXPECT_EQ(list[1].resourceType, "");
  EXPECT_EQ(list[1].displayName, "");
  EXPECT_EQ(list[1].etag, "\"e:1\"");
}

TEST_F(PVWebdavClientListingTest, DefaultRootsComeFromTheUsersPrincipal) {
  EXPECT_EQ((std::unordered_set<std::string>{"/webdav/alice/"}), client->getDefaultRoots());
  // The root is not derived from the user name: the client asks the user's principal, and this is
  // its first PROPFIND.
  EXPECT_EQ("/webdav/users/alice/", requests("PROPFIND")[0]["target"]);
}

// The server escapes the href ("@" as "%40", a blank as "%20"); the roots compare with
// listed paths, which are decoded, so they are decoded too.
TEST_F(PVWebdavClientListingTest, DefaultRootsAreDecodedServerPaths) {
  struct Case {
    const char* user;
    const char* root;
  };
  // The last row holds both "&" and "+". Decoding a path must leave "+" alone; reading it as a
  // blank, as in form data, would give "/webdav/r&d 1/".
  const Case cases[] = {{"me@parvel.test", "/webdav/me@parvel.test/"},
                        {"john smith", "/webdav/john smith/"},
                        {"r&d+1", "/webdav/r&d+1/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    server->control("POST", "account", {{"user", c.user}, {"password", "p"}});
    // The user name is set by init, so each account gets a client of its own. The one from SetUp
    // remains signed in as alice.
    ClientPtr other(new PVWebdavClient());
    ASSERT_TRUE(other->init(server->url(), c.user, "p"));
    EXPECT_EQ((std::unordered_set<std::string>{c.root}), other->getDefaultRoots());
  }
}

TEST_F(PVWebdavClientListingTest, NeonFlattensAnHrefWithItsNamespaceDeclaration) {
  // The raw value behind getDefaultRoots, as neon hands it over from the server's 207.
  ne_session* session = ne_session_create("http", "127.0.0.1", server->port());
  // neon calls this for a challenge and stops when the result is not zero. Returning the attempt
  // number, which starts at 0, offers the password once and then gives up instead of repeating a
  // refused one.
  ne_set_server_auth(
      session,
      [](void*, const char*, int attempt, char* user, char* password) {
        snprintf(user, NE_ABUFSIZ, "alice");
        snprintf(password, NE_ABUFSIZ, "alice-password");
        return attempt;
      },
      nullptr);
  // The array is static so that the callback below can use it without capturing: only a lambda
  // without captures converts to the function pointer neon takes. The pair of null pointers ends
  // the list.
  static const ne_propname kName[] = {{PVVendorNamespace, "default-files-URL"}, {nullptr, nullptr}};
  std::string value;
  ASSERT_EQ(NE_OK, ne_simple_propfind(
                       session, "/webdav/users/alice/", NE_DEPTH_ZERO, kName,
                       [](void* userdata, const ne_uri*, const ne_prop_result_set* set) {
                         // neon gives null when the property was not returned with a value.
                         // "(none)" keeps that apart from an empty value in the comparison below.
                         const char* v = ne_propset_value(set, &kName[0]);
                         *static_cast<std::string*>(userdata) = v ? v : "(none)";
                       },
                       &value));
  ne_session_destroy(session);
  // The line breaks around the element and the declaration in single quotes are part of the value.
  // This is the form the strict reading in hrefOnOwnLine accepts, so a change here would break
  // getDefaultRoots too.
  EXPECT_EQ("\n<DAV:href xmlns='DAV:'>/webdav/alice/</DAV:href>\n", value);
}

TEST_F(PVWebdavClientListingTest, AllUsersLeavesOutOnlyTheUsersCollection) {
  server->control("POST", "account",
                  {{"user", "john smith"}, {"password", "p"}, {"displayname", "John Smith"}});
  server->control("POST", "account", {{"user", "c+d"}, {"password", "p"}, {"displayname", "C D"}});
  using Users = std::vector<std::pair<std::string, std::string>>;
  // The pairs hold the user name and the display name. The collection "/webdav/users/" that
  // contains the users must not appear, and names with a blank or "+" come back decoded.
  const Users expected = {{"alice", "Alice Archer"},
                          {"bob", "Bob Baker"},
                          {"c+d", "C D"},
                          {"john smith", "John Smith"}};
  EXPECT_EQ(expected, client->getAllUsers());

  // A users collection without a display name must not cost the first user.
  server->seed({{{"path", "/webdav/users/"}, {"displayname", false}}});
  EXPECT_EQ(expected, client->getAllUsers());
}

TEST_F(PVWebdavClientListingTest, PropfindStoresValuesPerResource) {
  using Key = std::pair<std::string, std::string>;
  // The outer key is the namespace and name of a property, and the inner map goes from a
  // resource's path to its value.
  std::map<Key, std::map<std::string, std::string>> properties;
  // Indexing inserts an empty entry, and that is the request itself: the keys present before the
  // call are the properties asked for, and the call fills in their values.
  properties[{"DAV:", "current-user-principal"}];
  client->propfind("/webdav/", properties, false);
  EXPECT_EQ("/webdav/users/alice/", properties[Key("DAV:", "current-user-principal")]["/webdav/"]);
  // The test never asked for displayname. The client adds it to the request, as the body below
  // shows, and stores its values in the same map.
  EXPECT_EQ("users", properties[Key("DAV:", "displayname")]["/webdav/users/"]);
  const std::string body = requests("PROPFIND")[0]["body"];
  EXPECT_NE(std::string::npos, body.find("current-user-principal"));
  EXPECT_NE(std::string::npos, body.find("displayname"));

  // An empty map asks for everything: the request then says allprop, and the map gains a key for
  // what the server returned. The values are plain text, so a length of 5 arrives as "5".
  std::map<Key, std::map<std::string, std::string>> all;
  client->propfind(kDocs, all, false);
  EXPECT_EQ("5", all[Key("DAV:", "getcontentlength")][kDocs + "a b.txt"]);
  EXPECT_EQ("item-42", all[Key(kVendor, "itemid")][kDocs + "a b.txt"]);
  EXPECT_NE(std::string::npos, requests("PROPFIND")[1]["body"].get<std::string>().find("allprop"));

  std::map<Key, std::map<std::string, std::string>> missing;
  // A missing path is not an error here, just as with ls, so a caller can't learn from this call
  // whether the resource exists.
  EXPECT_NO_THROW(client->propfind("/webdav/alice/missing/", missing, false));
}

TEST(PVWebdavClientHrefTest, HrefLineReadsAsTheRegularExpressionsDo) {
  // The readers' rules as regular expressions; the client reads values without them.
  const std::regex any("\n.*<DAV:href.*>(.+)</DAV:href>\n.*");
  // The strict form accepts only this exact declaration. In both patterns "." doesn't match a line
  // break and the whole value must match, so the element has to stand on the one line between two
  // line breaks.
  const std::regex dav("\n.*<DAV:href xmlns='DAV:'>(.+)</DAV:href>\n.*");
  // Where several readings are possible the greedy parts decide: "a>b" gives "b" in the loose
  // form, because the tag is stretched to the last ">" that leaves some text. Two href lines, or
  // one more line break at the end, make the value fail as a whole.
  const std::vector<std::string> values = {
      "\n<DAV:href>/a/</DAV:href>\n",
      "\n<DAV:href xmlns='DAV:'>/a/</DAV:href>\n",
      "\n  <DAV:href xmlns='DAV:'>/a/</DAV:href>\n  ",
      "\n<DAV:href xmlns='DAV:'>/a/</DAV:href>",
      "<DAV:href xmlns='DAV:'>/a/</DAV:href>\n",
      "\n<DAV:href xmlns='DAV:'></DAV:href>\n",
      "\n<DAV:href>x</DAV:href>\n<DAV:href>y</DAV:href>\n",
      "\n<DAV:href>/a/</DAV:href>\n\n",
      "\n<DAV:href>a>b</DAV:href>\n",
      "\n<DAV:href>a</DAV:href><DAV:href>b</DAV:href>\n",
      "\n<DAV:href xmlns='DAV:'>a<DAV:href xmlns='DAV:'>b</DAV:href>\n",
      "\n<DAV:href xmlns='DAV:'><DAV:href xmlns='DAV:'></DAV:href>\n",
      "\n<DAV:hrefx>/a/</DAV:href>\n",
      "\n<DAV:href>></DAV:href>\n",
      "\n<DAV:href></DAV:href>\n",
      "\n</DAV:href>\n",
      "/plain/text",
      "",
      "\n\n",
  };
  for (const auto& value : values) {
    for (const bool declared : {false, true}) {
      std::smatch match;
      const bool expected = std::regex_match(value, match, declared ? dav : any);
      std::string href;
      EXPECT_EQ(expected, PVWebdavClient::hrefOnOwnLine(value, declared, href))
          << value << (declared ? " (declared)" : "");
      // The text is compared only when a match is expected. What href holds after a refusal is
      // left open.
      if (expected) {
        EXPECT_EQ(match[1].str(), href) << value;
      }
    }
  }
}

TEST_F(PVWebdavClientListingTest, LongHrefValuesAreReadWithoutExhaustingTheStack) {
  // 90,000 characters: beyond what a recursive regular-expression engine survives on
  // a thread's stack, and within neon's limit for one property value (about 100 KB).
  const size_t kLong = 90000;
  const std::string longPath = "/webdav/users/" + std::string(kLong, 'a') + "/";
  // Both values put the href on a line of its own, as the readers require. The second also
  // declares DAV: as its default namespace, which getDefaultRoots insists on; the first does
  // without, as the principal is read by the looser rule.
  server->seed(
      {{{"path", "/webdav/"},
        {"props", {{"{DAV:}current-user-principal", "\n<D:href>" + longPath + "</D:href>\n"}}}},
       {{"path", "/webdav/users/alice/"},
        {"props",
         {{"{" + kVendor + "}default-files-URL",
           "\n<href xmlns=\"DAV:\">" + longPath + "</href>\n"}}}}});
  using Key = std::pair<std::string, std::string>;
  std::map<Key, std::map<std::string, std::string>> properties;
  properties[{"DAV:", "current-user-principal"}];
  client->propfind("/webdav/", properties, false);
  // Compared as booleans: a failure must not print 300,000 characters.
  EXPECT_TRUE(longPath == properties[Key("DAV:", "current-user-principal")]["/webdav/"]);
  EXPECT_TRUE((std::unordered_set<std::string>{longPath}) == client->getDefaultRoots());
}

TEST_F(PVWebdavClientListingTest, DefaultRootNeedsOneHrefLineWithItsDeclaration) {
  // The server's seed names a property as "{namespace}name".
  const std::string key = "{" + kVendor + "}default-files-URL";
  // The first value has the right line but no declaration on the element; the second has the
  // declaration but two lines. In either case there is no root at all, rather than a first or a
  // guessed one.
  for (const std::string& value : {std::string("\n<D:href>/webdav/alice/</D:href>\n"),
                                   std::string("\n<href xmlns=\"DAV:\">/a/</href>\n<href "
                                               "xmlns=\"DAV:\">/b/</href>\n")}) {
    server->seed({{{"path", "/webdav/users/alice/"}, {"props", {{key, value}}}}});
    EXPECT_TRUE(client->getDefaultRoots().empty()) << value;
  }
}

TEST_F(PVWebdavClientListingTest, ShareLinkIsThePublicUrl) {
  EXPECT_EQ("https://share.example/s/abc", client->getShareLink(kDocs + "a b.txt"));
  // A resource without a public link gives an empty string and no exception.
  EXPECT_EQ("", client->getShareLink("/webdav/alice/Empty/"));
}

TEST_F(PVWebdavClientListingTest, ResourceIsFoundByItsServerId) {
  // The second argument is the folder to search in. The result is a single resource with the path
  // and owner filled in.
  const PVWebdavResource file = client->getResourcePathFromServerId("item-42", kDocs);
  EXPECT_EQ(kDocs + "a b.txt", file.path);
  EXPECT_EQ("alice", file.collectionOwner);

  // An id holding "<" and "&" travels as entities and still matches exactly.
  EXPECT_EQ(kUmlaut, client->getResourcePathFromServerId("<x>&", kOdd).path);
  // back() takes the latest SEARCH, since the lookup before it has already logged one.
  const std::string body = requests("SEARCH").back()["body"];
  EXPECT_NE(std::string::npos, body.find("&lt;x&gt;&amp;"));

  // An id that nothing has gives an invalid resource with an empty path, so callers must check
  // isValid() before using it. A folder that doesn't exist throws instead.
  EXPECT_FALSE(client->getResourcePathFromServerId("nothing", kDocs).isValid());
  EXPECT_TRUE(client->getResourcePathFromServerId("nothing", kDocs).path.empty());
  EXPECT_THROW(client->getResourcePathFromServerId("item-42", "/webdav/alice/missing/"),
               PVException);
}

// A folder is looked up by its item id at any depth below the scope, with its tag and
// display name; a file of that id, or an id nothing has, gives nothing.
TEST_F(PVWebdavClientListingTest, CollectionsAreFoundByTheirServerIdAtAnyDepth) {
  // The folder lies three levels below the searched one, and its display name differs from the
  // last part of its path, so a name derived from the path would be noticed.
  server->seed({{{"path", "/webdav/alice/Deep/er/Moved/"},
                 {"itemid", "folder-7"},
                 {"displayname", "Shown"}}});
  const std::vector<PVWebdavResource> found =
      client->findCollectionsById("folder-7", "/webdav/alice/");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ("/webdav/alice/Deep/er/Moved/", found.front().path);
  // The tag comes without its quotes here, whereas the records of dirTree keep them. Tags from the
  // two calls can't be compared directly.
  EXPECT_EQ("folder-7:1", found.front().etag);
  EXPECT_EQ("Shown", found.front().displayName);
  // "item-42" is the id of the file "a b.txt" in the searched tree, so the empty result shows that
  // files are filtered out and not that the id is unknown.
  EXPECT_TRUE(client->findCollectionsById("item-42", "/webdav/alice/").empty());
  EXPECT_TRUE(client->findCollectionsById("nothing", "/webdav/alice/").empty());
  EXPECT_THROW(client->findCollectionsById("folder-7", "/webdav/alice/missing/"), PVException);
}

TEST_F(PVWebdavClientListingTest, ObsoleteLookupSearchesTheOwnersFirstFolder) {
  server->seed({{{"path", "/webdav/bob/Documents/Work/"},
                 {"owner", "bob"},
                 {"collectionid", "Documents/Work"}}});
  // The root belongs to alice, but the search below goes to bob's folder: the owner passed to the
  // call takes the place of the user in the root path.
  client->setRootPath("/webdav/alice/");
  const PVWebdavResource found =
      client->getResourcePathFromServerIdObsolete("bob", "Documents/Work", "");
  EXPECT_EQ("/webdav/bob/Documents/Work/", found.path);
  // The id "Documents/Work" is cut to its first folder, and the request goes to that address
  // without a final slash.
  EXPECT_EQ("/webdav/bob/Documents", requests("SEARCH").back()["target"]);

  // An id of one folder leaves nothing above it but the owner's root, so the search starts there.
  // The result is ignored; only the address asked matters.
  client->getResourcePathFromServerIdObsolete("bob", "Documents", "");
  EXPECT_EQ("/webdav/bob/", requests("SEARCH").back()["target"]);

  EXPECT_EQ(kOdd,
            client->getResourcePathFromServerIdObsolete("alice", "Docs/R&D <1>", "Docs").path);
  EXPECT_EQ("/webdav/alice/Docs", requests("SEARCH").back()["target"]);
}

}  // namespace
