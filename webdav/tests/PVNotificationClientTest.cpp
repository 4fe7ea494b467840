/*
 * Runs a PVNotificationClient against the suite's test server and checks which calls reach its two
 * listeners and what it sends back. The version the server reports selects the protocol: 14.2.9
 * leads to the XML login and subscription, 14.3.1 to the JSON channel. The recorders store calls
 * under a lock, and the tests poll them until an expected call shows up. That a message had no
 * effect is shown with a marker: it is pushed after the message, and once its own effect is
 * visible the message has been dealt with. This relies on messages being handled in the order they
 * were pushed.
 */
#include "webdav/PVNotificationClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using nlohmann::json;
using ov::test::waitUntil;
using pv::test::PVTestServer;

namespace {

// Writes every call as "name(arg,arg,...)".
class Recorder {
 public:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(call);
  }
  // Returns a copy, so the caller can walk through the calls without the lock while the client
  // goes on adding new ones.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
  }
  // The lock is taken inside calls(); taking it here as well would lock a non-recursive mutex
  // twice. The whole text must match, arguments included.
  bool has(const std::string& call) const {
    for (const auto& c : calls()) {
      if (c == call) return true;
    }
    return false;
  }

 private:
  // Mutable, because the const method calls() has to lock it.
  mutable std::mutex _mutex;
  std::vector<std::string> _calls;
};

// Records the arguments in the order they were passed, so exchanged item and folder ids show up as
// a different text.
class RecordingListener : public PVNotificationClientListener, public Recorder {
 public:
  void onFolderCreated(const std::string& a, const std::string& p) override {
    add("onFolderCreated(" + a + "," + p + ")");
  }
  void onFolderUpdated(const std::string& a, const std::string& i, const std::string& f) override {
    add("onFolderUpdated(" + a + "," + i + "," + f + ")");
  }
  void onFolderDeleted(const std::string& a, const std::string& p) override {
    add("onFolderDeleted(" + a + "," + p + ")");
  }
  void onItemAdded(const std::string& a, const std::string& i, const std::string& f) override {
    add("onItemAdded(" + a + "," + i + "," + f + ")");
  }
  void onItemUpdated(const std::string& a, const std::string& i, const std::string& f) override {
    add("onItemUpdated(" + a + "," + i + "," + f + ")");
  }
  void onItemDeleted(const std::string& a, const std::string& i, const std::string& f) override {
    add("onItemDeleted(" + a + "," + i + "," + f + ")");
  }
};

class RecordingEvents : public PVNotificationClientConnectionEventListener, public Recorder {
 public:
  void onConnectionOpened() override { add("opened"); }
  void onConnectionError() override { add("error"); }
  void onAuthenticated() override { add("authenticated"); }
  void onAuthenticationFailed() override { add("authenticationFailed"); }
  void onSubscribed() override { add("subscribed"); }
  void onConnectionReserved() override { add("reserved"); }
  void onConnectionClosed() override { add("closed"); }
};

class PVNotificationClientTest : public pv::test::PVTestServerSuite<PVNotificationClientTest> {
 protected:
  // Resetting before each test, not after it, keeps a test that ended early from influencing the
  // next one.
  void SetUp() override { server->reset(); }

  // The order matters: the version must be set before the client asks for it, and both listeners
  // must be in place before start(), or early events such as "opened" could be missed. The
  // returned client is a local of the test body and so is destroyed before the fixture's
  // recorders.
  std::unique_ptr<PVNotificationClient> start(const std::string& version,
                                              const std::string& password = "alice-password") {
    server->control("POST", "chat", {{"version", version}});
    auto client =
        std::make_unique<PVNotificationClient>(server->url(), "alice", "example.com", password);
    // The converted pointers share ownership with the fixture's recorders, so the test reads the
    // same objects the client was given.
    std::shared_ptr<PVNotificationClientListener> asListener = listener;
    std::shared_ptr<PVNotificationClientConnectionEventListener> asEvents = events;
    client->setListener(asListener);
    client->setConnectionEventListener(asEvents);
    client->start();
    return client;
  }

