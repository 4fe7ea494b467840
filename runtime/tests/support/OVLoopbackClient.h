#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace ov {
namespace test {

// One TCP connection to 127.0.0.1:`port` for tests that speak HTTP by hand: send a
// request in pieces, half-close, read the reply until the server closes. Every read
// gives up after 5 s, so a server that never answers fails the test instead of hanging.
class LoopbackClient {
 public:
  explicit LoopbackClient(int port) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{5, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~LoopbackClient() { ::close(_fd); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return _connected; }
  // False once the server has closed the connection (or the send failed otherwise).
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Tells the server that nothing more will come.
  void finishSending() { ::shutdown(_fd, SHUT_WR); }
  // Everything the server sends until it closes (or 5 s pass without a byte).
  std::string receiveAll() {
    std::string reply;
    char buffer[4096];
    ssize_t received;
    while ((received = ::recv(_fd, buffer, sizeof(buffer), 0)) > 0)
      reply.append(buffer, static_cast<size_t>(received));
    return reply;
  }

  // Sends `request` whole and returns the reply.
  static std::string exchange(int port, const std::string& request) {
    LoopbackClient client(port);
    if (!client.connected() || !client.send(request)) return std::string();
    return client.receiveAll();
  }

 private:
  int _fd = -1;
  bool _connected = false;
};

}  // namespace test
}  // namespace ov
