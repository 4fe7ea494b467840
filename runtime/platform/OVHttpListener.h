#pragma once

#include <condition_variable>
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
// Destroying the listener lets a request in progress finish and send its reply,
// then stops; requests that arrive meanwhile are closed unanswered.
class OV_API OVHttpListener {
 public:
  // Returns the complete reply bytes (status line, headers, body). Runs on the
  // listener's worker thread; whatever it throws is answered with status 500.
  using RequestHandler = std::function<std::string(const OVHttpRequest& request)>;

  // Binds 127.0.0.1:`port` and starts serving; null when the port cannot be bound.
  static std::unique_ptr<OVHttpListener> listen(int32_t port, RequestHandler handler);

  OVHttpListener(const OVHttpListener&) = delete;
  OVHttpListener& operator=(const OVHttpListener&) = delete;
  ~OVHttpListener();

  int32_t port() const { return _port; }

  // The worker's entry point from the HTTP library; not for other callers.
  int serveRequest(void* connection);

 private:
  OVHttpListener(int32_t port, RequestHandler handler);

  int32_t _port;
  RequestHandler _handler;
  void* _context = nullptr;
  std::mutex _mutex;  // guards _active and _closing
  std::condition_variable _idle;
  int _active = 0;
  bool _closing = false;
};

}  // namespace platform
}  // namespace ov
