/*
 * Tests the account service against a scripted test server, from the literal request texts through
 * reply parsing to the sign-in cycle on a live websocket. The request tests use static builders
 * alone, and the parsing tests hand made-up replies to a service that is not started. The
 * connection tests start the service, wait until the server or the service reports the wanted
 * state, and then compare what the server received with what the caller was given. The server
 * outlives a single test, so its state is reset and configured again before each one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"
#include "modules/core/tests/modules/parvel/PVAccountTestSupport.h"
#include "modules/core/tests/storage/PVStorageTestSupport.h"
#include "runtime/base/OVException.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVException.h"
#include "webdav/PVNamespaces.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

namespace {

// Expected requests and made-up replies are both built from this constant, so the tests follow its
// value instead of pinning it.
const std::string kNs = PVVendorApiNamespace;

// A reply of the server's account API with `body` inside its result.
std::string result(const std::string& classname, const std::string& body) {
  // The body stands on lines of its own. A body without a line break therefore stays on one line,
  // which matters to the avatar cases.
  return "<iq xmlns=\"" + kNs + "\" id=\"\">\n<rpc>\n<result>\n<classname>" + classname +
         "</classname>\n" + body + "\n</result>\n</rpc>\n</iq>";
}

class SyncParvelWSAPITest
    : public pv::test::PVTestServerSuite<SyncParvelWSAPITest, pvtest::StorageTest> {
 protected:
  // The reset has to come before the two settings. The log test resets the server in mid-test and
  // must post both of them again for the same reason.
  void SetUp() override {
    StorageTest::SetUp();
    server->reset();
    // an older server, whose XML websocket opens without the login challenge
    server->control("POST", "chat", {{"version", "14.2.7"}});
    server->control("POST", "ws/config", {{"greet", false}});
  }
  // Returns a service that is not started, so a test can script the server first. The default
  // password is the one the server accepts; passing another one gives a refused sign-in.
  std::unique_ptr<pv::PVSyncParvelWSAPI> openService(
      const std::string& password = "alice-password") {
    return std::make_unique<pv::PVSyncParvelWSAPI>(ov::fs::OVPath(databaseFile().c_str()),
                                                   server->url(), "alice", password);
  }
  // The messages the server's XML sessions received, oldest session first.
  static std::vector<std::string> received() {
    // Asks the server afresh on each call, so it can be polled inside waitUntil. Flattening loses
    // the borders between connections; tests that need to know which connection carried a message
    // read ws/sessions themselves.
    std::vector<std::string> texts;
    for (const auto& session : server->control("GET", "ws/sessions")) {
      for (const auto& text : session["received"]) texts.push_back(text.get<std::string>());
    }
    return texts;
  }
};

TEST_F(SyncParvelWSAPITest, RequestsAreTheServersExactTexts) {
  // The credential is the base64 form of name, one blank and password, the same text the log test
  // searches for.
  EXPECT_EQ(pv::WSCommandsQueue::authenticationRequest("alice", "alice-password"),
            "<iq xmlns=\"" + kNs +
                "\"><auth><mechanism>plain</mechanism>YWxpY2UgYWxpY2UtcGFzc3dvcmQ=</auth></iq>");
  // an empty password still gives a credential: the name and one blank
  EXPECT_EQ(pv::WSCommandsQueue::authenticationRequest("alice", ""),
            "<iq xmlns=\"" + kNs + "\"><auth><mechanism>plain</mechanism>YWxpY2Ug</auth></iq>");
  // The address becomes element text, so its three markup characters must arrive as entities; a
  // bare < would open a new element inside email.
  EXPECT_EQ(pv::PVSyncParvelWSAPI::avatarRequest("a&b<c>@example.com"),
            "<iq xmlns=\"" + kNs +
                "\" id=\"\">\n"
                "    <rpc>\n"
                "        <commandname>getavatar</commandname>\n"
                "        <commandparams><email>a&amp;b&lt;c&gt;@example.com</email>"
                "</commandparams>\n"
                "    </rpc>\n"
                "</iq>");
  // Unlike the avatar request, this text ends with a line break. White space counts here, because
  // the sign-in test compares the received messages with these builders byte for byte.
  EXPECT_EQ(pv::PVSyncParvelWSAPI::quotaRequest("bob@example.com"),
            "<iq xmlns=\"" + kNs +
                "\" id=\"\">\n"
                "    <rpc>\n"
                "        <commandname>getaccountproperties</commandname>\n"
                "        <commandparams>\n"
                "            <accountemail>bob@example.com</accountemail>\n"
                "            <accountpropertylist>\n"
                "            <item>\n"
                "                <propname>a_quota</propname>\n"
                "            </item>\n"
                "            </accountpropertylist>\n"
                "        </commandparams>\n"
                "    </rpc>\n"
                "</iq>\n");
}

TEST_F(SyncParvelWSAPITest, AvatarReplies) {
  auto service = openService();
  const std::string big(500 * 1024, 'Q');  // far beyond what a regex engine can recurse over
  // 200000 tags of 12 characters make 2.4 million characters without a closing tag. A parser that
  // searched to the end again from each tag would take some 240 billion steps.
  std::string manyOpenings;
  for (int i = 0; i < 200000; ++i) manyOpenings += "<base64data>";
  // Here picture is the expected content of the output string after the call, so a reply that does
  // not parse expects the value set beforehand.
  struct Case {
    const char* name;
    std::string reply;
    bool parsed;
    std::string picture;
  };
  // The table fixes the rules of a match: the class must be TAccountImage, the picture must be at
  // least one character on a single line, and the self-closed element counts as a valid empty
  // picture. On one line the match runs to the last closing tag, so a and b come back with the
  // tags between them.
  const Case cases[] = {
      {"picture", result("TAccountImage", "<base64data>aGVsbG8=</base64data>"), true, "aGVsbG8="},
      {"500 KB picture", result("TAccountImage", "<base64data>" + big + "</base64data>"), true,
       big},
      {"no data", result("TAccountImage", "<base64data/>"), true, ""},
      {"picture on two lines", result("TAccountImage", "<base64data>aGVs\nbG8=</base64data>"),
       false, "unchanged"},
      {"empty element", result("TAccountImage", "<base64data></base64data>"), false, "unchanged"},
      {"another class", result("TAccountQuota", "<base64data>aGVsbG8=</base64data>"), false,
       "unchanged"},
      {"two on one line",
       result("TAccountImage", "<base64data>a</base64data><base64data>b</base64data>"), true,
       "a</base64data><base64data>b"},
      // a server's reply made of opening tags alone is read once, not once per tag
      {"opening tags only", result("TAccountImage", manyOpenings), false, "unchanged"},
      {"opening tags, then a picture on the next line",
       result("TAccountImage", manyOpenings + "\n<base64data>aGVsbG8=</base64data>"), true,
       "aGVsbG8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand so that a failed parse which still writes to the output shows up, even if
    // it only clears it.
    std::string picture = "unchanged";
    EXPECT_EQ(service->parseAvatar(c.reply, picture), c.parsed);
    EXPECT_EQ(picture, c.picture);
  }
}

TEST_F(SyncParvelWSAPITest, QuotaReplies) {
  auto service = openService();
  // size elements, each followed by a broken quota element: read once, not once each
  std::string manySizes;
  // Each round adds 43 characters, 4.3 million in all. In its case below a valid quota element
  // stands in front of them, which must not help, because the quota has to follow the size.
  for (int i = 0; i < 100000; ++i) manySizes += "<mailboxsize>7</mailboxsize><mailboxquota>x";
  // The value -1 is what both getters give for a quota object that the parser has not filled.
  struct Case {
    const char* name;
    std::string reply;
    bool parsed;
    int64_t used;
    int64_t available;
  };
  // Other elements and line breaks may stand between size and quota, but the order is fixed and a
  // minus sign is no number. 9223372036854775807 is the largest int64_t and still parses, while
  // the twenty-digit value does not fit. When only the quota is out of range, the readable size of
  // 7 is not stored either: both numbers are set or neither.
  const Case cases[] = {
      {"size then quota",
       result("TAccountQuota",
              "<mailboxsize>7</mailboxsize>\n<x/>\r\n<mailboxquota>100"
              "</mailboxquota>"),
       true, 7, 100},
      {"quota then size",
       result("TAccountQuota", "<mailboxquota>100</mailboxquota><mailboxsize>7</mailboxsize>"),
       false, -1, -1},
      {"not a number",
       result("TAccountQuota", "<mailboxsize>7</mailboxsize><mailboxquota>-1</mailboxquota>"),
       false, -1, -1},
      {"another class",
       result("TAccountImage", "<mailboxsize>7</mailboxsize><mailboxquota>100</mailboxquota>"),
       false, -1, -1},
      {"size beyond range",
       result("TAccountQuota",
              "<mailboxsize>99999999999999999999</mailboxsize><mailboxquota>100</mailboxquota>"),
       false, -1, -1},
      {"quota beyond range",
       result("TAccountQuota",
              "<mailboxsize>7</mailboxsize><mailboxquota>99999999999999999999</mailboxquota>"),
       false, -1, -1},
      {"size elements without a quota after them",
       result("TAccountQuota", "<mailboxquota>1</mailboxquota>" + manySizes), false, -1, -1},
      {"largest numbers",
       result("TAccountQuota",
              "<mailboxsize>9223372036854775807</mailboxsize><mailboxquota>"
              "9223372036854775807</mailboxquota>"),
       true, 9223372036854775807, 9223372036854775807},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so numbers from an earlier success cannot pass for the result of
    // a later one.
    pv::api::PVUserQuota quota;
    EXPECT_EQ(service->parseQuota(c.reply, quota), c.parsed);
    EXPECT_EQ(quota.usedSize(), c.used);
    EXPECT_EQ(quota.availableSize(), c.available);
  }
}

TEST_F(SyncParvelWSAPITest, OnlyTheCompactFailureIsNotAuthenticated) {
  auto service = openService();
  const std::string refused = "<iq xmlns=\"" + kNs +
                              "\"><failure type=\"error\"><status>User not authenticated</status>"
                              "</failure></iq>";
  // Written out instead of using EXPECT_THROW because the code and the message of the exception
  // are checked too. The text in front of the reply shows that the failure is found anywhere in
  // the response, not just at its start.
  try {
    service->checkResponse("prefix " + refused);
    ADD_FAILURE() << "no exception";
  } catch (const PVAuthenticationException& e) {
    EXPECT_EQ(e.getCode(), 400);
    EXPECT_NE(e.message().find("User not authenticated"), std::string::npos);
  }
  // The same failure with an id attribute on iq is let through as an ordinary reply; that
  // attribute is the only difference between the two texts.
  EXPECT_TRUE(service->checkResponse(
      "<iq xmlns=\"" + kNs +
      "\" id=\"\"><failure type=\"error\"><status>User not authenticated</status></failure></iq>"));
  EXPECT_TRUE(service->checkResponse(result("TAccountImage", "<base64data/>")));
}

TEST_F(SyncParvelWSAPITest, SignsInAndAsksInRequestOrder) {
  const std::string picture = ov::OVString::base64encode("picture of bob");
  server->control(
      "POST", "chat",
      {{"avatars", {{"bob@example.com", picture}}}, {"quota", {{"size", 5000}, {"used", 1234}}}});
  auto service = openService();
  EXPECT_FALSE(service->isRunning());
  // A true result means the service is running, not that it is signed in. The sign-in finishes
  // later, hence the separate wait.
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(ov::test::waitUntil([&] { return service->isAuthenticated(); }));
  EXPECT_TRUE(service->isRunning());

  // The service is given the plain address of this local object, and the stop at the end of the
  // test comes before it goes out of scope.
  pvtest::ProfileReceiver profile;
  service->getUserAvatarAsync("bob@example.com", &profile);
  EXPECT_TRUE(service->getUserQuota("bob@example.com", &profile));
  service->getUserAvatarAsync("nobody@example.com", &profile);
  ASSERT_TRUE(profile.waitForAvatars(2));
  ASSERT_TRUE(profile.waitForQuotas(1));
  // The caller gets a data URL for a known picture. An account without one is still answered, with
  // an empty string that has no data URL prefix.
  EXPECT_EQ(profile.avatars(), (std::vector<std::string>{"data:image/png;base64," + picture, ""}));
  EXPECT_EQ(profile.quotas()[0].usedSize(), 1234);
  // The available size is the whole quota of 5000, not the 3766 left after subtracting the 1234 in
  // use.
  EXPECT_EQ(profile.quotas()[0].availableSize(), 5000);

  std::string value;
  // The cache keeps the bare base64 text without the data URL prefix, and a quota as used and
  // available size joined by a semicolon. A missing picture is cached too: the lookup succeeds
  // with an empty value, so callers must look at the value as well as the result.
  EXPECT_TRUE(service->getFromCache("bob@example.com", "avatar", value));
  EXPECT_EQ(value, picture);
  EXPECT_TRUE(service->getFromCache("nobody@example.com", "avatar", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(service->getFromCache("bob@example.com", "quota", value));
  EXPECT_EQ(value, "1234;5000");

  // the server received the sign-in first, then the requests byte for byte
  const std::vector<std::string> texts = received();
  // One sign-in and three requests are the least that must have arrived. Taking the last three
  // below leaves room for other messages in between.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], pv::WSCommandsQueue::authenticationRequest("alice", "alice-password"));
  const std::vector<std::string> requests(texts.end() - 3, texts.end());
  // The quota request sits between the two avatar requests, which shows that both kinds share one
  // order.
  EXPECT_EQ(requests,
            (std::vector<std::string>{pv::PVSyncParvelWSAPI::avatarRequest("bob@example.com"),
                                      pv::PVSyncParvelWSAPI::quotaRequest("bob@example.com"),
                                      pv::PVSyncParvelWSAPI::avatarRequest("nobody@example.com")}));
  EXPECT_TRUE(service->stop(true));
  EXPECT_FALSE(service->isRunning());
  EXPECT_FALSE(service->isAuthenticated());
}

TEST_F(SyncParvelWSAPITest, ThePasswordNeverReachesTheLog) {
  ov::test::LogCapture log;
  for (const char* password : {"alice-password", "wrong-password"}) {
    SCOPED_TRACE(password);
    auto service = openService(password);
    service->start();
    // Waits for the sign-in to arrive, so the message that carries the password has been sent
    // before the log is searched.
    ASSERT_TRUE(ov::test::waitUntil([&] { return !received().empty(); }));
    // a request after the sign-in is logged as it is sent: the log is being written
    std::shared_future<std::string> reply =
        service->wsrequest(pv::PVSyncParvelWSAPI::avatarRequest("bob@example.com"));
    ASSERT_TRUE(reply.valid());
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    service->stop(true);
    EXPECT_GE(log.count("getavatar"), 1u);
    EXPECT_EQ(log.count(password), 0u);
    // The password travels in this encoded form, so finding no plain password in the log would not
    // be enough.
    EXPECT_EQ(log.count(ov::OVString::base64encode(std::string("alice ") + password)), 0u);
    // SetUp runs once per test, not once per password, so the next round needs the empty session
    // list and the older server's settings restored here.
    server->reset();
    server->control("POST", "chat", {{"version", "14.2.7"}});
    server->control("POST", "ws/config", {{"greet", false}});
  }
}

TEST_F(SyncParvelWSAPITest, ARefusedSignInLeavesEveryRequestNotAuthenticated) {
  auto service = openService("wrong-password");
  service->start();
  // the sign-in was answered, with a failure
  ASSERT_TRUE(ov::test::waitUntil([&] { return received().size() >= 1; }));
  std::shared_future<std::string> reply =
      service->wsrequest(pv::PVSyncParvelWSAPI::avatarRequest("bob@example.com"));
  // After a refusal the request is still sent and its future is valid; the refusal is found only
  // when the reply is checked. A stopped service, in contrast, returns an invalid future.
  ASSERT_TRUE(reply.valid());
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THROW(service->checkResponse(reply.get()), PVAuthenticationException);
  EXPECT_FALSE(service->isAuthenticated());

  // a job meets the same answer and delivers nothing; the next job still runs
  pvtest::ProfileReceiver profile;
  service->getUserAvatarAsync("bob@example.com", &profile);
  service->getUserQuota("bob@example.com", &profile);
  // Four messages are the sign-in, the direct request above and one for each of the two jobs. The
  // fourth shows that the first job's failure did not hold up the second.
  ASSERT_TRUE(ov::test::waitUntil([&] { return received().size() >= 4; }));
  service->stop(true);
  EXPECT_TRUE(profile.avatars().empty());
  EXPECT_TRUE(profile.quotas().empty());
}

TEST_F(SyncParvelWSAPITest, AStoppedServiceSendsNothing) {
  auto service = openService();
  service->start();
  ASSERT_TRUE(ov::test::waitUntil([&] { return service->isAuthenticated(); }));
  service->stop(true);
  // An invalid future has no shared state, so callers must test valid() before they wait on it or
  // read it.
  EXPECT_FALSE(service->wsrequest(pv::PVSyncParvelWSAPI::avatarRequest("bob@example.com")).valid());
  // a later start signs in again
  service->start();
  EXPECT_TRUE(ov::test::waitUntil([&] { return service->isAuthenticated(); }))
      << server->control("GET", "ws/sessions").dump();
}

TEST_F(SyncParvelWSAPITest, ALostConnectionSignsInAgainBeforeFurtherRequests) {
  const std::string picture = ov::OVString::base64encode("picture of bob");
  server->control("POST", "chat", {{"avatars", {{"bob@example.com", picture}}}});
  auto service = openService();
  service->start();
  ASSERT_TRUE(ov::test::waitUntil([&] { return service->isAuthenticated(); }));
  server->control("POST", "ws/drop");
  // the new connection knows nothing of the old sign-in
  ASSERT_TRUE(ov::test::waitUntil([&] {
    const auto sessions = server->control("GET", "ws/sessions");
    return sessions.size() == 2 && sessions[1]["received"].size() >= 1;
  }));
  ASSERT_TRUE(ov::test::waitUntil([&] { return service->isAuthenticated(); }));
  pvtest::ProfileReceiver profile;
  service->getUserAvatarAsync("bob@example.com", &profile);
  ASSERT_TRUE(profile.waitForAvatars(1));
  EXPECT_EQ(profile.avatars()[0], "data:image/png;base64," + picture);
}

TEST_F(SyncParvelWSAPITest, ASignInCutOffByALostConnectionIsRepeatedOnTheNextOne) {
  const std::string picture = ov::OVString::base64encode("picture of bob");
  server->control("POST", "chat", {{"avatars", {{"bob@example.com", picture}}}});
  // the first sign-in gets no answer before its connection goes down
  server->control("POST", "ws/script", {{"replies", {{{"none", true}}}}});
  auto service = openService();
  service->start();
  // The drop must come after the sign-in has reached the server; otherwise there would be no
  // unanswered sign-in to repeat.
  ASSERT_TRUE(ov::test::waitUntil([&] { return received().size() == 1; }));
  EXPECT_FALSE(service->isAuthenticated());
  server->control("POST", "ws/drop");

  ASSERT_TRUE(ov::test::waitUntil([&] { return service->isAuthenticated(); }))
      << server->control("GET", "ws/sessions").dump();
  const auto sessions = server->control("GET", "ws/sessions");
  // Exactly two sessions: the one that was dropped and a single new one, whose first message must
  // be the complete sign-in again.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1]["received"].at(0).get<std::string>(),
            pv::WSCommandsQueue::authenticationRequest("alice", "alice-password"));
  pvtest::ProfileReceiver profile;
  service->getUserAvatarAsync("bob@example.com", &profile);
  ASSERT_TRUE(profile.waitForAvatars(1));
  EXPECT_EQ(profile.avatars()[0], "data:image/png;base64," + picture);
}

}  // namespace