  json sessions() { return server->control("GET", "ws/sessions"); }
  void push(const std::string& text) { server->control("POST", "ws/push", {{"text", text}}); }

  // Pushes each message, then a marker notification, and waits until the marker has
  // arrived: by then every message before it has been handled.
  std::vector<std::string> deliver(const std::vector<std::string>& messages,
                                   const std::string& marker, const std::string& markerCall) {
    for (const auto& message : messages) push(message);
    push(marker);
    // `listener` has to be new for each delivery: has() searches everything recorded, so a marker
    // left from an earlier delivery would end the wait at once. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return listener->has(markerCall); }));
    std::vector<std::string> calls = listener->calls();
    // The marker is removed only where it is the last call. Otherwise it stays in the result and
    // makes the caller's comparison fail.
    if (!calls.empty() && calls.back() == markerCall) calls.pop_back();
    return calls;
  }

  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

// `body` behind a document type whose entity &l9; expands to 10^9 characters.
std::string billionLaughs(const std::string& body) {
  std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE iq [<!ENTITY l0 \"ha\">";
  // Each level consists of ten references to the one below: l1 stands for 10 copies of "ha", l2
  // for 100 and l9 for 10^9, while the document itself holds only ten short declarations.
  for (int level = 1; level <= 9; ++level) {
    std::string value;
    for (int i = 0; i < 10; ++i) value += "&l" + std::to_string(level - 1) + ";";
    doctype += "<!ENTITY l" + std::to_string(level) + " \"" + value + "\">";
  }
  return doctype + "]>" + body;
}

// The attributes are inserted as they are, so the caller supplies quotes and spaces and must
// escape special characters.
std::string notify(const std::string& attributes) {
  return "<iq xmlns=\"urn:x-halden-orvane:parvel:api\" id=\"\"><notify " + attributes + "/></iq>";
}

TEST_F(PVNotificationClientTest, XmlLoginPassesTheServersDigestCheckAndSubscribes) {
  ov::test::LogCapture log;
  auto client = start("14.2.9");
  ASSERT_TRUE(waitUntil([&] { return events->has("subscribed"); }));
  // "subscribed" is the last of the three events, so after the wait the list is complete.
  // Comparing it as a whole also checks the order and rules out repeated events.
  EXPECT_EQ((std::vector<std::string>{"opened", "authenticated", "subscribed"}), events->calls());
  const json session = sessions().at(0);
  EXPECT_EQ("/", session["path"]) << "the older generation is not on a chat API path";
  EXPECT_EQ("xmpp", session["protocol"]);
  EXPECT_EQ("ok", session["login"]);
  EXPECT_TRUE(session["subscribed"].get<bool>());
  // The digest answer is in the log only masked.
  EXPECT_EQ(1u, log.count("Sending Message: (credentials withheld"));
  EXPECT_EQ(0u, log.count("xmpp-sasl\">RGlnZXN0"));
  EXPECT_EQ(1u, log.count("<subscribe xmlns=\"api:iq:control\">"));
}

// Waiting for the failure event first gives the check for "authenticated" its meaning: by then the
// login has been decided. The server's own session record has to agree.
TEST_F(PVNotificationClientTest, WrongPasswordFailsTheXmlLogin) {
  auto client = start("14.2.9", "wrong");
  ASSERT_TRUE(waitUntil([&] { return events->has("authenticationFailed"); }));
  EXPECT_FALSE(events->has("authenticated"));
  EXPECT_EQ("failed", sessions().at(0)["login"]);
}

TEST_F(PVNotificationClientTest, XmlNotifyElementsReachTheListener) {
  auto client = start("14.2.9");
  ASSERT_TRUE(waitUntil([&] { return events->has("subscribed"); }));
  // `calls` lists everything the message may cause; an empty list means that it must reach no
  // listener method.
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> calls;
  };
  const std::string gw = "service=\"GW\" ";
  // An acl change counts as a folder created or deleted, but only for another user: bob's F2 is
  // reported, alice's own is not. Folder type "C" is ignored for an added item, and type "U" lets
  // an add through but not a delete. The service must be exactly "GW". In the "malformed xml" case
  // the notify element for I6 is complete, yet nothing is reported, because the message as a whole
  // is not well-formed.
  const Case cases[] = {
      {"folder add",
       notify(gw + "email=\"alice\" action=\"add\" type=\"folder\" item=\"F1\" "
                   "folder=\"P\" folder-type=\"F\""),
       {"onFolderCreated(alice,F1)"}},
      {"folder update without folder type",
       notify(gw + "email=\"alice\" action=\"update\" type=\"folder\" item=\"F1\" folder=\"P\""),
       {"onFolderUpdated(alice,F1,P)"}},
      {"folder delete",
       notify(gw + "email=\"alice\" action=\"delete\" type=\"folder\" item=\"F1\""),
       {"onFolderDeleted(alice,F1)"}},
      {"item add",
       notify(gw + "email=\"alice\" action=\"add\" type=\"item\" item=\"I1\" folder=\"F1\""),
       {"onItemAdded(alice,I1,F1)"}},
      {"item update",
       notify(gw + "email=\"alice\" action=\"update\" type=\"item\" item=\"I1\" folder=\"F1\""),
       {"onItemUpdated(alice,I1,F1)"}},
      {"item delete",
       notify(gw + "email=\"alice\" action=\"delete\" type=\"item\" item=\"I1\" folder=\"F1\""),
       {"onItemDeleted(alice,I1,F1)"}},
      {"acl of the own user",
       notify(gw + "email=\"alice\" action=\"add\" type=\"acl\" folder=\"F2\""),
       {}},
      {"acl add of another user",
       notify(gw + "email=\"bob\" action=\"add\" type=\"acl\" folder=\"F2\""),
       {"onFolderCreated(bob,F2)"}},
      {"acl delete of another user",
       notify(gw + "email=\"bob\" action=\"delete\" type=\"acl\" folder=\"F2\""),
       {"onFolderDeleted(bob,F2)"}},
      {"acl update", notify(gw + "email=\"bob\" action=\"update\" type=\"acl\" folder=\"F2\""), {}},
      {"calendar item",
       notify(gw + "email=\"alice\" action=\"add\" type=\"item\" item=\"I2\" "
                   "folder=\"C1\" folder-type=\"C\""),
       {}},
      {"U folder item add",
       notify(gw + "email=\"alice\" action=\"add\" type=\"item\" item=\"I3\" "
                   "folder=\"U1\" folder-type=\"U\""),
       {"onItemAdded(alice,I3,U1)"}},
      {"U folder item delete",
       notify(gw + "email=\"alice\" action=\"delete\" type=\"item\" "
                   "item=\"I3\" folder=\"U1\" folder-type=\"U\""),
       {}},
      {"unknown action",
       notify(gw + "email=\"alice\" action=\"move\" type=\"item\" item=\"I4\""),
       {}},
      {"other service beside GW",
       "<iq><notify service=\"gw\" email=\"alice\" action=\"add\" type=\"item\" item=\"x\" "
       "folder=\"y\"/><notify service=\"GW\" email=\"alice\" action=\"add\" type=\"item\" "
       "item=\"I5\" folder=\"F5\"/></iq>",
       {"onItemAdded(alice,I5,F5)"}},
      {"malformed xml",
       "<iq><notify service=\"GW\" email=\"alice\" action=\"add\" type=\"item\" "
       "item=\"I6\" folder=\"F6\"/><unclosed></iq>",
       {}},
      {"success decides before notify",
       "<iq><success/>" +
           notify(gw + "email=\"alice\" action=\"add\" type=\"item\" item=\"I7\" "
                       "folder=\"F7\"") +
           "</iq>",
       {}},
      {"entities that multiply",
       billionLaughs(notify(gw + "email=\"&l9;\" action=\"add\" "
                                 "type=\"item\" item=\"I8\" folder=\"F8\"")),
       {}},
  };
  // No case uses the item "marker" or the folder "end", so the marker's call cannot be confused
  // with a case's own.
  const std::string marker = notify(gw +
                                    "email=\"alice\" action=\"add\" type=\"item\" "
                                    "item=\"marker\" folder=\"end\"");
  for (const Case& c : cases) {
    // The previous case's marker has already arrived, so switching the recorder here cannot move
    // one of its calls into this case.
    listener = std::make_shared<RecordingListener>();
    std::shared_ptr<PVNotificationClientListener> asListener = listener;
    client->setListener(asListener);
    EXPECT_EQ(c.calls, deliver({c.message}, marker, "onItemAdded(alice,marker,end)")) << c.name;
  }
}

TEST_F(PVNotificationClientTest, JsonNotificationsReachTheListener) {
  auto client = start("14.3.1");
  // "opened" is the event to wait for here, as this channel has neither the XML login nor its
  // subscription.
  ASSERT_TRUE(waitUntil([&] { return events->has("opened"); }));
  // rfind with position 0 tests for a prefix: the path has to begin with the device id handed out
  // for alice, whose number may vary.
  EXPECT_TRUE(sessions().at(0)["path"].get<std::string>().rfind("/rtm/dev-alice-", 0) == 0);
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(nullptr, client->pvApi());
  EXPECT_EQ("Alice Archer", client->pvApi()->getUserName());

  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> calls;
  };
  // Unlike in the XML messages, the service may be in lower case. Without an accountid the event
  // belongs to the logged-in user, and another account gets a "~" in front: "bob" is reported as
  // "~bob". The item types "File" and "F" pass, "file" does not. Items in the folder "@@trash@@"
  // and messages with a missing or wrongly typed member cause no call. The nested arrays are valid
  // JSON of 4000 and 3000 levels and must neither cause a call nor stop the channel.
  const Case cases[] = {
      {"folder created, service in lower case",
       R"({"service":"gw","type":"folder_created","folder":"F1"})",
       {"onFolderCreated(alice,F1)"}},
      {"accountid of the user",
       R"({"service":"GW","accountid":"alice","type":"folder_deleted","folder":"F1"})",
       {"onFolderDeleted(alice,F1)"}},
      {"accountid of another user",
       R"({"service":"GW","accountid":"bob","type":"folder_created","folder":"F2"})",
       {"onFolderCreated(~bob,F2)"}},
      {"folder updated passes the folder twice",
       R"({"service":"GW","type":"folder_updated","folder":"F3"})",
       {"onFolderUpdated(alice,F3,F3)"}},
      {"other folder event", R"({"service":"GW","type":"folder_moved","folder":"F3"})", {}},
      {"item added",
       R"({"service":"GW","type":"notify","itemtype":"File","action":"add","folderid":"F4","itemid":"I1"})",
       {"onItemAdded(alice,I1,F4)"}},
      {"item deleted in another account",
       R"({"service":"GW","accountid":"bob","type":"notify","itemtype":"F","action":"delete","folderid":"F4","itemid":"I1"})",
       {"onItemDeleted(~bob,I1,F4)"}},
      {"item updated",
       R"({"service":"GW","type":"notify","itemtype":"F","action":"update","folderid":"F4","itemid":"I1"})",
       {"onItemUpdated(alice,I1,F4)"}},
      {"lower-case item type",
       R"({"service":"GW","type":"notify","itemtype":"file","action":"add","folderid":"F4","itemid":"I1"})",
       {}},
      {"trash",
       R"({"service":"GW","type":"notify","itemtype":"F","action":"add","folderid":"@@trash@@","itemid":"I1"})",
       {}},
      {"no item id",
       R"({"service":"GW","type":"notify","itemtype":"F","action":"add","folderid":"F4"})",
       {}},
      {"no item type",
       R"({"service":"GW","type":"notify","action":"add","folderid":"F4","itemid":"I1"})",
       {}},
      {"other service", R"({"service":"XX","type":"folder_created","folder":"F1"})", {}},
      {"no service", R"({"type":"folder_created","folder":"F1"})", {}},
      {"not an object", R"(["GW"])", {}},
      {"not json", "{\"service\":", {}},
      {"deeply nested", std::string(4000, '[') + std::string(4000, ']'), {}},
      {"deeply nested object",
       "{\"service\":\"GW\",\"type\":\"folder_created\",\"folder\":" + std::string(3000, '[') +
           std::string(3000, ']') + "}",
       {}},
      {"number as service", R"({"service":5,"type":"folder_created","folder":"F1"})", {}},
      {"accountid not a string",
       R"({"service":"GW","accountid":["bob"],"type":"folder_created","folder":"F1"})",
       {}},
      {"folder of the wrong type", R"({"service":"GW","type":"folder_created","folder":5})", {}},
      {"no type", R"({"service":"GW","folder":"F1"})", {}},
      {"xml on a json server",
       notify(
           "service=\"GW\" email=\"alice\" action=\"add\" type=\"item\" item=\"I9\" folder=\"F9\""),
       {}},
  };
  const std::string marker = R"({"service":"GW","type":"folder_created","folder":"marker"})";
  // The marker travels over the same connection as the case before it, so its arrival also shows
  // that the channel is still working after a malformed message.
  for (const Case& c : cases) {
    listener = std::make_shared<RecordingListener>();
    std::shared_ptr<PVNotificationClientListener> asListener = listener;
    client->setListener(asListener);
    EXPECT_EQ(c.calls, deliver({c.message}, marker, "onFolderCreated(alice,marker)")) << c.name;
  }
  EXPECT_FALSE(events->has("error")) << "malformed notifications leave the connection alone";
}

