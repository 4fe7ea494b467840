#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/net/OVWebServer.h"
#include "runtime/utils/OVURI.h"

namespace {

using ov::net::OVWebServer;

// Sends `request` to 127.0.0.1:`port` and reads the reply until the server closes.
std::string rawRequest(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t received;
    while ((received = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
      reply.append(buffer, static_cast<size_t>(received));
  }
  ::close(fd);
  return reply;
}

std::string get(int port, const std::string& target) {
  return rawRequest(port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

std::string ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
         "\r\n";
}

// Whether something accepts TCP connections at `address`.
bool accepts(const sockaddr* address, socklen_t length) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = ::connect(fd, address, length) == 0;
  ::close(fd);
  return connected;
}

// A listening socket on 127.0.0.1:`port`, keeping the port from the server.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _held = ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(_fd, 1) == 0;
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

bool waitUntilStopped(OVWebServer& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.isRunning()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ov-web-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    _dir = pattern;
    _log = _dir + "/web.ovlog";
    ov::internal::OVLogWin::setFile(_log);
  }
  void TearDown() override {
    ov::internal::OVLogWin::setFile("");
    ::unlink(_log.c_str());
    ::rmdir(_dir.c_str());
  }
  std::string logText() const {
    std::ifstream in(_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string _dir;
  std::string _log;
};

OVWebServer::Handler answer(const std::string& text) {
  return [text](const std::string&, const ov::OVURI&, const std::string&,
                const OVWebServer::Headers&) { return text; };
}

TEST_F(WebServerTest, TakesTheNextFreePortOfTheRange) {
  PortHolder holder(50000);
  ASSERT_TRUE(holder.held()) << "port 50000 is taken by another program";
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
  try {
    server.setPort(1);
  } catch (const ov::OVInvalidArgumentException& error) {
    EXPECT_STREQ(error.what(), "Cannot set port when server is running");
    EXPECT_EQ(error.getCode(), 0);
  }
  server.start();
  EXPECT_EQ(server.port(), 50001);

  server.stop(true);
  EXPECT_FALSE(server.isRunning());
  EXPECT_FALSE(server.joinable());
  EXPECT_EQ(get(50001, "/"), "") << "nothing listens after stop";

  // The chosen port is kept: a restart binds it again even with 50000 free.
  server.addHandler("/", answer("again"));
  server.start();
  EXPECT_EQ(server.port(), 50001);
  EXPECT_EQ(get(50001, "/"), ok("again"));
}

TEST_F(WebServerTest, FixedPortThatCannotBeBound) {
  PortHolder holder(50000);
  ASSERT_TRUE(holder.held());
  OVWebServer server;
  server.setPort(50000);
  server.start();
  ASSERT_TRUE(waitUntilStopped(server));
  EXPECT_EQ(server.port(), 50000);
  EXPECT_NE(logText().find("Failed to bind port 50000\n"), std::string::npos);
  server.join();
  EXPECT_FALSE(server.joinable());
}

TEST_F(WebServerTest, NoFreePortInTheRange) {
  PortHolder holder(50000);
  ASSERT_TRUE(holder.held());
  OVWebServer server;
  server.setPortRange(50000, 50000);
  server.start();
  EXPECT_EQ(server.port(), 0);
  ASSERT_TRUE(waitUntilStopped(server));

  OVWebServer reversed;
  reversed.setPortRange(50001, 50000);
  reversed.start();
  EXPECT_EQ(reversed.port(), 0);
  ASSERT_TRUE(waitUntilStopped(reversed));
}

TEST_F(WebServerTest, LongestPrefixWins) {
  OVWebServer server;
  server.setPort(50000);
  server.addHandler("/", answer("root"));
  server.addHandler("/api/", answer("api"));
  server.addHandler("/api/", answer("api2"));  // replaces the function only
  server.addHandler("/gone", answer("gone"));
  server.removeHandler("/gone");
  server.removeHandler("/never-added");
  server.start();
  ASSERT_EQ(server.port(), 50000);

  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"/api/items", "api2"}, {"/api/", "api2"}, {"/apix", "root"}, {"/", "root"},
      {"/api", "root"},       {"/gone", "root"}, {"/a/../api/x", "api2"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(50000, c.target), ok(c.body)) << c.target;
}

TEST_F(WebServerTest, ExactReplies) {
  OVWebServer server;
  server.setPort(50000);
  server.addHandler("/five", answer("12345"));
  server.addHandler("/empty", answer(""));
  server.addHandler("/forbidden", [](const std::string&, const ov::OVURI&, const std::string&,
                                     const OVWebServer::Headers&) -> std::string {
    throw ov::net::OVWebException("Forbidden", 403);
  });
  server.addHandler("/split", [](const std::string&, const ov::OVURI&, const std::string&,
                                 const OVWebServer::Headers&) -> std::string {
    throw ov::net::OVWebException("Bad\r\nSet-Cookie: a=1\r\n\r\nbody\x7f", 400);
  });
  server.addHandler("/syntax", [](const std::string&, const ov::OVURI&, const std::string&,
                                  const OVWebServer::Headers&) -> std::string {
    throw ov::OVSyntaxException("bad", 0);
  });
  server.addHandler("/foreign", [](const std::string&, const ov::OVURI&, const std::string&,
                                   const OVWebServer::Headers&) -> std::string {
    throw std::runtime_error("not ours");
  });
  server.addHandler("/int", [](const std::string&, const ov::OVURI&, const std::string&,
                               const OVWebServer::Headers&) -> std::string { throw 7; });
  server.addHandler("/nofunction", OVWebServer::Handler());
  server.start();
  ASSERT_EQ(server.port(), 50000);

  const std::string serverError = "HTTP/1.0 500 Server error\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* target;
    std::string reply;
  };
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
  for (const Case& c : cases) EXPECT_EQ(get(50000, c.target), c.reply) << c.target;
  EXPECT_TRUE(server.isRunning());
}

TEST_F(WebServerTest, RequestPartsReachTheHandler) {
  OVWebServer server;
  server.setPort(50000);
  server.addHandler("/echo", [](const std::string& method, const ov::OVURI& uri,
                                const std::string& body, const OVWebServer::Headers& headers) {
    std::string text = method + "|" + uri.getPath() + "|" + uri.getQuery() + "|" + body;
    for (const auto& header : headers) text += "|" + header.first + "=" + header.second;
    return text;
  });
  server.start();
  ASSERT_EQ(server.port(), 50000);

  EXPECT_EQ(get(50000, "/echo/a%20b?x=%25&y=a+b&z=%2F"), ok("GET|/echo/a b|x=%25&y=a+b&z=%2F|"));
  EXPECT_EQ(get(50000, "/echo/c%25d"), ok("GET|/echo/c%d||"));
  EXPECT_EQ(get(50000, "/echo/q%3Fr"), ok("GET|/echo/q?r||"));

  const std::string post =
      "POST /echo HTTP/1.0\r\nContent-Length: 3\r\nX-Case: 1\r\nx-case: 2\r\n\r\nabc";
  EXPECT_EQ(rawRequest(50000, post), ok("POST|/echo||abc|Content-Length=3|X-Case=1|x-case=2"));
}

TEST_F(WebServerTest, ListensOnLoopbackOnly) {
  OVWebServer server;
  server.setPort(50000);
  server.addHandler("/", answer("x"));
  server.start();
  ASSERT_EQ(server.port(), 50000);

  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(50000);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_TRUE(accepts(reinterpret_cast<sockaddr*>(&v4), sizeof(v4)));
  v4.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  EXPECT_FALSE(accepts(reinterpret_cast<sockaddr*>(&v4), sizeof(v4)));

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(50000);
  v6.sin6_addr = in6addr_loopback;
  EXPECT_FALSE(accepts(reinterpret_cast<sockaddr*>(&v6), sizeof(v6)));

  // Every address of the machine's other interfaces.
  struct ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in address = *reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
      address.sin_port = htons(50000);
      EXPECT_FALSE(accepts(reinterpret_cast<sockaddr*>(&address), sizeof(address)))
          << entry->ifa_name;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 address = *reinterpret_cast<sockaddr_in6*>(entry->ifa_addr);
      address.sin6_port = htons(50000);
      EXPECT_FALSE(accepts(reinterpret_cast<sockaddr*>(&address), sizeof(address)))
          << entry->ifa_name;
    }
  }
  ::freeifaddrs(list);
}

