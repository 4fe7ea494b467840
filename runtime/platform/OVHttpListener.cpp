#include "runtime/platform/OVHttpListener.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace ov {
namespace platform {
namespace {

const char kServerError[] = "HTTP/1.0 500 Server error\r\nContent-Length: 0\r\n\r\n";
const char kBadRequest[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
const char kMisdirected[] = "HTTP/1.0 421 Misdirected Request\r\nContent-Length: 0\r\n\r\n";
const char kTooLarge[] = "HTTP/1.0 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// True when `host` (a Host header) names this listener: 127.0.0.1 or localhost with
// `port`; a client may leave out port 80 only.
bool isOwnHost(const std::string& host, int32_t port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost"}) {
    if (equalsIgnoringCase(host, name + suffix)) return true;
    if (port == 80 && equalsIgnoringCase(host, name)) return true;
  }
  return false;
}

// The request path as handlers get it, from the path as the client sent it: percent
// escapes decoded (a malformed one stays as it stands), then empty and "." segments
// dropped and ".." segments applied, never above the root. False for an escaped zero
// byte, which would otherwise cut the path short. (The library is told not to decode,
// since its decoding would cut at that byte without a trace.)
bool requestPath(const char* raw, std::string& path) {
  if (raw == nullptr) return false;  // a target that is not a path on this server
  const std::string text = raw;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] == '0' && text[i + 2] == '0') return false;
  }
  std::string decoded(text.size() + 1, '\0');
  const int length = mg_url_decode(text.c_str(), static_cast<int>(text.size()), &decoded[0],
                                   static_cast<int>(decoded.size()), 0);
  if (length < 0) return false;
  decoded.resize(static_cast<size_t>(length));

  std::vector<std::string> segments;
  bool directory = false;
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t slash = decoded.find('/', start);
    if (slash == std::string::npos) slash = decoded.size();
    const std::string segment = decoded.substr(start, slash - start);
    directory = segment.empty() || segment == "." || segment == "..";
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  path.clear();
  for (const std::string& segment : segments) path += "/" + segment;
  if (path.empty() || directory) path += "/";
  return true;
}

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

std::unique_ptr<OVHttpListener> OVHttpListener::listen(int32_t port, RequestHandler handler,
                                                       size_t maxBodySize) {
  if (port < 0 || port > 65535) return nullptr;
  initLibraryOnce();
  std::unique_ptr<OVHttpListener> listener(
      new OVHttpListener(port, std::move(handler), maxBodySize));
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const char* options[] = {"listening_ports",
                           address.c_str(),
                           "num_threads",
                           "1",
                           "enable_keep_alive",
                           "no",
                           "request_timeout_ms",
                           "10000",
                           "decode_url",
                           "no",
                           nullptr};
  struct mg_callbacks callbacks = {};
  callbacks.begin_request = beginRequest;
  callbacks.log_message = silenceLog;
  listener->_context = mg_start(&callbacks, listener.get(), options);
  if (listener->_context == nullptr) return nullptr;
  if (port == 0) {
    struct mg_server_port bound[1] = {};
    if (mg_get_server_ports(static_cast<struct mg_context*>(listener->_context), 1, bound) != 1 ||
        bound[0].port <= 0) {
      return nullptr;
    }
    listener->_port = bound[0].port;
  }
  return listener;
}

OVHttpListener::OVHttpListener(int32_t port, RequestHandler handler, size_t maxBodySize)
    : _port(port), _handler(std::move(handler)), _maxBodySize(maxBodySize) {}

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

std::string OVHttpListener::refusal(void* opaque, std::string& path, std::string& body) const {
  auto* connection = static_cast<struct mg_connection*>(opaque);
  const struct mg_request_info* info = mg_get_request_info(connection);
  const char* host = mg_get_header(connection, "Host");
  if (host == nullptr) return kBadRequest;
  if (!isOwnHost(host, _port)) return kMisdirected;
  if (!requestPath(info->local_uri_raw, path)) return kBadRequest;
  // The library reads as many bytes as the first Content-Length says; a second one
  // that says otherwise leaves the body in doubt (and the handler would see the last).
  const char* firstLength = nullptr;
  for (int i = 0; i < info->num_headers; ++i) {
    const struct mg_header& header = info->http_headers[i];
    if (header.name == nullptr || !equalsIgnoringCase(header.name, "Content-Length")) continue;
    const char* value = header.value ? header.value : "";
    if (firstLength == nullptr) {
      firstLength = value;
    } else if (std::string(firstLength) != value) {
      return kBadRequest;
    }
  }
  const long long declared = info->content_length;
  if (declared > 0 && static_cast<unsigned long long>(declared) > _maxBodySize) return kTooLarge;

  char buffer[8192];
  for (;;) {
    const int read = mg_read(connection, buffer, sizeof(buffer));
    if (read < 0) return kBadRequest;  // broken chunked coding, or the connection failed
    if (read == 0) break;
    if (body.size() + static_cast<size_t>(read) > _maxBodySize) return kTooLarge;
    body.append(buffer, static_cast<size_t>(read));
  }
  // The client hung up before the whole body arrived.
  if (declared >= 0 && body.size() != static_cast<unsigned long long>(declared)) {
    return kBadRequest;
  }
  return std::string();
}

int OVHttpListener::serveRequest(void* opaque) {
  auto* connection = static_cast<struct mg_connection*>(opaque);
  const struct mg_request_info* info = mg_get_request_info(connection);
  std::string reply;
  OVHttpRequest request;
  try {
    // Received before the request counts as active: a listener being destroyed does
    // not wait for a client that sends slowly or not at all.
    reply = refusal(connection, request.path, request.body);
  } catch (...) {
    reply = kServerError;
  }
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closing) return 1;  // closed without a reply
    ++_active;
  }
  if (reply.empty()) {
    try {
      request.method = info->request_method ? info->request_method : "";
      request.query = info->query_string ? info->query_string : "";
      for (int i = 0; i < info->num_headers; ++i) {
        const struct mg_header& header = info->http_headers[i];
        request.headers.emplace_back(header.name ? header.name : "",
                                     header.value ? header.value : "");
      }
      reply = _handler(request);
    } catch (...) {
      // Nothing may be thrown through the library's C code.
      reply = kServerError;
    }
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
