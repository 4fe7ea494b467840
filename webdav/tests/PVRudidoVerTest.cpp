/*
 * Calls PVRudidoVer against the suite's test server and compares the returned values and, in
 * several tests, the requests the server logged. The client signs in when a call first needs a
 * token and keeps that token for later calls; failures come back as empty strings or an empty
 * optional. A test shapes the server's replies first, through settings or through faults that
 * replace a reply, and then lets a client make its calls. The version comparison that separates
 * XML servers from JSON servers is tested without a server.
 */
#include "webdav/PVRudidoVer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVServerVersion.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using nlohmann::json;
using pv::test::PVTestServer;

namespace {

// The pattern of a random (version 4) UUID in lower case: the third group starts with 4, the
// fourth with 8, 9, a or b.
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// A GIF header of the given size, padded to a plausible file.
std::string gifOf(uint16_t width, uint16_t height) {
  std::string bytes = "GIF89a";
  // GIF stores the size low byte first, directly behind the six-byte signature: a width of 1
  // becomes the bytes 1, 0.
  bytes += static_cast<char>(width & 0xFF);
  bytes += static_cast<char>(width >> 8);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>(height >> 8);
  // The explicit length is needed because the text contains zero bytes, which would otherwise end
  // it early.
  bytes += std::string("\x80\x00\x00\xff\xff\xff\x00\x00\x00\x3b", 10);
  return bytes;
}

// The signature and IHDR chunk of a PNG of the given size.
std::string pngOf(uint32_t width, uint32_t height) {
  // These 16 bytes are the 8-byte signature, the chunk length 13 and the chunk name. As they
  // contain zeros, the length has to be given.
  std::string bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
  // PNG stores the size high byte first, so 2 becomes the bytes 0, 0, 0, 2.
  for (uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  bytes += std::string("\x08\x06\x00\x00\x00\x1f\x15\xc4\x89", 9);
  return bytes;
}

class PVRudidoVerTest : public pv::test::PVTestServerSuite<PVRudidoVerTest> {
 protected:
  void SetUp() override { server->reset(); }

  // Each call gives a new client that has not signed in yet. The base address ends with a slash,
  // and the method names follow directly behind it.
  std::unique_ptr<PVRudidoVer> client(const std::string& password = "alice-password") {
    return std::make_unique<PVRudidoVer>(server->url() + "/rudidover/", "alice", password,
                                         "PVNotificationClient");
  }
  void configure(const json& settings) { server->control("POST", "chat", settings); }

  // The request-log entries for one chat API method, oldest first.
  json requestsTo(const std::string& method) {
    json found = json::array();
    for (const json& entry : server->requestLog()) {
      if (entry["path"] == "/rudidover/" + method) found.push_back(entry);
    }
    return found;
  }
};

TEST_F(PVRudidoVerTest, EveryCallSendsItsExactRequestAndSignsInOnce) {
  auto api = client();
  EXPECT_EQ("14.3.1", api->getServerVersion());
  EXPECT_FALSE(api->isOldServerVersion());
  EXPECT_EQ("100:7", api->getQuota());
  // The user's name is not known yet: it comes with the reply that getWssPath() reads, so it is
  // empty here and "Alice Archer" below.
  EXPECT_EQ("", api->getUserName());
  const std::string deviceId = api->getWssPath();
  EXPECT_TRUE(std::regex_match(deviceId, std::regex("dev-alice-[0-9]+"))) << deviceId;
  EXPECT_EQ("Alice Archer", api->getUserName());
  std::string id = "etag-17";
  EXPECT_EQ("ticket-etag-17", api->getShortLink(id));
  std::string folder = "F7";
  std::string account = "bob";
  const auto info = api->getFolderInfo(folder, account);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ("parent-of-bob-F7", info->at("parentId"));
  // The key is matched letter by letter, and at() throws for any other spelling.
  EXPECT_EQ("F7", info->at("fodlerId"));

  const json logins = requestsTo("pvauthentication.login.plain");
  ASSERT_EQ(1u, logins.size()) << "the token is kept for the client's lifetime";
  EXPECT_TRUE(std::regex_match(
      logins[0]["body"].get<std::string>(),
      std::regex(
          "\\{\"external_deviceid\":\"" + kUuid +
          "-PVNotificationClient\",\"password\":\"alice-password\",\"username\":\"alice\"\\}")))
      << logins[0]["body"];
  const std::string token = "token-alice-1";
  // The bodies are compared as text, so the order of the members, which is alphabetical, and the
  // absence of blanks are part of what is checked.
  EXPECT_EQ(
      "{\"return_channels\":true,\"return_conversations\":true,\"return_user\":true,"
      "\"token\":\"" +
          token + "\"}",
      requestsTo("rtm.connect")[0]["body"]);
  EXPECT_EQ("{\"deviceid\":\"etag-17\",\"id\":\"etag-17\",\"token\":\"" + token + "\"}",
            requestsTo("files.invite")[0]["body"]);
  // The folder belongs to "bob", not to the signed-in user, and is sent as ~bob\F7. JSON doubles
  // the backslash, and the C++ literal doubles it once more.
  EXPECT_EQ("{\"id\":\"~bob\\\\F7\",\"token\":\"" + token + "\"}",
            requestsTo("files.folders.info")[0]["body"]);

  for (const json& entry : server->requestLog()) {
    EXPECT_EQ(200, entry["status"]) << entry["path"] << " " << entry["body"];
    EXPECT_EQ("VoduriVodaze/1.0", PVTestServer::header(entry, "User-Agent"));
    // header() reports through its last argument whether the header was there, which an empty
    // value alone would not tell.
    bool hasToken = false;
    PVTestServer::header(entry, "Authorization", &hasToken);
    EXPECT_FALSE(hasToken) << "the API carries credentials in its bodies only";
    if (entry["method"] == "POST") {
      EXPECT_EQ("application/json; charset=utf-8", PVTestServer::header(entry, "Content-Type"));
      // An Expect header would ask the server for an interim answer before the body is sent.
      bool expect = false;
      PVTestServer::header(entry, "Expect", &expect);
      EXPECT_FALSE(expect);
    }
  }
}

TEST_F(PVRudidoVerTest, RedirectedPostsTakeTheirPasswordAndTokenToTheirOwnHostOnly) {
  const std::string port = std::to_string(server->port());
  struct Case {
    const char* method;  // the POST that is redirected
    int status;
    const char* host;  // where the redirect points
    bool followed;
  };
  const Case cases[] = {
      {"pvauthentication.login.plain", 307, "localhost", false},
      {"pvauthentication.login.plain", 308, "localhost", false},
      {"pvauthentication.login.plain", 302, "localhost", false},
      {"rtm.connect", 307, "localhost", false},
      {"rtm.connect", 301, "localhost", false},
      {"pvauthentication.login.plain", 307, "127.0.0.1", true},
      {"rtm.connect", 308, "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " to " + c.host);
    server->reset();
    // The redirect leads back to the same path, so the fault may apply only once; otherwise the
    // followed request would be redirected again.
    server->addFault(
        {{"method", "POST"},
         {"path", std::string("/rudidover/") + c.method},
         {"times", 1},
         {"status", c.status},
         {"redirect", std::string("http://") + c.host + ":" + port + "/rudidover/" + c.method}});
    auto api = client();
    const std::string deviceId = api->getWssPath();
    // getWssPath() needs both the sign-in and rtm.connect, so a device id comes back only if the
    // redirected one of the two succeeded.
    EXPECT_EQ(c.followed, !deviceId.empty()) << deviceId;
    for (const json& entry : server->requestLog()) {
      // The Host header may carry the port, hence the comparison by prefix. Only requests
      // addressed to "localhost" are examined; those to the own host are meant to contain the
      // credentials.
      if (PVTestServer::header(entry, "Host").rfind("localhost", 0) != 0) continue;
      const std::string body = entry["body"];
      EXPECT_EQ(std::string::npos, body.find("alice-password")) << body;
      EXPECT_EQ(std::string::npos, body.find("token-alice")) << body;
    }
  }
}

// The sign-in is refused by "ok": false, although the status is 200. The first getShortLink()
// still sends its request, with an empty token, and returns nothing. The failure is not
// remembered, so the second call signs in again and succeeds.
TEST_F(PVRudidoVerTest, FailedSignInSendsAnEmptyTokenAndTheNextCallSignsInAgain) {
  server->addFault({{"method", "POST"},
                    {"path", "/rudidover/pvauthentication.login.plain"},
                    {"times", 1},
                    {"status", 200},
                    {"content_type", "application/json"},
                    {"body", "{\"ok\":false,\"error\":\"invalid_auth\"}"}});
  auto api = client();
  std::string id = "etag-1";
  EXPECT_EQ("", api->getShortLink(id));
  EXPECT_EQ("ticket-etag-1", api->getShortLink(id));

  const json invites = requestsTo("files.invite");
  ASSERT_EQ(2u, invites.size());
  EXPECT_EQ("{\"deviceid\":\"etag-1\",\"id\":\"etag-1\",\"token\":\"\"}", invites[0]["body"]);
  EXPECT_EQ("{\"deviceid\":\"etag-1\",\"id\":\"etag-1\",\"token\":\"token-alice-1\"}",
            invites[1]["body"]);
  EXPECT_EQ(2u, requestsTo("pvauthentication.login.plain").size());
}

TEST_F(PVRudidoVerTest, WrongPasswordGivesEmptyResults) {
  auto api = client("wrong");
  EXPECT_EQ("", api->getWssPath());
  std::string folder = "F1";
  std::string account = "alice";
  EXPECT_FALSE(api->getFolderInfo(folder, account).has_value());
}

TEST_F(PVRudidoVerTest, ServerVersionDecidesOldOrNew) {
  struct Case {
    const char* name;
    json version;  // null: the reply has no "version" member
    bool noAnswer;
    bool old;
  };
  // Servers before 14.3.0 are old, with fields compared as numbers: 14.10.0 is newer because 10 is
  // greater than 3. A reply that lacks the version counts as old, whereas no reply at all does
  // not.
  const Case cases[] = {
      {"json server", "14.3.1", false, false},
      {"exactly the first json version", "14.3.0", false, false},
      {"two-digit minor is newer", "14.10.0", false, false},
      {"next major", "15.0", false, false},
      {"xml server", "14.2.9", false, true},
      {"single-digit major is older", "9.0.0", false, true},
      {"reply without version", nullptr, false, true},
      {"no answer", "14.3.1", true, false},
  };
  for (const Case& c : cases) {
    // Resetting comes first, so that it cannot undo the version configured for this row.
    server->reset();
    configure({{"version", c.version}});
    if (c.noAnswer) {
      server->addFault({{"path", "/rudidover/version"}, {"close", "before"}});
    }
    EXPECT_EQ(c.old, client()->isOldServerVersion()) << c.name;
  }
}

TEST(PVServerVersionTest, ComparesFieldsAsNumbers) {
  struct Case {
    const char* version;
    bool before;
  };
  // Missing fields count as 0: "14.3" equals 14.3.0, while "14" comes before it. The first
  // differing field decides, so 14.2.99 is older. Text without a leading number, also one starting
  // with a blank, comes before the limit, and text behind the numbers is ignored. Numbers too
  // large for an integer type still count as large and must not wrap round to small ones.
  const Case cases[] = {{"14.3.0", false},
                        {"14.3", false},
                        {"14.4", false},
                        {"14.10.0", false},
                        {"15", false},
                        {"14.2.9", true},
                        {"9.0", true},
                        {"", true},
                        {"beta", true},
                        {"14.3.0-rc1", false},
                        {"14.2.99", true},
                        // Odd texts a server may send.
                        {"14", true},
                        {"14.3.0.1", false},
                        {"14.2.9.9", true},
                        {"a.b.c", true},
                        {"99999999999.0.0", false},
                        {"999999999999999999999999999.0.0", false},
                        {"14.99999999999999999999", false},
                        {"..", true},
                        {" 14.3.0", true},
                        {"14.3.0\n", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.before, PVIsVersionBefore(c.version, PVJsonProtocolVersion)) << c.version;
  }
}

TEST_F(PVRudidoVerTest, QuotaNeedsBothNumbers) {
  struct Case {
    const char* name;
    json quota;
    const char* expected;
  };
  // Fractions are cut off, not rounded: 100.9 gives 100. The largest accepted number is 2^63 - 1.
  // The floating-point row just above it is exactly 2^63, which a comparison with the limit
  // converted to double would let through, because that conversion rounds up to the same value.
  const Case cases[] = {
      {"integers", {{"size", 100}, {"used", 7}}, "100:7"},
      {"floating point is truncated", {{"size", 100.9}, {"used", 7.2}}, "100:7"},
      {"large numbers", {{"size", 53687091200LL}, {"used", 1}}, "53687091200:1"},
      {"largest signed", {{"size", 9223372036854775807LL}, {"used", 0}}, "9223372036854775807:0"},
      // Numbers a signed 64-bit value cannot hold are no quota.
      {"beyond signed 64 bits", {{"size", 18446744073709551615ULL}, {"used", 7}}, ""},
      {"huge floating point", {{"size", 1e300}, {"used", 7}}, ""},
      {"huge negative floating point", {{"size", 100}, {"used", -1e300}}, ""},
      {"floating point just too large", {{"size", 9223372036854775808.0}, {"used", 7}}, ""},
      {"without used", {{"size", 100}}, ""},
      {"size as text", {{"size", "100"}, {"used", 7}}, ""},
      {"quota not an object", "100:7", ""},
  };
  for (const Case& c : cases) {
    configure({{"quota", c.quota}});
    EXPECT_EQ(c.expected, client()->getQuota()) << c.name;
  }
}

TEST_F(PVRudidoVerTest, AvatarsSkipOnePixelPlaceholders) {
  const std::string twoByOne = pngOf(2, 1);
  configure({{"avatars",
              {{"gif@example.com", ov::OVString::base64encode(gifOf(1, 1))},
               {"png@example.com", ov::OVString::base64encode(pngOf(1, 1))},
               {"wide@example.com", ov::OVString::base64encode(twoByOne)},
               {"gif2@example.com", ov::OVString::base64encode(gifOf(1, 2))},
               {"a&b=c@example.com", ov::OVString::base64encode(twoByOne)},
               {"a b@example.com", ov::OVString::base64encode(twoByOne)},
               {"x\r\nX-Injected: 1@example.com", ov::OVString::base64encode(twoByOne)},
               {"x#y?z@example.com", ov::OVString::base64encode(twoByOne)},
               {"two@at@example.com", ov::OVString::base64encode(twoByOne)}}}});
  auto api = client();
  struct Case {
    std::string email;
    std::string expected;
  };
  // A picture is dropped only if both sides are one pixel: 2 x 1 and 1 x 2 are returned, as the
  // same base64 text the server was given.
  const Case cases[] = {
      {"gif@example.com", ""},
      {"png@example.com", ""},
      {"wide@example.com", ov::OVString::base64encode(twoByOne)},
      {"gif2@example.com", ov::OVString::base64encode(gifOf(1, 2))},
      {"unknown@example.com", ""},  // 404
      // Percent-encoded, so the address cannot add query parameters of its own.
      {"a&b=c@example.com", ov::OVString::base64encode(twoByOne)},
      // Blanks, line breaks, "#", "?" and a second "@" reach the server as they are.
      {"a b@example.com", ov::OVString::base64encode(twoByOne)},
      {"x\r\nX-Injected: 1@example.com", ov::OVString::base64encode(twoByOne)},
      {"x#y?z@example.com", ov::OVString::base64encode(twoByOne)},
      {"two@at@example.com", ov::OVString::base64encode(twoByOne)},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string email = c.email;
    EXPECT_EQ(c.expected, api->getAvatar(email)) << c.email;
  }
  // One address contains a line break followed by header text. It has to stay part of the encoded
  // address and must not become a header of the request.
  for (const json& entry : server->requestLog()) {
    bool injected = false;
    PVTestServer::header(entry, "X-Injected", &injected);
    EXPECT_FALSE(injected);
  }
  // Index 5 is the sixth row's request: the five rows before it send one each, and no sign-in
  // comes first. A row inserted above it would shift the index.
  EXPECT_EQ("/rudidover/files.avatar?email=a%26b%3Dc%40example.com",
            server->requestLog()[5]["target"]);
}

TEST_F(PVRudidoVerTest, FailedStatusesAreLoggedByKind) {
  ov::test::LogCapture log;
  // With the prefix flag the fault applies to each path below /rudidover/, so all four calls fail
  // in the same way.
  server->addFault({{"path", "/rudidover/"}, {"prefix", true}, {"status", 500}});
  auto api = client();
  EXPECT_EQ("", api->getServerVersion());
  EXPECT_EQ("", api->getQuota());
  std::string email = "alice@example.com";
  EXPECT_EQ("", api->getAvatar(email));
  EXPECT_EQ("", api->getWssPath());

  const std::string base = server->url() + "/rudidover/";
  // A failed GET is logged as "failed", a POST as "answered", and a failed avatar request is not
  // logged at all. The line break in the expected text makes sure that nothing follows the status
  // code.
  EXPECT_EQ(1u, log.count("HTTP GET request to " + base + "version failed with status code 500\n"));
  EXPECT_EQ(1u, log.count("HTTP GET request to " + base +
                          "users.getQuota failed with status code 500\n"));
  EXPECT_EQ(0u, log.count("files.avatar"));
  EXPECT_EQ(1u, log.count("HTTP POST request to " + base +
                          "pvauthentication.login.plain answered with status code 500\n"));
  EXPECT_EQ(0u, log.count("alice-password"));
}

TEST_F(PVRudidoVerTest, MalformedRepliesGiveEmptyResults) {
  struct Case {
    const char* name;
    const char* body;
  };
  // The bodies arrive with status 200, so their content alone leads to the empty result. "ok" has
  // to be the boolean true, not 1, and a numeric version is not turned into text.
  const Case cases[] = {
      {"not json", "<html>"},
      {"array", "[1,2]"},
      {"no ok", "{\"version\":\"14.3.1\"}"},
      {"ok not boolean", "{\"ok\":1,\"version\":\"14.3.1\"}"},
      {"ok false", "{\"ok\":false,\"version\":\"14.3.1\"}"},
      {"version not text", "{\"ok\":true,\"version\":14}"},
  };
  for (const Case& c : cases) {
    server->reset();
    server->addFault({{"path", "/rudidover/version"},
                      {"status", 200},
                      {"content_type", "application/json"},
                      {"body", c.body}});
    EXPECT_EQ("", client()->getServerVersion()) << c.name;
  }
}

TEST_F(PVRudidoVerTest, ReplyWithoutRealNameKeepsTheKnownName) {
  auto api = client();
  ASSERT_FALSE(api->getWssPath().empty());
  // From here on the reply carries neither a name nor a device id. The path is therefore empty,
  // but the name learned from the first reply must not be overwritten.
  configure({{"real_name", false}, {"deviceid", false}});
  EXPECT_EQ("", api->getWssPath());
  EXPECT_EQ("Alice Archer", api->getUserName());
}

TEST_F(PVRudidoVerTest, OneClientServesSeveralThreadsAtOnce) {
  auto api = client();
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock; they are read only after
  // all threads have been joined.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The other
    // variables outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string id = "item-" + std::to_string(t) + "-" + std::to_string(i);
        if (api->getShortLink(id) == "ticket-" + id && api->getQuota() == "100:7") ++good[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ((std::vector<int>{5, 5, 5, 5}), good);
  // All four threads may start without a token, yet only one of them may sign in while the others
  // use its result.
  EXPECT_EQ(1u, requestsTo("pvauthentication.login.plain").size())
      << "the threads share one sign-in";
}

TEST_F(PVRudidoVerTest, UnreachableServerGivesEmptyResults) {
  // Built directly, because client() points to the running test server, and this test needs an
  // address where no server is expected to listen.
  PVRudidoVer api("http://127.0.0.1:1/rudidover/", "alice", "alice-password", "test");
  EXPECT_EQ("", api.getServerVersion());
  // A server that cannot be reached says nothing of its age.
  EXPECT_FALSE(api.isOldServerVersion());
  EXPECT_EQ("", api.getWssPath());
}

}  // namespace
