#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVExport.h"

namespace ov {

class OVURI;

namespace net {

// Thrown by a web-server handler to answer with an HTTP error status: the code is
// the status code and the message the reason phrase.
class OV_API OVWebException : public OVException {
 public:
  OVWebException(const std::string& message, int32_t code);
  OVWebException(const std::string& message, const OVException& nested, int32_t code);
  // The message is the class name.
  explicit OVWebException(int32_t code = 0);
  OVWebException(const OVWebException& other) = default;
  OVWebException& operator=(const OVWebException& other) = default;
  ~OVWebException() override;
  OVException* clone() const override;

  int32_t getStatusCode() const { return getCode(); }
};

// A small HTTP/1.0 server on the loopback interface (127.0.0.1 only), on a fixed
// port or on the first free port of a range (50000-51000 unless set). Each request
// goes to the handler whose path is the longest prefix of the request path; the
// handler's text is the reply body. One worker serves the requests one at a time.
//
// The request path handed to routing and to the handler's URI is the decoded path
// ("%20" is a space, "%25" a percent sign) with dot segments removed; the URI's
// query is the query string exactly as the client sent it.
//
// Replies: no handler: 404; a handler's OVWebException: its code and message (the
// message without control characters); any other exception: 500 "Server error".
// Requests that name another host than 127.0.0.1 or "localhost" with the server's port
// in their Host header, hold "%00" in their path, or carry a body that is too long,
// shorter than announced or badly chunked never reach a handler (see OVHttpListener).
//
// Ports, range and handlers are changed only while the server is stopped; start,
// stop, isRunning and port may be called from any thread.
class OV_API OVWebServer {
 public:
  using Headers = std::map<std::string, std::string>;
  // (method, URI, body, headers) -> reply body (no zero bytes).
  using Handler = std::function<std::string(const std::string& method, const OVURI& uri,
                                            const std::string& body, const Headers& headers)>;

  OVWebServer();
  OVWebServer(const OVWebServer&) = delete;
  OVWebServer& operator=(const OVWebServer&) = delete;
  // Stops the server and waits for its thread.
  virtual ~OVWebServer();

  // Throws OVInvalidArgumentException while running.
  void setPort(int32_t port);
  // Port 0 in the range stands for a free port chosen by the system.
  void setPortRange(int32_t first, int32_t last);
  // The port. While running, first waits until the server thread has tried to bind
  // (so a returned port is listening while the server runs). 0 when no port of the
  // range could be bound. A chosen port is kept, so a later start binds it again.
  int32_t port();

  // The longest request body accepted, in bytes (1 MiB unless set); a longer one is
  // answered with 413 and never buffered whole. Throws OVInvalidArgumentException while
  // running.
  void setMaxBodySize(size_t bytes);
  size_t maxBodySize() const { return _maxBodySize; }

  // Adds a handler for requests whose path starts with `path` (byte comparison;
  // the empty path matches everything), or replaces the function of the entry with
  // the same path. Throws OVInvalidArgumentException while running.
  void addHandler(const std::string& path, const Handler& handler);
  // Removes the entry with this path, if any. Throws OVInvalidArgumentException
  // while running.
  void removeHandler(const std::string& path);

  // Starts the server thread; nothing when running. Binding happens on that
  // thread: a port that cannot be bound is logged and the server stops by itself.
  void start();
  // Asks the server to stop (effective within a second); with `wait`, joins it. A
  // handler may call stop(false) on its own server, not stop(true).
  void stop(bool wait);
  bool isRunning() const { return _running.load(); }
  // Whether a server thread exists that has not been joined.
  bool joinable() const { return _thread.joinable(); }
  // Joins the server thread. On the server thread itself, or from one of this
  // server's handlers, throws std::system_error (resource deadlock).
  void join();

 private:
  void run();
  std::string reply(const std::string& method, const std::string& path, const std::string& query,
                    const Headers& headers, const std::string& body) const;

  std::thread _thread;
  std::atomic<bool> _running{false};
  std::atomic<bool> _stop{false};
  std::vector<std::pair<std::string, Handler>> _handlers;
  std::atomic<int32_t> _port{0};
  int32_t _firstPort = 50000;
  int32_t _lastPort = 51000;
  size_t _maxBodySize = 1 << 20;
  // Guards _settled and the waits on stop and on the bind attempt.
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _settled = false;  // the server thread has made its bind attempt
};

}  // namespace net
}  // namespace ov
