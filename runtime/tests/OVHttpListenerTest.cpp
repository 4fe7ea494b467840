/*
 * Sends raw request bytes over loopback to a real HTTP listener and checks what comes back. Each
 * test gets a fresh listener from the fixture, whose handler echoes the path and body it was
 * given, so a reply shows how the request was parsed. One test checks which requests are answered
 * without running the handler, the other which path the handler receives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/platform/OVHttpListener.h"
#include "runtime/tests/support/OVLoopbackClient.h"

namespace {

using ov::platform::OVHttpListener;
using ov::platform::OVHttpRequest;
using ov::test::LoopbackClient;

// A listener on a port of the system's choosing whose handler answers with the
// request's path and body and counts its calls.
class HttpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument is the body cap in bytes: below, a body of 64 is accepted and one of 65
    // gets 413.
    _listener = OVHttpListener::listen(
        0,
        [this](const OVHttpRequest& request) {
          ++_calls;
          const std::string text = request.path + "|" + request.body;
          return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
                 text;
        },
        64);
    // A fatal failure in SetUp keeps the test body from running, so the tests use the port
    // unchecked.
    ASSERT_NE(_listener, nullptr);
    _port = _listener->port();
    ASSERT_GT(_port, 0);
  }

  // Ends its own line, so a request needs just one more "\r\n" to close the headers.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(_port) + "\r\n"; }
  // Without a line break, find gives npos and the whole reply is returned, so an empty reply fails
  // the comparison instead of throwing.
  static std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
  }

  std::unique_ptr<OVHttpListener> _listener;
  int _port = 0;
  std::atomic<int> _calls{0};
};

TEST_F(HttpListenerTest, RequestsTheHandlerMustNotSee) {
  const std::string port = std::to_string(_port);
  struct Case {
    const char* name;
    std::string request;
    // Needed where fewer bytes come than were announced, as with 3 of 10: the end of input tells
    // the listener that no more will follow.
    bool halfClose;  // the client stops sending after the request
    std::string status;
  };
  // Chunk sizes are hexadecimal: "50" announces 80 bytes, over the cap, and "10" announces 16, of
  // which 3 arrive. The huge declared length must give 413 although its body is also cut short, so
  // the size check comes before the missing bytes count as a 400.
  const std::vector<Case> cases = {
      {"plain request", "GET /a HTTP/1.0\r\n" + host() + "\r\n", false, "HTTP/1.0 200 OK"},
      {"localhost in any case", "GET /a HTTP/1.0\r\nHost: LocalHost:" + port + "\r\n\r\n", false,
       "HTTP/1.0 200 OK"},
      {"body within the cap",
       "POST /a HTTP/1.0\r\n" + host() + "Content-Length: 64\r\n\r\n" + std::string(64, 'b'), false,
       "HTTP/1.0 200 OK"},
      {"well-formed chunked body",
       "POST /a HTTP/1.1\r\n" + host() +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false, "HTTP/1.0 200 OK"},
      {"no Host header", "GET /a HTTP/1.0\r\n\r\n", false, "HTTP/1.0 400 Bad Request"},
      {"a rebound DNS name", "GET /a HTTP/1.0\r\nHost: evil.example:" + port + "\r\n\r\n", false,
       "HTTP/1.0 421 Misdirected Request"},
      {"another port", "GET /a HTTP/1.0\r\nHost: 127.0.0.1:1\r\n\r\n", false,
       "HTTP/1.0 421 Misdirected Request"},
      {"no port", "GET /a HTTP/1.0\r\nHost: localhost\r\n\r\n", false,
       "HTTP/1.0 421 Misdirected Request"},
      {"encoded zero byte", "GET /a%00.txt HTTP/1.0\r\n" + host() + "\r\n", false,
       "HTTP/1.0 400 Bad Request"},
      {"declared body over the cap",
       "POST /a HTTP/1.0\r\n" + host() + "Content-Length: 65\r\n\r\n" + std::string(65, 'b'), false,
       "HTTP/1.0 413 Payload Too Large"},
      {"unrouted path, huge declared body",
       "POST /nothing HTTP/1.0\r\n" + host() + "Content-Length: 536870912\r\n\r\nxyz", true,
       "HTTP/1.0 413 Payload Too Large"},
      {"chunked body over the cap",
       "POST /a HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
           "50\r\n" + std::string(80, 'c') + "\r\n0\r\n\r\n",
       false, "HTTP/1.0 413 Payload Too Large"},
      {"body shorter than announced",
       "POST /a HTTP/1.0\r\n" + host() + "Content-Length: 10\r\n\r\nabc", true,
       "HTTP/1.0 400 Bad Request"},
      {"malformed chunk size",
       "POST /a HTTP/1.1\r\n" + host() +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       true, "HTTP/1.0 400 Bad Request"},
      {"chunked body cut short",
       "POST /a HTTP/1.1\r\n" + host() +
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n10\r\nabc",
       true, "HTTP/1.0 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One listener serves all the cases, so each is judged by the increase in the count.
    const int before = _calls.load();
    LoopbackClient client(_port);
    ASSERT_TRUE(client.connected());
    client.send(c.request);
    if (c.halfClose) client.finishSending();
    const std::string reply = client.receiveAll();
    EXPECT_EQ(statusLine(reply), c.status) << reply;
    // The handler counts a call before it builds its 200 reply, so the count is settled once that
    // reply is read. A refusal must leave it unchanged.
    const bool reached = c.status == "HTTP/1.0 200 OK";
    EXPECT_EQ(_calls.load() - before, reached ? 1 : 0);
  }
}

TEST_F(HttpListenerTest, PathsAreDecodedAndCleaned) {
  struct Case {
    const char* target;
    const char* path;
  };
  // The query is cut off before decoding, so "%3F" stays in the path as "?". Dot segments are
  // resolved after decoding, so "%2e%2e" climbs like "..", but never above the root. A malformed
  // escape and "+" stay as they are, and a final "." or ".." leaves a trailing "/".
  const Case cases[] = {
      {"/", "/"},
      {"/a%20b", "/a b"},
      {"/a+b", "/a+b"},
      {"/a%zz", "/a%zz"},
      {"/q%3Fr", "/q?r"},
      {"/x/../a%2Fb", "/a/b"},
      {"/a/%2e%2e/b", "/b"},
      {"/a//b/../c", "/a/c"},
      {"/../../x", "/x"},
      {"/a/b/..", "/a/"},
      {"/a/./b/.", "/a/b/"},
      {"/a?x=%00", "/a"},  // the query is not the path
  };
  for (const Case& c : cases) {
    const std::string reply = LoopbackClient::exchange(
        _port, std::string("GET ") + c.target + " HTTP/1.0\r\n" + host() + "\r\n");
    // Skips the four characters that end the headers. A GET has no body, so the echoed text ends
    // at the "|".
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, std::string(c.path) + "|") << c.target;
  }
}

}  // namespace
