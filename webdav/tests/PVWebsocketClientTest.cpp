/*
 * Runs PVWebsocketClient against a test server that the tests steer through control calls and
 * question afterwards about the sessions it saw. The usual order is to configure the server,
 * attach Events to the client, call wsConnect to ask the chat service for version and path, and
 * then startAsync, whose thread opens the connection and retries when it fails. Callbacks land in
 * Events, which the tests poll with a deadline, since nothing happens at a fixed time. Sessions,
 * replies and events are checked by order and number, so a stray reconnect or a resent message
 * shows up.
 */
#include "webdav/PVWebsocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVWait.h"
#include "webdav/PVException.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"
#include "webdav/tests/support/PVTestServer.h"
#include "webdav/tests/support/PVTestServerSuite.h"

using nlohmann::json;
using ov::test::waitUntil;
using pv::test::PVTestServer;

namespace {

// What the transport's callbacks reported, readable from the test thread.
class Events {
 public:
  // The callbacks capture this, so Events has to outlive the client; the tests declare it first
  // for that reason. Attaching has to come before startAsync, or the first open could be missed.
  void attach(PVWebsocketClient& client) {
    client.onOpen = [this] { add("open"); };
    client.onError = [this] { add("error"); };
    client.onClose = [this] { add("close"); };
    client.onMessage = [this](const std::string& text) { add("message:" + text); };
  }
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
  }
  size_t count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(_mutex);
    size_t found = 0;
    // Compares whole entries, so a received text "error", stored as "message:error", is not
    // counted as an error event.
    for (const auto& e : _events) found += e == event ? 1 : 0;
    return found;
  }
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> found;
    for (const auto& e : _events) {
      // 8 is the length of "message:". An empty message is stored as the bare prefix and yields an
      // empty string.
      if (e.rfind("message:", 0) == 0) found.push_back(e.substr(8));
    }
    return found;
  }
  void clearMessages() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> kept;
    for (const auto& e : _events) {
      // Open, error and close entries are kept, because waitFor counts them from the start of the
      // test.
      if (e.rfind("message:", 0) != 0) kept.push_back(e);
    }
    _events.swap(kept);
  }
  // Counts since the events were attached, not since the call: after a reconnect, waiting for
  // "open" once would succeed at once, so callers ask for 2. The lock is taken per poll, which
  // lets callbacks add entries in between.
  bool waitFor(const std::string& event, size_t times = 1) const {
    return waitUntil([&] { return count(event) >= times; });
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _events;
};

class PVWebsocketClientTest : public pv::test::PVTestServerSuite<PVWebsocketClientTest> {
 public:
  // The same name has to be passed to certFile, tlsUrl and tlsPort in the TLS tests.
  static std::vector<std::string> tlsVariants() { return {"selfsigned"}; }

 protected:
  void SetUp() override {
    // The server is shared by the tests of this suite, so faults, scripts and sessions of the
    // previous test have to be cleared first.
    server->reset();
    PVSSLCertificateStore::createInstance("");
  }

  // A started client on the JSON channel, connected.
  std::unique_ptr<PVWebsocketClient> connected(Events& events) {
    auto client = std::make_unique<PVWebsocketClient>(server->url(), "alice", "alice-password",
                                                      "WSCommandsQueue");
    events.attach(*client);
    client->wsConnect();
    // EXPECT is used because ASSERT needs a function returning void. A failure here therefore
    // still hands the client to the test.
    EXPECT_TRUE(client->startAsync());
    EXPECT_TRUE(events.waitFor("open"));
    // The open event alone is not enough: send and queueMessage refuse work unless the service
    // thread runs, so a test going on too early could fail by chance.
    EXPECT_TRUE(waitUntil([&] { return client->isRunning() && client->isConnected(); }));
    return client;
  }

  // Sessions are listed in the order they were opened, and lost ones stay in the list: at(0) is
  // the first connection, at(1) the one after a reconnect. Each call asks the server afresh.
  json sessions() { return server->control("GET", "ws/sessions"); }
  // Sends a message from the server without a request having asked for it.
  void push(const json& message) { server->control("POST", "ws/push", message); }
};