TEST_F(PVNotificationClientTest, MalformedAndLongChallengesAreDroppedAndTheChannelGoesOn) {
  // The greeting is turned off before the client connects, so that the challenges it answers are
  // the ones pushed by this test.
  server->control("POST", "ws/config", {{"greet", false}});
  auto client = start("14.2.9");
  ASSERT_TRUE(waitUntil([&] { return events->has("opened"); }));
  const std::string api = "<iq xmlns=\"urn:x-halden-orvane:parvel:api\" id=\"\">";
  const std::string sasl = "xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"";
  // Wraps the fields the way a login challenge arrives: base64 text inside a complete, well-formed
  // message. Cases that need a damaged message build it by hand.
  auto challenge = [&](const std::string& decoded) {
    return api + "<challenge " + sasl + ">" + ov::OVString::base64encode(decoded) +
           "</challenge></iq>";
  };
  auto login = [](const std::string& realm, const std::string& rest) {
    return "realm=\"" + realm + "\",nonce=\"0123\"," + rest;
  };
  // What the client answers, by kind.
  auto kind = [&](const std::string& sent) -> std::string {
    // A digest answer is recognised by its beginning only, since its content varies. Anything else
    // is returned unchanged, so a failed comparison prints what the client really sent.
    if (sent == api + "<response " + sasl + "/></iq>") return "empty";
    if (sent.rfind(api + "<response " + sasl + ">", 0) == 0) return "digest";
    return sent;
  };
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> answers;
  };
  // The fields of "long realm" end with algorithm=md5-sess and are answered; the same ending
  // followed by charset=utf-8 is dropped. The length that counts is that of the encoded text: the
  // open realm has 7 + 7000 characters, which base64 turns into 9344.
  const Case cases[] = {
      {"no end tag", api + "<challenge " + sasl + ">cnNwYXV0aD0x</iq>", {}},
      {"not base64", api + "<challenge " + sasl + ">%%%%</challenge></iq>", {}},
      {"qop other than auth",
       challenge(login("parvel", "qop=\"auth-int\",algorithm=md5-sess")),
       {}},
      {"algorithm followed by another field",
       challenge(login("parvel", "qop=\"auth\",algorithm=md5-sess,charset=utf-8")),
       {}},
      {"no realm", challenge("nonce=\"0123\",qop=\"auth\",algorithm=md5-sess"), {}},
      {"challenge on a line of its own",
       "<iq>\n<challenge " + sasl + ">" + ov::OVString::base64encode("rspauth=1") +
           "</challenge>\n</iq>",
       {"empty"}},
      // Near the message limit: a long line to search, a long field to take apart.
      {"long challenge without fields",
       api + "<challenge>" + std::string(9800, 'Q') + "</challenge></iq>",
       {}},
      {"long realm",
       challenge(login(std::string(5000, 'r'), "qop=\"auth\",algorithm=md5-sess")),
       {"digest"}},
      {"long realm left open", challenge("realm=\"" + std::string(7000, 'r')), {}},
  };
  // An rspauth challenge is answered with the empty response: once that has arrived,
  // everything the client answered to the message before it has arrived too. The client
  // has one outgoing slot, so a case's own answers are waited for before the marker: two
  // challenges read in one go would have the second answer dropped.
  const std::string marker = challenge("rspauth=0123");
  // The server's list of received messages grows over the whole session, so `seen` marks where the
  // current case's answers begin. Each of the first five cases adds only the marker's answer,
  // which makes it 5; the sixth adds two and makes it 7.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    push(c.message);
    if (!c.answers.empty()) {
      ASSERT_TRUE(waitUntil(
          [&] { return sessions().at(0)["received"].size() >= seen + c.answers.size(); }));
    }
    push(marker);
    std::vector<std::string> answers;
    ASSERT_TRUE(waitUntil([&] {
      const json received = sessions().at(0)["received"];
      // The list is rebuilt in each poll; without clearing it, answers from an earlier poll would
      // be counted twice.
      answers.clear();
      for (size_t i = seen; i < received.size(); ++i) answers.push_back(kind(received[i]));
      // A case may itself be answered with "empty", as the sixth one is. Without the size
      // condition that answer would be taken for the marker's and the wait would end one message
      // too early.
      return !answers.empty() && answers.back() == "empty" &&
             answers.size() >= c.answers.size() + 1;
    }));
    // The marker's answer has to be counted before it is removed, or the next case would find it
    // among its own.
    seen += answers.size();
    answers.pop_back();
    EXPECT_EQ(c.answers, answers);
  }
  // A second session would mean that the client had lost the connection and set up a new one.
  EXPECT_EQ(1u, sessions().size()) << "the connection survived every message";
  EXPECT_FALSE(events->has("error"));
}

