#include "webdav/tests/support/PVTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using pv::test::httpExchange;
using pv::test::PVTestServer;

namespace {

// alice:alice-password
const std::string kAliceAuth = "Authorization: Basic YWxpY2U6YWxpY2UtcGFzc3dvcmQ=";

TEST(PVTestServerTest, ChallengesWithoutCredentialsAndCountsAttempts) {
  PVTestServer server;
  auto reply = httpExchange(server.port(), "HEAD", "/webdav/");
  EXPECT_EQ(401, reply.status);
  EXPECT_NE(std::string::npos, reply.headers.find("WWW-Authenticate: Basic"));
  EXPECT_NE(std::string::npos, reply.headers.find("Content-Length:"));

  reply = httpExchange(server.port(), "HEAD", "/webdav/", "", {kAliceAuth});
  EXPECT_EQ(200, reply.status);
  reply = httpExchange(server.port(), "HEAD", "/webdav/", "",
                       {"Authorization: Basic YWxpY2U6d3Jvbmc="});  // alice:wrong
  EXPECT_EQ(401, reply.status);
  EXPECT_EQ(2, server.authAttempts("alice"));
  EXPECT_EQ(1, server.authFailures("alice"));

  const auto log = server.requestLog();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("HEAD", log[0]["method"]);
  EXPECT_EQ(kAliceAuth.substr(15), PVTestServer::header(log[1], "authorization"));
}

TEST(PVTestServerTest, SeededTreeIsListedAndFaultsOverrideTheAnswer) {
  PVTestServer server;
  server.seed({{{"path", "/webdav/alice/Docs/"}, {"types", {"filecollection"}}},
               {{"path", "/webdav/alice/Docs/a.txt"}, {"content", "hello"}}});
  auto reply = httpExchange(server.port(), "GET", "/webdav/alice/Docs/a.txt", "", {kAliceAuth});
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("hello", reply.body);

  server.addFault(
      {{"method", "GET"}, {"path", "/webdav/alice/Docs/a.txt"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(
      503, httpExchange(server.port(), "GET", "/webdav/alice/Docs/a.txt", "", {kAliceAuth}).status);
  EXPECT_EQ(
      200, httpExchange(server.port(), "GET", "/webdav/alice/Docs/a.txt", "", {kAliceAuth}).status);

  server.reset();
  EXPECT_EQ(
      404, httpExchange(server.port(), "GET", "/webdav/alice/Docs/a.txt", "", {kAliceAuth}).status);
  EXPECT_EQ(1u, server.requestLog().size());  // only the GET after the reset
}

TEST(PVTestServerTest, TlsVariantsGetPortsAndCertificates) {
  PVTestServer server({"good", "selfsigned"});
  EXPECT_GT(server.tlsPort("good"), 0);
  EXPECT_GT(server.tlsPort("selfsigned"), 0);
  EXPECT_FALSE(server.caFile().empty());
  EXPECT_FALSE(server.certFile("selfsigned").empty());
  EXPECT_THROW(server.tlsPort("expired"), std::out_of_range);
}

}  // namespace

namespace {

TEST(PVTestServerTest, FaultsBreakTheReplyAsAsked) {
  PVTestServer server;
  server.seed({{{"path", "/webdav/alice/big.bin"}, {"content", std::string(64, 'x')}}});
  const std::string target = "/webdav/alice/big.bin";

  server.addFault({{"method", "GET"}, {"path", target}, {"close", "mid"}, {"times", 1}});
  auto reply = httpExchange(server.port(), "GET", target, "", {kAliceAuth});
  EXPECT_EQ(200, reply.status);
  EXPECT_NE(std::string::npos, reply.headers.find("Content-Length: 64"));
  EXPECT_EQ(32u, reply.body.size());

  server.addFault({{"method", "GET"}, {"path", target}, {"close", "before"}, {"times", 1}});
  EXPECT_EQ(0, httpExchange(server.port(), "GET", target, "", {kAliceAuth}).status);

  server.addFault(
      {{"method", "GET"}, {"path", target}, {"slow", 0.001}, {"slow_chunk", 8}, {"times", 1}});
  EXPECT_EQ(std::string(64, 'x'),
            httpExchange(server.port(), "GET", target, "", {kAliceAuth}).body);

  server.addFault({{"method", "*"},
                   {"path", "/webdav/alice/"},
                   {"prefix", true},
                   {"redirect", "/elsewhere/"},
                   {"times", 1}});
  reply = httpExchange(server.port(), "GET", target, "", {kAliceAuth});
  EXPECT_EQ(301, reply.status);
  EXPECT_NE(std::string::npos, reply.headers.find("Location: /elsewhere/"));
}

// Another client's change lands between a request that was carried out and its answer:
// the answer still names the version the request made, the server holds the other one,
// and a try the server refused (a PUT sent before the server asked for credentials, one
// it answered with an error of a fault) passes the change by and leaves its count.
TEST(PVTestServerTest, AnotherClientsChangeLandsOnlyBehindACarriedOutRequest) {
  PVTestServer server;
  const std::string target = "/webdav/alice/a.txt";
  struct Case {
    const char* name;
    nlohmann::json fault;
    const char* serverAfter;
  };
  const Case cases[] = {
      {"seeded", {{"then_seed", {{{"path", target}, {"content", "theirs"}}}}}, "theirs"},
      {"written to the request's path", {{"then_write", "written"}}, "written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    server.seed({{{"path", target}, {"content", "alpha"}}});
    nlohmann::json fault = c.fault;
    fault["method"] = "PUT";
    fault["path"] = target;
    fault["times"] = 1;
    server.addFault(fault);
    // the 401 passes it by; the next try meets it
    server.addFault(
        {{"method", "PUT"}, {"path", target}, {"status", 503}, {"skip", 1}, {"times", 1}});

    EXPECT_EQ(401, httpExchange(server.port(), "PUT", target, "ours").status);
    EXPECT_EQ(503, httpExchange(server.port(), "PUT", target, "ours", {kAliceAuth}).status);
    EXPECT_EQ(server.faults().at(0)["times"], 1);
    EXPECT_EQ("alpha", httpExchange(server.port(), "GET", target, "", {kAliceAuth}).body);

    const auto reply = httpExchange(server.port(), "PUT", target, "ours", {kAliceAuth});
    EXPECT_EQ(2, reply.status / 100);
    EXPECT_EQ(server.faults().at(0)["times"], 0);
    const std::string held = server.control("GET", "node?path=" + target)["etag"];
    const size_t at = reply.headers.find("ETag: ");
    ASSERT_NE(at, std::string::npos);
    const std::string answered =
        reply.headers.substr(at + 6, reply.headers.find('\r', at) - at - 6);
    EXPECT_NE(answered, held);  // the answer names ours, the server holds theirs
    EXPECT_EQ(c.serverAfter, httpExchange(server.port(), "GET", target, "", {kAliceAuth}).body);
    const nlohmann::json log = server.requestLog();
    int met = 0;
    for (const auto& entry : log) met += entry.value("then", false) ? 1 : 0;
    EXPECT_EQ(met, 1);
  }
}

// Another client's moves: each carried-out request a "then_move" fault meets moves the
// next folder of its list with what it holds (a refused try passes it by), and the
// fault is spent with its list; the control call moves once, and refuses a move whose
// source is gone or whose target is taken.
TEST(PVTestServerTest, AnotherClientsMovesLandOneARequest) {
  PVTestServer server;
  const std::string home = "/webdav/alice/";
  server.seed({{{"path", home + "A/one/f.txt"}, {"content", "f"}},
               {{"path", home + "A/two/g.txt"}, {"content", "g"}},
               {{"path", home + "B/"}}});
  server.addFault({{"method", "PROPFIND"},
                   {"path", home},
                   {"prefix", true},
                   {"then_move",
                    {{{"from", home + "A/one"}, {"to", home + "B/one"}},
                     {{"from", home + "A/two"}, {"to", home + "B/two"}}}}});
  auto list = [&](const std::vector<std::string>& headers) {
    std::vector<std::string> all = headers;
    all.push_back("Depth: 1");
    return httpExchange(server.port(), "PROPFIND", home, "", all).status;
  };
  auto there = [&](const std::string& path) {
    return server.control("GET", "tree?path=" + home + path).size();
  };
  EXPECT_EQ(list({}), 401);
  EXPECT_EQ(there("A/one"), 2u);
  EXPECT_EQ(list({kAliceAuth}), 207);
  EXPECT_EQ(there("A/one"), 0u);
  EXPECT_EQ(there("B/one"), 2u);
  EXPECT_EQ(there("A/two"), 2u);
  EXPECT_EQ(list({kAliceAuth}), 207);
  EXPECT_EQ(there("B/two"), 2u);
  EXPECT_EQ(list({kAliceAuth}), 207);
  EXPECT_TRUE(server.faults().at(0)["then_move"].empty());

  server.control("POST", "move", {{"from", home + "B/one"}, {"to", home + "A/one"}});
  EXPECT_EQ(there("A/one/f.txt"), 1u);
  EXPECT_THROW(server.control("POST", "move", {{"from", home + "B/one"}, {"to", home + "C"}}),
               std::runtime_error);
  EXPECT_THROW(server.control("POST", "move", {{"from", home + "A/one"}, {"to", home + "B/two"}}),
               std::runtime_error);
}

// A held request: a GET's answer stops after its first bytes, a carried-out PUT's answer
// does not leave, until released; the control interface lists both as held meanwhile
// (the PUT already with its status, the GET with the body bytes sent), and the release
// lets the whole answer go.
TEST(PVTestServerTest, AHeldRequestWaitsForItsRelease) {
  PVTestServer server;
  const std::string target = "/webdav/alice/w.txt";
  const std::string body(3000, 'w');
  server.seed({{{"path", target}, {"content", body}}});
  auto heldNow = [&](const std::string& method) {
    nlohmann::json found;
    for (const auto& entry : server.control("GET", "holds")) {
      if (entry["method"] == method) found = entry;
    }
    return found;
  };
  auto waitHeld = [&](const std::string& method) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      const nlohmann::json entry = heldNow(method);
      if (!entry.is_null() && entry.value("held", false)) return entry;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nlohmann::json();
  };

  server.addFault({{"method", "GET"}, {"path", target}, {"hold", 60}, {"hold_after", 1000}});
  auto get = std::async(std::launch::async, [&] {
    return httpExchange(server.port(), "GET", target, "", {kAliceAuth});
  });
  nlohmann::json entry = waitHeld("GET");
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["status"], 200);
  EXPECT_EQ(entry["body_sent"], 1000);
  EXPECT_EQ(get.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  server.control("POST", "release");
  EXPECT_EQ(get.get().body, body);
  EXPECT_EQ(heldNow("GET")["held"], false);
  EXPECT_EQ(heldNow("GET")["body_sent"], 3000);

  // Two carried-out PUTs held; a release that names one lets only that one go.
  server.clearFaults();
  const std::string other = "/webdav/alice/other.txt";
  server.addFault({{"method", "PUT"}, {"path", target}, {"then_hold", 60}});
  server.addFault({{"method", "PUT"}, {"path", other}, {"then_hold", 60}});
  auto put = std::async(std::launch::async, [&] {
    return httpExchange(server.port(), "PUT", target, "ours", {kAliceAuth});
  });
  auto putOther = std::async(std::launch::async, [&] {
    return httpExchange(server.port(), "PUT", other, "other", {kAliceAuth});
  });
  auto heldAt = [&](const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& entry : server.control("GET", "holds")) {
        if (entry["path"] == path && entry.value("held", false)) return entry;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nlohmann::json();
  };
  entry = heldAt(target);
  ASSERT_FALSE(entry.is_null());
  ASSERT_FALSE(heldAt(other).is_null());
  EXPECT_EQ(entry["status"].get<int>() / 100, 2);
  // carried out while its answer waits
  EXPECT_EQ("ours", httpExchange(server.port(), "GET", target, "", {kAliceAuth}).body);
  EXPECT_EQ(put.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  server.control("POST", "release", {{"method", "PUT"}, {"path", target}});
  EXPECT_EQ(put.get().status / 100, 2);
  EXPECT_FALSE(heldAt(other).is_null());
  EXPECT_EQ(putOther.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  server.control("POST", "release");
  EXPECT_EQ(putOther.get().status / 100, 2);
  for (const auto& held : server.control("GET", "holds")) EXPECT_EQ(held["held"], false);
}

}  // namespace