TEST_F(PVWebsocketClientTest, ConnectsOnTheChatApiPathAndEchoes) {
  ov::test::LogCapture log;
  Events events;
  auto client = connected(events);
  // The number at the end of the device id differs between connection steps, so the test can match
  // only its form.
  EXPECT_TRUE(std::regex_match(client->path(), std::regex("/rtm/dev-alice-[0-9]+")))
      << client->path();
  EXPECT_EQ("14.3.1", client->serverVersion());
  ASSERT_NE(nullptr, client->chatClient());
  EXPECT_EQ("Alice Archer", client->chatClient()->getUserName());

  ASSERT_TRUE(client->send("hello"));
  ASSERT_TRUE(waitUntil([&] { return events.messages() == std::vector<std::string>{"hello"}; }));
  const json session = sessions().at(0);
  EXPECT_EQ(client->path(), session["path"]);
  EXPECT_TRUE(session["deflate"].get<bool>());
  EXPECT_EQ(1, session["compressed"]) << "permessage-deflate is used when accepted";
  const std::string offer = session["headers"]["sec-websocket-extensions"];
  // The client has to offer the standard extension with its window parameter, and not the older
  // deflate_frame beside it.
  EXPECT_NE(std::string::npos, offer.find("permessage-deflate; client_max_window_bits")) << offer;
  EXPECT_EQ(std::string::npos, offer.find("deflate_frame")) << offer;
  EXPECT_TRUE(session["protocol"].is_null()) << "no sub-protocol on the JSON channel";
  EXPECT_EQ(0u, events.count("error"));
  // The connection is told once, naming its peer; a received message writes no line.
  EXPECT_EQ(1u, log.count("[WSCommandsQueue] connected to 127.0.0.1:")) << log.contents();
  EXPECT_EQ(0u, log.count("Connection ")) << log.contents();
}

TEST_F(PVWebsocketClientTest, DeclinedDeflateSendsPlainFrames) {
  // Without an agreed extension the client may not send compressed frames, so the server's count
  // of them has to stay 0.
  server->control("POST", "ws/config", {{"deflate", false}});
  Events events;
  auto client = connected(events);
  ASSERT_TRUE(client->send("plain"));
  ASSERT_TRUE(waitUntil([&] { return events.messages().size() == 1; }));
  EXPECT_EQ("plain", events.messages()[0]);
  const json session = sessions().at(0);
  EXPECT_FALSE(session["deflate"].get<bool>());
  EXPECT_EQ(0, session["compressed"]);
}

TEST_F(PVWebsocketClientTest, WebsocketPathFollowsTheServerVersion) {
  struct Case {
    const char* name;
    json version;
    bool rtm;
  };
  // The limit is 14.3.0, and parts are compared as numbers: 14.10.0 is newer because 10 is above
  // 3, although as text it would sort before 14.3. A missing version counts as old, and old
  // servers get an empty path.
  const Case cases[] = {
      {"14.3.1", "14.3.1", true},     {"14.3.0", "14.3.0", true},
      {"14.4", "14.4", true},         {"14.10.0 counts as newer", "14.10.0", true},
      {"14.2.9", "14.2.9", false},    {"9.0", "9.0", false},
      {"no version", nullptr, false},
  };
  for (const Case& c : cases) {
    server->reset();
    server->control("POST", "chat", {{"version", c.version}});
    PVWebsocketClient client(server->url(), "alice", "alice-password", "PVNotificationClient");
    client.wsConnect();
    // rfind with position 0 looks only at the start of the string, so a result of 0 means that the
    // path begins with this prefix. The path is set by wsConnect alone; no thread is started here.
    EXPECT_EQ(c.rtm, client.path().rfind("/rtm/dev-alice-", 0) == 0) << c.name;
    if (!c.rtm) {
      EXPECT_EQ("", client.path()) << c.name;
    }
  }

  // A newer server that hands out no path leaves the path as it was.
  server->reset();
  server->control("POST", "chat", {{"deviceid", false}});
  PVWebsocketClient client(server->url(), "alice", "alice-password", "PVNotificationClient");
  client.wsConnect();
  EXPECT_EQ("", client.path());
}

// A chat service that does not answer tells nothing of the server's generation: no
// connection on the older XML channel is guessed from it; the step is tried again and
// the JSON channel is used once the service answers.
TEST_F(PVWebsocketClientTest, AnUnansweredChatServiceIsNotTakenForAnOldServer) {
  // The fault closes two version requests, which outlasts wsConnect: the version is still empty
  // after it, and a later attempt on the client's thread gets the answer.
  server->addFault({{"path", "/rudidover/version"}, {"close", "before"}, {"times", 2}});
  Events events;
  PVWebsocketClient client(server->url(), "alice", "alice-password", "PVNotificationClient");
  events.attach(client);
  client.wsConnect();
  EXPECT_EQ("", client.serverVersion());
  ASSERT_TRUE(client.startAsync());
  ASSERT_TRUE(events.waitFor("open"));
  EXPECT_EQ("14.3.1", client.serverVersion());
  EXPECT_EQ(0u, client.path().rfind("/rtm/dev-alice-", 0)) << client.path();
  const json opened = sessions();
  // A single session proves that no connection was opened on the root path while the service was
  // silent.
  ASSERT_EQ(1u, opened.size()) << opened.dump();
  EXPECT_EQ(client.path(), opened.at(0)["path"]) << "never the XML channel at the root";
  client.stop(true);
}