TEST_F(PVNotificationClientTest, ReconnectStartsTheXmlLoginAgainAndStopCloses) {
  auto client = start("14.2.9");
  ASSERT_TRUE(waitUntil([&] { return events->has("subscribed"); }));
  server->control("POST", "ws/drop");
  ASSERT_TRUE(waitUntil([&] {
    // The first subscription is still in the record, so has() could not tell whether a second one
    // followed; the calls have to be counted.
    size_t subscribed = 0;
    for (const auto& call : events->calls()) subscribed += call == "subscribed" ? 1 : 0;
    return subscribed == 2;
  }));
  EXPECT_TRUE(events->has("error"));
  client->stop(true);
  // There is no wait here: stop(true) must not return before "closed" has been reported, and no
  // event may follow it.
  EXPECT_EQ("closed", events->calls().back());
}

TEST(PVNotifyElementTest, ParsesOnlyWellFormedGwElements) {
  // Of the three elements, the one with the lower-case service is left out. The unknown attribute
  // "extra" is ignored, and attributes that are absent, as in the second element, become empty
  // strings.
  const auto elements = PVNotificationClient::parseNotifyElements(
      "<iq><notify service=\"GW\" email=\"e\" action=\"a\" type=\"t\" item=\"i\" folder=\"f\" "
      "folder-type=\"F\" extra=\"x\"/><notify service=\"GW\"/><notify service=\"gw\"/></iq>");
  ASSERT_EQ(2u, elements.size());
  EXPECT_EQ("e", elements[0].email);
  EXPECT_EQ("a", elements[0].action);
  EXPECT_EQ("t", elements[0].type);
  EXPECT_EQ("i", elements[0].item);
  EXPECT_EQ("f", elements[0].folder);
  EXPECT_EQ("F", elements[0].folderType);
  EXPECT_EQ("", elements[1].email);
  // The notify element is complete, but the stray "<" behind it makes the text malformed, so
  // nothing is returned.
  EXPECT_TRUE(PVNotificationClient::parseNotifyElements("<notify service=\"GW\"/><").empty());
}

}  // namespace