TEST_F(WebServerTest, DestructorStopsARunningServer) {
  const auto started = std::chrono::steady_clock::now();
  {
    OVWebServer server;
    server.setPort(50000);
    server.start();
    ASSERT_EQ(server.port(), 50000);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(get(50000, "/"), "");

  OVWebServer server;
  server.setPort(50000);
  server.start();
  ASSERT_EQ(server.port(), 50000);
  server.stop(false);
  ASSERT_TRUE(waitUntilStopped(server));
  EXPECT_TRUE(server.joinable()) << "an ended thread is still to be joined";
  server.join();
  EXPECT_FALSE(server.joinable());
}

TEST(OVWebExceptionTest, CodeIsTheStatus) {
  const ov::net::OVWebException plain(404);
  EXPECT_STREQ(plain.what(), "OVWebException");
  EXPECT_EQ(plain.getStatusCode(), 404);
  EXPECT_EQ(plain.name(), "OVWebException");
  const ov::net::OVWebException nested("Gone", ov::OVException("cause", 1), 410);
  std::unique_ptr<ov::OVException> copy(nested.clone());
  EXPECT_NE(dynamic_cast<ov::net::OVWebException*>(copy.get()), nullptr);
  EXPECT_EQ(copy->message(), "OVWebException[410]: Gone");
  ASSERT_NE(copy->nested(), nullptr);
  EXPECT_STREQ(copy->nested()->what(), "cause");
}

}  // namespace
