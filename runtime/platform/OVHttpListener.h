#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// One HTTP request as the listener received it.
struct OVHttpRequest {
  std::string method;
  // The request path, percent escapes decoded and dot segments removed; no query.
  std::string path;
  // The query string exactly as the client sent it (still encoded); empty when none.
  std::string query;
  // Header fields in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// An HTTP listener on the loopback address 127.0.0.1 only, with one worker thread,
// so requests are served one at a time. The connection is closed after each reply.
// Destroying the listener lets a request in progress in its handler finish and send
// its reply, then stops; requests that arrive or are still being received meanwhile
// are closed unanswered.
//
// Requests the handler never sees, answered by the listener itself:
// - 400 when the Host header is missing, 421 when it names anything but 127.0.0.1 or
//   "localhost" with this listener's port (a web page must not reach the listener
//   through a DNS name that was made to point at the loopback address);
// - 400 when the path holds an encoded zero byte ("%00");
// - 413 when the body is longer than the cap given to listen();
// - 400 when the body ends before its Content-Length or its chunked coding is broken.
class OV_API OVHttpListener {
 public:
  // Returns the complete reply bytes (status line, headers, body). Runs on the
  // listener's worker thread; whatever it throws is answered with status 500.
  using RequestHandler = std::function<std::string(const OVHttpRequest& request)>;

  // The body cap when none is given: the local listener only receives small requests.
  static constexpr size_t kDefaultMaxBodySize = 1 << 20;

  // Binds 127.0.0.1:`port` (0: a port the system chooses, see port()) and starts
  // serving; null when the port cannot be bound. Bodies longer than `maxBodySize`
  // bytes are refused with 413.
  static std::unique_ptr<OVHttpListener> listen(int32_t port, RequestHandler handler,
                                                size_t maxBodySize = kDefaultMaxBodySize);

  OVHttpListener(const OVHttpListener&) = delete;
  OVHttpListener& operator=(const OVHttpListener&) = delete;
  ~OVHttpListener();

  int32_t port() const { return _port; }

  // The worker's entry point from the HTTP library; not for other callers.
  int serveRequest(void* connection);

 private:
  OVHttpListener(int32_t port, RequestHandler handler, size_t maxBodySize);
  // The reply when the request must not reach the handler, empty otherwise (the path
  // and the body are then read into `path` and `body`).
  std::string refusal(void* connection, std::string& path, std::string& body) const;

  int32_t _port;
  RequestHandler _handler;
  size_t _maxBodySize;
  void* _context = nullptr;
  std::mutex _mutex;  // guards _active and _closing
  std::condition_variable _idle;
  int _active = 0;
  bool _closing = false;
};

}  // namespace platform
}  // namespace ov
