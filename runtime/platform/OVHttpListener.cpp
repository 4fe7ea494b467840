#include "runtime/platform/OVHttpListener.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace ov {
namespace platform {
namespace {

const char kServerError[] = "HTTP/1.0 500 Server error\r\nContent-Length: 0\r\n\r\n";

int beginRequest(struct mg_connection* connection) {
  const struct mg_request_info* info = mg_get_request_info(connection);
  auto* listener = static_cast<OVHttpListener*>(info->user_data);
  return listener->serveRequest(connection);
}

// The library's own messages (bind failures while searching a free port, client
// errors) are not ours to report.
int silenceLog(const struct mg_connection*, const char*) { return 1; }

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(0); });
}

// Connects to 127.0.0.1:`port` from 127.0.0.2 and hangs up at once. The distinct
// source address rules out a connection to itself once the port is closed.
void knock(int32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F000002);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0)
    ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target));
  ::close(fd);
}

}  // namespace

std::unique_ptr<OVHttpListener> OVHttpListener::listen(int32_t port, RequestHandler handler) {
  if (port <= 0 || port > 65535) return nullptr;
  initLibraryOnce();
  std::unique_ptr<OVHttpListener> listener(new OVHttpListener(port, std::move(handler)));
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const char* options[] = {
      "listening_ports",    address.c_str(), "num_threads", "1", "enable_keep_alive", "no",
      "request_timeout_ms", "10000",         nullptr};
  struct mg_callbacks callbacks = {};
  callbacks.begin_request = beginRequest;
  callbacks.log_message = silenceLog;
  listener->_context = mg_start(&callbacks, listener.get(), options);
  if (listener->_context == nullptr) return nullptr;
  return listener;
}

OVHttpListener::OVHttpListener(int32_t port, RequestHandler handler)
    : _port(port), _handler(std::move(handler)) {}

OVHttpListener::~OVHttpListener() {
  if (_context == nullptr) return;
  {
    // Once the library is told to stop it refuses to write, so the reply of a
    // request in progress is sent first.
    std::unique_lock<std::mutex> lock(_mutex);
    _closing = true;
    _idle.wait(lock, [this] { return _active == 0; });
  }
  // The library's accept loop only looks at its stop flag between waits of two
  // seconds; connections wake it so that stopping takes milliseconds.
  std::atomic<bool> stopped{false};
  std::thread waker([this, &stopped] {
    while (!stopped.load()) {
      knock(_port);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  mg_stop(static_cast<struct mg_context*>(_context));
  stopped.store(true);
  waker.join();
}

int OVHttpListener::serveRequest(void* opaque) {
  auto* connection = static_cast<struct mg_connection*>(opaque);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closing) return 1;  // closed without a reply
    ++_active;
  }
  const struct mg_request_info* info = mg_get_request_info(connection);
  std::string reply;
  try {
    OVHttpRequest request;
    request.method = info->request_method ? info->request_method : "";
    request.path = info->local_uri ? info->local_uri : "";
    request.query = info->query_string ? info->query_string : "";
    for (int i = 0; i < info->num_headers; ++i) {
      const struct mg_header& header = info->http_headers[i];
      request.headers.emplace_back(header.name ? header.name : "",
                                   header.value ? header.value : "");
    }
    char buffer[8192];
    for (;;) {
      const int read = mg_read(connection, buffer, sizeof(buffer));
      if (read <= 0) break;
      request.body.append(buffer, static_cast<size_t>(read));
    }
    reply = _handler(request);
  } catch (...) {
    // Nothing may be thrown through the library's C code.
    reply = kServerError;
  }
  mg_write(connection, reply.data(), reply.size());
  {
    std::lock_guard<std::mutex> lock(_mutex);
    --_active;
  }
  _idle.notify_all();
  return 1;
}

}  // namespace platform
}  // namespace ov