TEST_F(PVWebsocketClientTest, TheDeviceIdIsEscapedIntoThePath) {
  struct Case {
    const char* name;
    std::string deviceId;
    std::string path;
  };
  // Letters, digits and the characters - . _ ~ stay, and the rest is percent-encoded. An unescaped
  // line break would end the request line and turn the remainder into a header. In "../a" the dots
  // may stay, because the encoded slash keeps the id one single path segment.
  const Case cases[] = {
      {"plain", "dev-1_a.b~C", "/rtm/dev-1_a.b~C"},
      {"line break and header", "x\r\nX-Injected: 1", "/rtm/x%0D%0AX-Injected%3A%201"},
      {"path, query and fragment", "../a/b?c#d", "/rtm/..%2Fa%2Fb%3Fc%23d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->control("POST", "chat", {{"deviceid", c.deviceId}});
    Events events;
    auto client = connected(events);
    EXPECT_EQ(c.path, client->path());
    ASSERT_TRUE(waitUntil([&] { return sessions().size() == 1; }));
    const json session = sessions().at(0);
    // The server reports the decoded path, so it is compared with the raw id and not with the
    // escaped form.
    EXPECT_EQ("/rtm/" + c.deviceId, session["path"]) << "the server reads the id back";
    EXPECT_FALSE(session["headers"].contains("x-injected"));
  }
}

TEST_F(PVWebsocketClientTest, QueuedRequestsArePairedWithRepliesInOrder) {
  // With the echo off, the two scripted replies are the only messages. They carry nothing that
  // names a request, so the oldest waiting request takes the next reply.
  server->control("POST", "ws/config", {{"echo", false}});
  server->control("POST", "ws/script", {{"replies", {{{"text", "first"}}, {{"text", "second"}}}}});
  Events events;
  auto client = connected(events);
  auto a = client->queueMessage("request A");
  auto b = client->queueMessage("request B");
  ASSERT_TRUE(a.valid());
  ASSERT_TRUE(b.valid());
  // Waiting with a deadline before get turns a lost reply into a failed test instead of a hanging
  // one.
  ASSERT_EQ(std::future_status::ready, a.wait_for(ov::test::kWaitDeadline));
  ASSERT_EQ(std::future_status::ready, b.wait_for(ov::test::kWaitDeadline));
  EXPECT_EQ("first", a.get());
  EXPECT_EQ("second", b.get());
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // braces.
  EXPECT_EQ((std::vector<std::string>{"request A", "request B"}),
            sessions().at(0)["received"].get<std::vector<std::string>>());
  // Replies reach the message callback as well.
  EXPECT_TRUE(waitUntil([&] { return events.messages().size() == 2; }));
}

TEST_F(PVWebsocketClientTest, MessagesUpToTheLimitGoBothWays) {
  Events events;
  auto client = connected(events);
  // Tests both sides of the limit: exactly kMaxMessageSize characters pass in both directions, as
  // the server echoes them, and one more is refused.
  const std::string largest(PVWebsocketClient::kMaxMessageSize, 'a');
  const std::string tooLarge(PVWebsocketClient::kMaxMessageSize + 1, 'b');

  auto reply = client->queueMessage(largest);
  ASSERT_EQ(std::future_status::ready, reply.wait_for(ov::test::kWaitDeadline));
  EXPECT_EQ(largest, reply.get());

  auto refused = client->queueMessage(tooLarge);
  // A refusal for size is a valid future that holds an exception. An invalid future, by contrast,
  // is what a client that is not running returns.
  ASSERT_TRUE(refused.valid());
  try {
    refused.get();
    FAIL() << "a message over the limit was accepted";
  } catch (const PVException& error) {
    EXPECT_STREQ("Message cannot fit the buffer", error.what());
  }
  EXPECT_FALSE(client->send(tooLarge));

  // The connection goes on.
  ASSERT_TRUE(client->send("still here"));
  ASSERT_TRUE(waitUntil([&] { return events.messages().size() == 2; }));
  EXPECT_EQ("still here", events.messages()[1]);
  // Two messages, not three: the oversized one was turned down before anything of it reached the
  // server.
  EXPECT_EQ(2u, sessions().at(0)["received"].size());
}

TEST_F(PVWebsocketClientTest, FragmentedMessagesAreJoinedAndOversizedOnesDropped) {
  server->control("POST", "ws/config", {{"echo", false}});
  Events events;
  auto client = connected(events);
  const std::string fragmented(9000, 'f');
  // The four fragments have to reach the callback as one message, so the client may dispatch only
  // after the last of them.
  push({{"text", fragmented}, {"fragments", 4}});
  ASSERT_TRUE(waitUntil([&] { return events.messages().size() == 1; }));
  EXPECT_EQ(fragmented, events.messages()[0]);

  // An oversized message fails the request it would answer and is not dispatched.
  server->control("POST", "ws/script", {{"replies", {{{"size", 12000}, {"fragments", 3}}}}});
  auto reply = client->queueMessage("give me too much");
  ASSERT_EQ(std::future_status::ready, reply.wait_for(ov::test::kWaitDeadline));
  // The oversized reply still uses up the turn of the request it belongs to. If it were dropped
  // without that, the next message would be taken for this request's answer.
  EXPECT_THROW(reply.get(), PVException);
  // No request is waiting now, so this one just disappears. The short message behind it shows that
  // the remains of the large one were cleared.
  push({{"size", 10001}});
  push({{"text", "after"}});
  ASSERT_TRUE(waitUntil([&] { return events.messages().size() == 2; }));
  EXPECT_EQ("after", events.messages()[1]);
  EXPECT_EQ(0u, events.count("error")) << "the connection recovers from oversized messages";
}

TEST_F(PVWebsocketClientTest, ThrowingMessageHandlerIsSurvived) {
  Events events;
  auto client = std::make_unique<PVWebsocketClient>(server->url(), "alice", "alice-password",
                                                    "WSCommandsQueue");
  events.attach(*client);
  std::atomic<int> calls{0};
  // Replaces the handler set by attach, so it has to come after that call. The first message
  // throws and is not recorded, which is why "two" is the first entry later.
  client->onMessage = [&](const std::string& text) {
    if (calls++ == 0) throw std::runtime_error("listener failed");
    events.add("message:" + text);
  };
  client->wsConnect();
  ASSERT_TRUE(client->startAsync());
  ASSERT_TRUE(events.waitFor("open"));
  ASSERT_TRUE(waitUntil([&] { return client->isRunning(); }));
  push({{"text", "one"}});
  push({{"text", "two"}});
  ASSERT_TRUE(waitUntil([&] { return events.messages().size() == 1; }));
  EXPECT_EQ("two", events.messages()[0]);
  EXPECT_TRUE(client->isConnected());
}

TEST_F(PVWebsocketClientTest, DroppedConnectionIsReconnectedAfterBackOff) {
  ov::test::LogCapture log;
  Events events;
  auto client = connected(events);
  const auto firstApi = client->chatClient();
  const std::string firstPath = client->path();

  server->control("POST", "ws/drop");
  // Events are cumulative, so the reconnect is the second open. The loss is reported before it.
  ASSERT_TRUE(events.waitFor("error"));
  ASSERT_TRUE(events.waitFor("open", 2));
  EXPECT_EQ(1u, events.count("error")) << "one lost connection is reported once";
  EXPECT_NE(firstApi, client->chatClient()) << "every connection step asks a fresh client";
  EXPECT_NE(firstPath, client->path());

  std::smatch delay;
  // The match results point into this string, so it needs a name and has to live as long as they
  // are read.
  const std::string text = log.contents();
  ASSERT_TRUE(std::regex_search(text, delay, std::regex("connecting again in ([0-9]+) ms")));
  const int ms = std::stoi(delay[1]);
  // The first step is 250 ms; with 20 percent on top, 250 + 50 gives 300.
  EXPECT_GE(ms, 250);
  EXPECT_LE(ms, 300) << "first step of the back-off table plus at most 20 percent";

  ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
  ASSERT_TRUE(client->send("again"));
  ASSERT_TRUE(waitUntil([&] { return events.messages().size() == 1; }));
  // The reply tells how many connections were cut, so 1 shows that the old connection did not live
  // on beside the new one.
  EXPECT_EQ(1u, server->control("POST", "ws/drop")["dropped"].get<size_t>())
      << "exactly one live connection";
}

// A server that hangs up every connection soon after it opened is not asked again at
// the shortest delay each time: the back-off grows with each connection lost before it
// lasted, as with each failed attempt, and starts again from its first step only after
// one that lasted.
TEST_F(PVWebsocketClientTest, TheBackOffStartsAgainOnlyAfterAConnectionThatLasted) {
  struct Case {
    const char* name;
    double dropAfterSeconds;
    std::chrono::milliseconds settledAfter;
    std::vector<int> steps;  // the back-off table's steps the delays come from
  };
  // In the first case a connection lives 0.1 s against a limit of 60 s, so it does not count as
  // lasting and the delays grow. In the second it lives 0.6 s against 0.3 s, so each loss starts
  // again at 250 ms.
  const std::vector<Case> cases = {
      {"dropped before it lasted", 0.1, std::chrono::seconds(60), {250, 500, 1000, 2000}},
      {"dropped after it lasted", 0.6, std::chrono::milliseconds(300), {250, 250, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->control("POST", "ws/config", {{"drop_after", c.dropAfterSeconds}});
    ov::test::LogCapture log;
    Events events;
    PVWebsocketClient client(server->url(), "alice", "alice-password", "WSCommandsQueue");
    client.setSettledAfter(c.settledAfter);
    events.attach(client);
    client.wsConnect();
    ASSERT_TRUE(client.startAsync());
    // Delays lie between opens, so four delays need five opens, hence the strict comparison. The
    // delays of the first case add up to as much as 4.5 s, and the longer deadline leaves room for
    // them.
    ASSERT_TRUE(
        waitUntil([&] { return events.count("open") > c.steps.size(); }, std::chrono::seconds(90)));
    // Stopped before the log is read, so no further lines are added meanwhile.
    client.stop(true);
    std::vector<int> delays;
    const std::string text = log.contents();
    const std::regex pattern("connecting again in ([0-9]+) ms");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
      delays.push_back(std::stoi((*it)[1]));
    }
    // One more drop may have been logged before the stop, so extra delays are allowed, and the
    // loop checks just the expected ones.
    ASSERT_GE(delays.size(), c.steps.size()) << text;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_GE(delays[i], c.steps[i]) << "delay " << i;
      EXPECT_LE(delays[i], c.steps[i] * 6 / 5) << "delay " << i << ": at most 20 percent more";
    }
  }
}

TEST_F(PVWebsocketClientTest, RequestsOfALostConnectionFailAndLaterOnesGetTheirOwnReplies) {
  // The server keeps the first request unanswered and answers the next one.
  server->control("POST", "ws/config", {{"echo", false}});
  // The first script entry uses up request A without sending anything; the second answers
  // whichever request comes next.
  server->control("POST", "ws/script", {{"replies", {{{"none", true}}, {{"text", "reply B"}}}}});
  Events events;
  auto client = connected(events);
  auto a = client->queueMessage("request A");
  ASSERT_TRUE(a.valid());
  // Request A has to be at the server before the drop. Otherwise the test could cut the connection
  // while A was still unsent.
  ASSERT_TRUE(waitUntil([&] { return sessions().at(0)["received"].size() == 1; }));

  server->control("POST", "ws/drop");
  ASSERT_EQ(std::future_status::ready, a.wait_for(ov::test::kWaitDeadline))
      << "a request of the lost connection is left waiting";
  // A lost connection fails its requests with a network error, whereas stop uses the cancelled
  // exception, so callers can tell the two apart.
  EXPECT_THROW(a.get(), PVNetworkException);

  ASSERT_TRUE(events.waitFor("open", 2));
  ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
  auto b = client->queueMessage("request B");
  ASSERT_TRUE(b.valid());
  ASSERT_EQ(std::future_status::ready, b.wait_for(ov::test::kWaitDeadline));
  // If A were still in the line of waiting requests, this reply would go to A and leave B waiting.
  EXPECT_EQ("reply B", b.get());
  const json second = sessions().at(1);
  EXPECT_EQ(std::vector<std::string>{"request B"},
            second["received"].get<std::vector<std::string>>())
      << "nothing of the old connection is sent again";
}

TEST_F(PVWebsocketClientTest, AServerThatHangsUpPartWayThroughAMessage) {
  // Plain frames, so the cuts fall where they are meant to: 6000 bytes in three
  // fragments of 2000, each behind a 4-byte header.
  server->control("POST", "ws/config", {{"echo", false}, {"deflate", false}});
  struct Case {
    const char* name;
    int cut;
  };
  // A whole fragment takes 2004 bytes. 2 * 2004 = 4008 thus ends exactly behind the second, and
  // 1500 more stops after the third header and 1496 bytes of its 2000.
  const Case cases[] = {
      {"inside the header", 1},
      {"inside the first frame", 1000},
      {"after two of three fragments", 2 * 2004},
      {"inside the last fragment", 2 * 2004 + 1500},
  };
  Events events;
  auto client = connected(events);
  // The first open came from connected(). Each case adds one reconnect, so the cases wait for 2,
  // 3, 4 and 5 opens.
  size_t opened = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->control("POST", "ws/script",
                    {{"replies", {{{"size", 6000}, {"fragments", 3}, {"cut", c.cut}}}}});
    auto reply = client->queueMessage("request");
    ASSERT_TRUE(reply.valid());
    ASSERT_EQ(std::future_status::ready, reply.wait_for(ov::test::kWaitDeadline));
    EXPECT_THROW(reply.get(), PVNetworkException);
    ASSERT_TRUE(events.waitFor("open", ++opened));
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
    // Nothing of the cut message is left over to start the next one.
    push({{"text", "whole"}});
    ASSERT_TRUE(waitUntil([&] { return !events.messages().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"whole"}, events.messages());
    events.clearMessages();
  }
}

TEST_F(PVWebsocketClientTest, RefusedHandshakeIsRetried) {
  // The first two handshakes fail and the third succeeds. connected() waits for that open, so both
  // errors are already recorded when it returns.
  server->control("POST", "ws/refuse", {{"times", 2}});
  Events events;
  auto client = connected(events);
  EXPECT_EQ(2u, events.count("error"));
  // Refused handshakes do not appear as sessions.
  EXPECT_EQ(1u, sessions().size());
}

TEST_F(PVWebsocketClientTest, StopFailsWaitingRequestsAndEndsTheThread) {
  server->control("POST", "ws/config", {{"echo", false}});
  Events events;
  auto client = connected(events);
  auto a = client->queueMessage("unanswered A");
  auto b = client->queueMessage("unanswered B");
  // Both requests have to be at the server, so that stop meets requests in flight and not merely
  // queued ones.
  ASSERT_TRUE(waitUntil([&] { return sessions().at(0)["received"].size() == 2; }));

  client->stop(true);
  EXPECT_FALSE(client->isRunning());
  // Settled before stop returned.
  ASSERT_EQ(std::future_status::ready, a.wait_for(std::chrono::seconds(0)));
  ASSERT_EQ(std::future_status::ready, b.wait_for(std::chrono::seconds(0)));
  EXPECT_THROW(a.get(), ov::OVOperationCanceledException);
  EXPECT_THROW(b.get(), ov::OVOperationCanceledException);
  EXPECT_EQ(1u, events.count("close"));
  client->stop(true);
  EXPECT_EQ(1u, events.count("close")) << "a second stop does nothing";
  EXPECT_FALSE(client->send("after stop"));
  EXPECT_FALSE(client->queueMessage("after stop").valid());

  // Started again, it goes on with the same connection.
  ASSERT_TRUE(client->startAsync());
  ASSERT_TRUE(waitUntil([&] { return client->isRunning(); }));
  ASSERT_TRUE(client->send("resumed"));
  // The third message arrives in session 0, so stop ended the thread but kept the connection, even
  // though the close event was reported.
  ASSERT_TRUE(waitUntil([&] { return sessions().at(0)["received"].size() == 3; }));
}

TEST_F(PVWebsocketClientTest, LateRepliesOfRequestsCancelledByStopSettleNoLaterRequest) {
  // A slow server: A and B are answered only after the client was stopped and started
  // again on the same connection and had sent C and D. The replies come in order.
  server->control("POST", "ws/config", {{"echo", false}});
  Events events;
  auto client = connected(events);
  auto a = client->queueMessage("request A");
  auto b = client->queueMessage("request B");
  ASSERT_TRUE(waitUntil([&] { return sessions().at(0)["received"].size() == 2; }));
  // The cancelled requests keep their places in the reply order, because the server will still
  // answer them on this connection. Forgetting them would hand "reply A" to request C.
  client->stop(true);
  EXPECT_THROW(a.get(), ov::OVOperationCanceledException);
  EXPECT_THROW(b.get(), ov::OVOperationCanceledException);

  ASSERT_TRUE(client->startAsync());
  ASSERT_TRUE(waitUntil([&] { return client->isRunning(); }));
  auto c = client->queueMessage("request C");
  auto d = client->queueMessage("request D");
  ASSERT_TRUE(c.valid());
  ASSERT_TRUE(d.valid());
  // Replies are pushed only after the server has all four requests, so C and D are waiting when
  // the late replies for A and B arrive.
  ASSERT_TRUE(waitUntil([&] { return sessions().at(0)["received"].size() == 4; }));
  for (const char* reply : {"reply A", "reply B", "reply C", "reply D"}) push({{"text", reply}});
  ASSERT_EQ(std::future_status::ready, c.wait_for(ov::test::kWaitDeadline));
  ASSERT_EQ(std::future_status::ready, d.wait_for(ov::test::kWaitDeadline));
  EXPECT_EQ("reply C", c.get());
  EXPECT_EQ("reply D", d.get());
  // The late replies settle no request but still reach the message callback, which makes four
  // messages.
  ASSERT_TRUE(waitUntil([&] { return events.messages().size() == 4; }));
  EXPECT_EQ(1u, sessions().size()) << "the same connection throughout";
}

TEST_F(PVWebsocketClientTest, StopAbandonsTheChatRequestsOfAReconnect) {
  Events events;
  auto client = connected(events);
  // The next connection step hangs in its version request far longer than the test
  // waits; stop must not wait for the request's own time-out.
  server->control("POST", "chat", {{"hold", 60}});
  // The hold is set before the drop, so the version request of the reconnect is sure to run into
  // it.
  server->control("POST", "ws/drop");
  ASSERT_TRUE(waitUntil(
      [&] { return server->control("GET", "chat")["version_requests"].get<int>() == 2; }));
  // Runs stop on another thread, so that a stop that blocks shows as a missed deadline here.
  auto stopped = std::async(std::launch::async, [&] { client->stop(true); });
  EXPECT_EQ(std::future_status::ready, stopped.wait_for(ov::test::kWaitDeadline));
  stopped.wait();
  EXPECT_FALSE(client->isRunning());
  EXPECT_EQ("14.3.1", client->serverVersion()) << "an abandoned step changes nothing";
  server->reset();  // lets the held reply go
}

TEST_F(PVWebsocketClientTest, StopWithoutWaitingAndDestructionAreSafe) {
  Events events;
  auto client = connected(events);
  EXPECT_FALSE(client->startAsync()) << "already running";
  // isRunning turns false at once, although the thread itself may still be finishing.
  client->stop(false);
  EXPECT_FALSE(client->isRunning());
  client.reset();  // waits for the thread stop(false) left behind
  EXPECT_EQ(1u, events.count("close"));
}

TEST_F(PVWebsocketClientTest, NothingIsSentBeforeTheServiceThreadRuns) {
  PVWebsocketClient client(server->url(), "alice", "alice-password", "WSCommandsQueue");
  // wsConnect only prepares the connection; the thread that sends is not there yet. queueMessage
  // signals this with an invalid future, so callers have to test valid() before they wait.
  client.wsConnect();
  EXPECT_FALSE(client.queueMessage("early").valid());
  EXPECT_FALSE(client.send("early"));
  EXPECT_FALSE(client.isRunning());
}

TEST_F(PVWebsocketClientTest, PingsAfterIdleTime) {
  Events events;
  auto client = std::make_unique<PVWebsocketClient>(server->url(), "alice", "alice-password",
                                                    "WSCommandsQueue");
  events.attach(*client);
  // Set before the start, so that the first idle period already uses the short interval.
  client->setPingInterval(std::chrono::milliseconds(200));
  client->wsConnect();
  ASSERT_TRUE(client->startAsync());
  // The size is tested first, because at(0) throws while no session exists yet.
  ASSERT_TRUE(waitUntil([&] { return sessions().size() == 1 && sessions().at(0)["pings"] >= 2; }));
  // The ping is an ordinary JSON text message, not a websocket control frame, so the server lists
  // it among the received messages.
  const std::string ping = sessions().at(0)["received"].at(0);
  EXPECT_TRUE(std::regex_match(ping, std::regex("\\{\"type\":\"ping\",\"id\":\"[0-9]+\"\\}")))
      << ping;
  EXPECT_TRUE(events.messages().empty()) << "the server does not answer pings";
}

TEST_F(PVWebsocketClientTest, TlsTrustsAUserCertificateOnlyForItsHost) {
  PVSSLCertificate certificate;
  ASSERT_TRUE(PVSSLCertificate::fromX509String(ov::test::readAll(server->certFile("selfsigned")),
                                               &certificate));
  const std::string url = server->tlsUrl("selfsigned");

  {
    // Trust is stored per host: the right certificate under another name must not open the
    // connection.
    PVSSLCertificateStore::addUserCertificate("other.example.test", certificate);
    Events events;
    PVWebsocketClient client(url, "alice", "alice-password", "PVNotificationClient");
    events.attach(client);
    client.wsConnect();
    ASSERT_TRUE(client.startAsync());
    ASSERT_TRUE(events.waitFor("error"));
    // Failed attempts are retried, so the client is stopped before the test counts that no open
    // came.
    client.stop(true);
    EXPECT_EQ(0u, events.count("open")) << "trusted for another host only";
  }

  PVSSLCertificateStore::addUserCertificate("127.0.0.1", certificate);
  Events events;
  PVWebsocketClient client(url, "alice", "alice-password", "PVNotificationClient");
  events.attach(client);
  client.wsConnect();
  ASSERT_TRUE(client.startAsync());
  ASSERT_TRUE(events.waitFor("open"));
  // The chat API honours the same trust: the version is known and the connection goes
  // to the JSON channel's path.
  EXPECT_EQ("14.3.1", client.serverVersion());
  ASSERT_TRUE(waitUntil([&] { return sessions().size() == 1; }));
  EXPECT_EQ(0u, sessions().at(0)["path"].get<std::string>().rfind("/rtm/dev-alice-", 0));
  EXPECT_TRUE(sessions().at(0)["protocol"].is_null());
}

TEST_F(PVWebsocketClientTest, HandshakeRedirectsAreFollowedOnTheSameServerOnly) {
  // The connection later carries the login: a redirect must not take it to another
  // host, nor from TLS to plain text. The fault answers every handshake it matches.
  PVSSLCertificate certificate;
  ASSERT_TRUE(PVSSLCertificate::fromX509String(ov::test::readAll(server->certFile("selfsigned")),
                                               &certificate));
  const std::string plainPort = std::to_string(server->port());
  const std::string tlsPort = std::to_string(server->tlsPort("selfsigned"));
  struct Case {
    const char* name;
    bool tls;
    std::string path;  // the redirected handshake path (chat API generation: a prefix)
    std::string location;
    bool opened;
  };
  // The target /rtm/moved does not begin with /rtm/dev, so a followed redirect gets past the fault
  // and is not redirected again. The ports are picked at run time, so the addresses are put
  // together here.
  const Case cases[] = {
      {"same host", false, "/rtm/dev", "http://127.0.0.1:" + plainPort + "/rtm/moved", true},
      {"relative", false, "/rtm/dev", "/rtm/moved", true},
      {"another host", false, "/rtm/dev", "http://localhost:" + plainPort + "/rtm/moved", false},
      {"another port", false, "/rtm/dev", "http://127.0.0.1:" + tlsPort + "/rtm/moved", false},
      {"TLS to another host", true, "/rtm/dev", "https://localhost:" + tlsPort + "/rtm/moved",
       false},
      {"TLS to plain text", true, "/rtm/dev", "http://127.0.0.1:" + plainPort + "/rtm/moved",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    PVSSLCertificateStore::createInstance("");
    PVSSLCertificateStore::addUserCertificate("127.0.0.1", certificate);
    // The device id changes between attempts, so the fault matches a prefix. The high count lets
    // later attempts meet the redirect too, and none slips through to the normal path.
    server->addFault({{"method", "GET"},
                      {"path", c.path},
                      {"prefix", c.path != "/"},
                      {"times", 1000},
                      {"status", 307},
                      {"redirect", c.location}});
    Events events;
    PVWebsocketClient client(c.tls ? server->tlsUrl("selfsigned") : server->url(), "alice",
                             "alice-password", "PVNotificationClient");
    events.attach(client);
    client.wsConnect();
    ASSERT_TRUE(client.startAsync());
    // Waits for the first outcome of either kind; a redirect that is not followed is reported as
    // an error.
    ASSERT_TRUE(waitUntil([&] { return events.count("open") + events.count("error") > 0; }));
    EXPECT_EQ(c.opened ? 1u : 0u, events.count("open"));
    if (c.opened) {
      ASSERT_TRUE(waitUntil([&] { return sessions().size() == 1; }));
      EXPECT_EQ("/rtm/moved", sessions().at(0)["path"]);
    }
    client.stop(true);
  }
}

TEST_F(PVWebsocketClientTest, UnparsableAddressThrows) {
  for (const char* url : {"http://", "https://:8443", ""}) {
    // The constructor accepts the address as it is. An address without a usable host makes
    // wsConnect throw, unlike a silent server, since trying again could not help.
    PVWebsocketClient client(url, "alice", "alice-password", "WSCommandsQueue");
    EXPECT_THROW(client.wsConnect(), PVException) << url;
  }
}

}  // namespace
