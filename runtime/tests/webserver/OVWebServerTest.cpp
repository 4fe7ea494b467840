/*
 * Runs OVWebServer instances inside the test process and checks them from outside, over plain
 * loopback sockets, comparing replies byte for byte. A typical test sets ports and handlers first,
 * calls start, reads the chosen port back from port(), and then sends requests through rawRequest
 * or get. Whether a server really listens is read from the kernel's socket tables, narrowed to
 * this process's own sockets. The end of a server is either joined through stop(true) or polled
 * with waitUntilStopped, because a failed bind and stop(false) finish on the server's own thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/net/OVWebServer.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVLoopbackClient.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/utils/OVURI.h"

namespace {

using ov::net::OVWebServer;

// Sends `request` to 127.0.0.1:`port` and reads the reply until the server closes.
std::string rawRequest(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Limits each recv to five seconds, so a server that keeps the connection open yields a short or
  // empty reply instead of hanging the test.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // A refused connection leaves the reply empty, so the caller's comparison reports the failure.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t received;
    // An HTTP/1.0 reply ends when the server closes, which recv reports as 0. A time-out or error
    // gives -1 and also ends the loop, keeping the bytes received so far.
    while ((received = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
      reply.append(buffer, static_cast<size_t>(received));
  }
  ::close(fd);
  return reply;
}

// The Host header the server accepts: its own address and port.
std::string hostHeader(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// The target goes into the request line unescaped, so tests can send percent escapes and dot
// segments as they are. hostHeader ends its own line; the last CRLF is the blank line that closes
// the headers.
std::string get(int port, const std::string& target) {
  return rawRequest(port, "GET " + target + " HTTP/1.0\r\n" + hostHeader(port) + "\r\n");
}

// Content-Length counts the body alone, not the CRLF that follows it: "hello" is announced as 5
// bytes, but 7 bytes come after the blank line.
std::string ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
         "\r\n";
}

// The socket inodes of this process. The kernel's tables list every process's
// sockets, and other test programs (the program's own runs among them) start servers
// on the same port range at the same time.
std::set<std::string> ownSocketInodes() {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code readError;
    // A descriptor can be closed by another thread between the listing and this call. The
    // error_code overload then reports it without throwing, and the entry is skipped.
    const std::string target = std::filesystem::read_symlink(entry.path(), readError).string();
    // A socket's link reads like "socket:[12345]". Dropping the 8 characters of the prefix and the
    // closing bracket, 9 of 14 in all, leaves "12345".
    if (!readError && target.rfind("socket:[", 0) == 0)
      inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The local addresses (hexadecimal as the kernel lists them) of this process's TCP
// sockets listening on `port`, IPv4 and IPv6. Read from the kernel's tables rather
// than by connecting: a connection to a port in the ephemeral range with nothing
// behind it can connect to itself.
std::vector<std::string> listeningAddresses(int port) {
  std::vector<std::string> addresses;
  char portText[8];
  // The kernel prints ports as four uppercase hexadecimal digits, so 50001 becomes "C351" and can
  // be compared as text.
  std::snprintf(portText, sizeof(portText), "%04X", port);
  const std::set<std::string> own = ownSocketInodes();
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds the column headings.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The inode is the tenth field, so the nine before it have to be read even though most go
      // unused; a line with fewer fields is skipped.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode))
        continue;
      const size_t colon = local.find(':');
      // State 0A is a listening socket. An entry such as "0100007F:C351" splits at the colon into
      // address and port, and the inode check drops listeners that belong to other processes.
      if (state == "0A" && local.substr(colon + 1) == portText && own.count(inode))
        addresses.push_back(local.substr(0, colon));
    }
  }
  return addresses;
}

// A listening socket on 127.0.0.1:`port`, keeping the port from the server.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets the bind succeed while old connections on the port linger in TIME_WAIT. On Linux it
    // does not allow binding over a socket that is listening.
    const int on = 1;
    ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // A port some other socket already keeps is just as unavailable to the server.
    _held = bound ? ::listen(_fd, 1) == 0 : errno == EADDRINUSE;
    // With port 0 the kernel picks the port at bind, and only getsockname tells which one. port()
    // is therefore meaningful only when the bind succeeded, which held() alone does not say.
    socklen_t length = sizeof(address);
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
  }
  ~PortHolder() { ::close(_fd); }
  bool held() const { return _held; }
  int port() const { return _port; }

 private:
  int _fd = -1;
  bool _held = false;
  int _port = 0;
};

// Polls because the running state is cleared on the server's thread; gives up with false after
// kWaitDeadline.
bool waitUntilStopped(OVWebServer& server) {
  return ov::test::waitUntil([&server] { return !server.isRunning(); });
}

class WebServerTest : public ::testing::Test {
 protected:
  std::string logText() const { return _log.contents(); }

  // A fixture member is built before the test body and destroyed after it, so the capture outlives
  // the servers local to a test.
  ov::test::LogCapture _log{"web.ovlog"};
};

// The text is captured by copy, so the handler does not depend on the argument's lifetime. The
// request is ignored, which makes the reply show which handler was picked.
OVWebServer::Handler answer(const std::string& text) {
  return [text](const std::string&, const ov::OVURI&, const std::string&,
                const OVWebServer::Headers&) { return text; };
}

TEST_F(WebServerTest, TakesTheNextFreePortOfTheRange) {
  // Occupying 50000 before start forces the search on to the next port; the test relies on 50001
  // being free.
  auto holder = std::make_unique<PortHolder>(50000);
  ASSERT_TRUE(holder->held());
  OVWebServer server;
  server.addHandler("/", answer("hello"));
  server.start();
  EXPECT_TRUE(server.isRunning());
  ASSERT_EQ(server.port(), 50001);
  EXPECT_EQ(get(50001, "/"), ok("hello"));
  const std::string log = logText();
  EXPECT_NE(log.find("Autodetecting port in range 50000-51000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Server started on port 50001\n"), std::string::npos) << log;

  // Nothing may change while running; a second start changes nothing.
  EXPECT_THROW(server.setPort(1), ov::OVInvalidArgumentException);
  EXPECT_THROW(server.setPortRange(1, 2), ov::OVInvalidArgumentException);
  EXPECT_THROW(server.addHandler("/x", answer("x")), ov::OVInvalidArgumentException);
  EXPECT_THROW(server.removeHandler("/"), ov::OVInvalidArgumentException);
  // EXPECT_THROW discards the exception, so the call is repeated to look at its message and code.
  try {
    server.setPort(1);
  } catch (const ov::OVInvalidArgumentException& error) {
    EXPECT_STREQ(error.what(), "Cannot set port when server is running");
    EXPECT_EQ(error.getCode(), 0);
  }
  server.start();
  EXPECT_EQ(server.port(), 50001);

  // Waiting includes the join, so the checks below can follow at once without polling.
  server.stop(true);
  EXPECT_FALSE(server.isRunning());
  EXPECT_FALSE(server.joinable());
  EXPECT_TRUE(listeningAddresses(50001).empty()) << "nothing listens after stop";

  // The chosen port is kept: a restart binds it again even with 50000 free.
  holder.reset();
  // Handlers may be changed again once the server has stopped. The new text shows that the
  // restarted server uses the replacement.
  server.addHandler("/", answer("again"));
  server.start();
  EXPECT_EQ(server.port(), 50001);
  EXPECT_EQ(get(50001, "/"), ok("again"));
}

TEST_F(WebServerTest, FixedPortThatCannotBeBound) {
  PortHolder holder(0);  // any free port, now taken
  ASSERT_TRUE(holder.held());
  OVWebServer server;
  server.setPort(holder.port());
  // start does not report the bind failure to its caller: the server ends by itself, and port()
  // keeps the configured number before and after that.
  server.start();
  EXPECT_EQ(server.port(), holder.port());
  ASSERT_TRUE(waitUntilStopped(server));
  EXPECT_EQ(server.port(), holder.port());
  EXPECT_NE(logText().find("Failed to bind port " + std::to_string(holder.port()) + "\n"),
            std::string::npos);
  server.join();
  EXPECT_FALSE(server.joinable());
}

TEST_F(WebServerTest, NoFreePortInTheRange) {
  PortHolder holder(0);
  ASSERT_TRUE(holder.held());
  OVWebServer server;
  // A range whose two ends are equal holds one port, here the one already taken, so the search
  // ends without a port and port() stays 0.
  server.setPortRange(holder.port(), holder.port());
  server.start();
  EXPECT_EQ(server.port(), 0);
  ASSERT_TRUE(waitUntilStopped(server));

  OVWebServer reversed;
  // A range with its ends reversed contains no port and ends in the same way as an exhausted one.
  reversed.setPortRange(50001, 50000);
  reversed.start();
  EXPECT_EQ(reversed.port(), 0);
  ASSERT_TRUE(waitUntilStopped(reversed));
}

TEST_F(WebServerTest, LongestPrefixWins) {
  OVWebServer server;
  server.addHandler("/", answer("root"));
  server.addHandler("/api/", answer("api"));
  server.addHandler("/api/", answer("api2"));  // replaces the function only
  server.addHandler("/gone", answer("gone"));
  server.removeHandler("/gone");
  // Removing a prefix that was not added is accepted silently.
  server.removeHandler("/never-added");
  server.start();
  const int port = server.port();
  ASSERT_NE(port, 0);

  struct Case {
    const char* target;
    const char* body;
  };
  // Prefixes are compared with their trailing slash, so "/api" and "/apix" miss "/api/" and fall
  // back to "/". Dot segments are resolved before routing: "/a/../api/x" becomes "/api/x" and
  // reaches "api2".
  const Case cases[] = {
      {"/api/items", "api2"}, {"/api/", "api2"}, {"/apix", "root"},       {"/", "root"},
      {"/api", "root"},       {"/gone", "root"}, {"/a/../api/x", "api2"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(port, c.target), ok(c.body)) << c.target;
}

TEST_F(WebServerTest, ExactReplies) {
  OVWebServer server;
  server.addHandler("/five", answer("12345"));
  server.addHandler("/empty", answer(""));
  server.addHandler("/forbidden",
                    [](const std::string&, const ov::OVURI&, const std::string&,
                       const OVWebServer::Headers&) -> std::string {
                      throw ov::net::OVWebException("Forbidden", 403);
                    });
  server.addHandler("/split",
                    [](const std::string&, const ov::OVURI&, const std::string&,
                       const OVWebServer::Headers&) -> std::string {
                      // The message becomes the reason phrase with its control characters removed.
                      // CR, LF and 0x7f disappear, leaving "BadSet-Cookie: a=1body" on the status
                      // line, so the text cannot add a header or a body.
                      throw ov::net::OVWebException("Bad\r\nSet-Cookie: a=1\r\n\r\nbody\x7f", 400);
                    });
  server.addHandler(
      "/syntax",
      [](const std::string&, const ov::OVURI&, const std::string&,
         const OVWebServer::Headers&) -> std::string { throw ov::OVSyntaxException("bad", 0); });
  server.addHandler(
      "/foreign",
      [](const std::string&, const ov::OVURI&, const std::string&,
         const OVWebServer::Headers&) -> std::string { throw std::runtime_error("not ours"); });
  // An int is outside the std::exception hierarchy, so only a catch-all handler can turn it into a
  // reply.
  server.addHandler("/int",
                    [](const std::string&, const ov::OVURI&, const std::string&,
                       const OVWebServer::Headers&) -> std::string { throw 7; });
  // An empty std::function is accepted as a handler; the failure appears only when a request
  // reaches it, as a 500.
  server.addHandler("/nofunction", OVWebServer::Handler());
  server.start();
  const int port = server.port();
  ASSERT_NE(port, 0);

  // An exception other than OVWebException gives this fixed reply, which carries nothing of the
  // exception's own text.
  const std::string serverError = "HTTP/1.0 500 Server error\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* target;
    std::string reply;
  };
  // Error replies stop at the blank line, while a 200 reply has a CRLF after its body. That is why
  // "/empty" ends in one CRLF more than the error cases.
  const Case cases[] = {
      {"/nothing", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"/five", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n12345\r\n"},
      {"/empty", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n\r\n"},
      {"/forbidden", "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
      {"/split", "HTTP/1.0 400 BadSet-Cookie: a=1body\r\nContent-Length: 0\r\n\r\n"},
      {"/syntax", serverError},
      {"/foreign", serverError},
      {"/int", serverError},
      {"/nofunction", serverError},
      {"/five", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n12345\r\n"},  // still serving
  };
  for (const Case& c : cases) EXPECT_EQ(get(port, c.target), c.reply) << c.target;
  EXPECT_TRUE(server.isRunning());
}

TEST_F(WebServerTest, RequestPartsReachTheHandler) {
  OVWebServer server;
  // Joins what the handler received with "|" in a fixed order, so a single comparison covers
  // method, path, query, body and headers.
  server.addHandler("/echo", [](const std::string& method, const ov::OVURI& uri,
                                const std::string& body, const OVWebServer::Headers& headers) {
    std::string text = method + "|" + uri.getPath() + "|" + uri.getQuery() + "|" + body;
    for (const auto& header : headers) text += "|" + header.first + "=" + header.second;
    return text;
  });
  server.start();
  const int port = server.port();
  ASSERT_NE(port, 0);

  const std::string host = "|Host=127.0.0.1:" + std::to_string(port);
  // The path arrives decoded and the query does not: "%20" becomes a space, while "%25" and "%2F"
  // stay as sent.
  EXPECT_EQ(get(port, "/echo/a%20b?x=%25&y=a+b&z=%2F"),
            ok("GET|/echo/a b|x=%25&y=a+b&z=%2F|" + host));
  // Decoding happens once, after the query has been split off: "%25d" becomes "%d" and is not
  // decoded again, and the "?" from "%3F" stays in the path.
  EXPECT_EQ(get(port, "/echo/c%25d"), ok("GET|/echo/c%d||" + host));
  EXPECT_EQ(get(port, "/echo/q%3Fr"), ok("GET|/echo/q?r||" + host));

  const std::string post = "POST /echo HTTP/1.0\r\n" + hostHeader(port) +
                           "Content-Length: 3\r\nX-Case: 1\r\nx-case: 2\r\n\r\nabc";
  // Headers arrive sorted by byte value, not in the order sent, so Content-Length precedes Host.
  // X-Case and x-case stay separate entries, uppercase first.
  EXPECT_EQ(rawRequest(port, post), ok("POST|/echo||abc|Content-Length=3|Host=127.0.0.1:" +
                                       std::to_string(port) + "|X-Case=1|x-case=2"));
}

TEST_F(WebServerTest, ListensOnLoopbackOnly) {
  OVWebServer server;
  server.addHandler("/", answer("x"));
  server.start();
  const int port = server.port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(get(port, "/"), ok("x"));
  // One listening socket, on 127.0.0.1 and on no other IPv4 or IPv6 address.
  EXPECT_EQ(listeningAddresses(port), std::vector<std::string>({"0100007F"}));
}

TEST_F(WebServerTest, DestructorAndStopEndTheServer) {
  const auto started = std::chrono::steady_clock::now();
  int port = 0;
  {
    // This server is left running at the end of the block, so its destructor has to end the thread
    // and close the socket. The one-second limit covers start, table lookup and destruction
    // together.
    OVWebServer server;
    server.start();
    port = server.port();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(listeningAddresses(port).empty());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  EXPECT_TRUE(listeningAddresses(port).empty());

  OVWebServer server;
  server.start();
  port = server.port();
  ASSERT_NE(port, 0);
  // Only asks for the stop, hence the polling. Unlike after stop(true), the thread object remains
  // until join.
  server.stop(false);
  ASSERT_TRUE(waitUntilStopped(server));
  EXPECT_TRUE(listeningAddresses(port).empty());
  EXPECT_TRUE(server.joinable()) << "an ended thread is still to be joined";
  server.join();
  EXPECT_FALSE(server.joinable());
}

TEST_F(WebServerTest, HandlerMayAskItsServerToStop) {
  OVWebServer server;
  bool joinRefused = false;
  server.addHandler("/quit", [&](const std::string&, const ov::OVURI&, const std::string&,
                                 const OVWebServer::Headers&) {
    try {
      // The handler runs on the server's own thread, so the join inside stop fails with a deadlock
      // error. The stop request has been made by then: the reply still goes out and the server
      // ends afterwards.
      server.stop(true);
    } catch (const std::system_error& error) {
      joinRefused = error.code() == std::errc::resource_deadlock_would_occur;
    }
    return std::string("bye");
  });
  server.start();
  const int port = server.port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(get(port, "/quit"), ok("bye"));
  ASSERT_TRUE(waitUntilStopped(server));
  EXPECT_TRUE(joinRefused);
  // The join refused inside the handler is made up for here, from the owning thread.
  server.join();
}

// The body cap is the server's setting; a request that is refused by the listener
// never reaches a handler, routed or not.
TEST_F(WebServerTest, BodyCapAndHostAreEnforcedBeforeAnyHandler) {
  OVWebServer server;
  server.setPortRange(0, 0);  // a port of the system's choosing
  int calls = 0;
  server.addHandler("/echo", [&calls](const std::string&, const ov::OVURI&, const std::string& body,
                                      const OVWebServer::Headers&) {
    ++calls;
    return body;
  });
  // The default cap is 1 MiB, 1048576 bytes.
  EXPECT_EQ(server.maxBodySize(), 1u << 20);
  server.setMaxBodySize(16);
  server.start();
  const int port = server.port();
  ASSERT_GT(port, 0);
  EXPECT_THROW(server.setMaxBodySize(1), ov::OVInvalidArgumentException);

  const std::string tooLarge = "HTTP/1.0 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";
  const auto post = [&](const std::string& target, const std::string& body) {
    return rawRequest(port, "POST " + target + " HTTP/1.0\r\n" + hostHeader(port) +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body);
  };
  // The cap is inclusive: 16 bytes pass and 17 are refused. The unrouted target also gets 413 and
  // not 404, so the size is checked before routing.
  EXPECT_EQ(post("/echo", std::string(16, 'a')), ok(std::string(16, 'a')));
  EXPECT_EQ(post("/echo", std::string(17, 'a')), tooLarge);
  EXPECT_EQ(post("/unrouted", std::string(17, 'a')), tooLarge);
  // The port is right and only the host name differs, which is enough for a 421.
  EXPECT_EQ(rawRequest(port, "GET /echo HTTP/1.0\r\nHost: rebound.example:" + std::to_string(port) +
                                 "\r\n\r\n"),
            "HTTP/1.0 421 Misdirected Request\r\nContent-Length: 0\r\n\r\n");
  const std::string badRequest = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  // An encoded NUL in the path is refused outright, so no handler sees a path cut short at
  // "/echo".
  EXPECT_EQ(get(port, "/echo%00.txt"), badRequest);
  // Two lengths that disagree: which bytes are the body is anybody's guess.
  EXPECT_EQ(rawRequest(port, "POST /echo HTTP/1.0\r\n" + hostHeader(port) +
                                 "Content-Length: 3\r\ncontent-length: 5\r\n\r\nabcde"),
            badRequest);
  // Only the 16-byte post has reached the handler so far. The count is taken before the last
  // request, which is accepted and would make it 2.
  EXPECT_EQ(calls, 1);
  // The same length twice is one length.
  EXPECT_EQ(rawRequest(port, "POST /echo HTTP/1.0\r\n" + hostHeader(port) +
                                 "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc"),
            ok("abc"));
}

TEST_F(WebServerTest, StopDoesNotWaitForAPartialRequest) {
  struct Case {
    const char* name;
    std::string partial;  // after the request line and the Host header
  };
  // The first case breaks off inside a header line. The second announces 100 body bytes and sends
  // 11, so the listener is left waiting for 89 more.
  const Case cases[] = {
      {"headers unfinished", "X-More: "},
      {"body unfinished", "Content-Length: 100\r\n\r\nonly a part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVWebServer server;
    server.setPortRange(0, 0);
    server.addHandler("/", answer("x"));
    server.start();
    const int port = server.port();
    ASSERT_GT(port, 0);
    // Declared after the server and so still open during the stop; the listener cannot take a
    // closed connection as the end of the request.
    ov::test::LoopbackClient partial(port);
    ASSERT_TRUE(partial.connected());
    ASSERT_TRUE(partial.send("POST / HTTP/1.0\r\n" + hostHeader(port) + c.partial));
    const auto before = std::chrono::steady_clock::now();
    server.stop(true);
    // The listener would otherwise wait out its 10 s request time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(server.isRunning());
  }
}

TEST(OVWebExceptionTest, CodeIsTheStatus) {
  // Without a message, what() falls back to the class name.
  const ov::net::OVWebException plain(404);
  EXPECT_STREQ(plain.what(), "OVWebException");
  EXPECT_EQ(plain.getStatusCode(), 404);
  EXPECT_EQ(plain.name(), "OVWebException");
  // The cause is a temporary that is gone after this statement, so the exception has to hold its
  // own copy, and the clone has to carry it on.
  const ov::net::OVWebException nested("Gone", ov::OVException("cause", 1), 410);
  std::unique_ptr<ov::OVException> copy(nested.clone());
  // A clone made as a plain OVException would lose the status code; the cast shows that the
  // dynamic type is kept.
  EXPECT_NE(dynamic_cast<ov::net::OVWebException*>(copy.get()), nullptr);
  EXPECT_EQ(copy->message(), "OVWebException[410]: Gone");
  ASSERT_NE(copy->nested(), nullptr);
  EXPECT_STREQ(copy->nested()->what(), "cause");
}

}  // namespace
