#include "runtime/net/OVWebServer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "runtime/base/OVLog.h"
#include "runtime/platform/OVHttpListener.h"
#include "runtime/utils/OVURI.h"

namespace ov {
namespace net {
namespace {

// The server whose handler the current thread is running, if any.
thread_local const OVWebServer* t_servingRequestOf = nullptr;

const char kNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
const char kServerError[] = "HTTP/1.0 500 Server error\r\nContent-Length: 0\r\n\r\n";

// A reason phrase must stay on the status line: control characters (CR and LF
// above all) would let an exception text add headers or a body to the reply.
std::string reasonPhrase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace

OVWebException::OVWebException(const std::string& message, int32_t code)
    : OVException(message, code) {
  _name = "OVWebException";
}

OVWebException::OVWebException(const std::string& message, const OVException& nested, int32_t code)
    : OVException(message, nested, code) {
  _name = "OVWebException";
}

OVWebException::OVWebException(int32_t code) : OVException("OVWebException", code) {
  _name = "OVWebException";
}

OVWebException::~OVWebException() = default;

OVException* OVWebException::clone() const { return new OVWebException(*this); }

OVWebServer::OVWebServer() = default;

OVWebServer::~OVWebServer() {
  stop(false);
  if (_thread.joinable()) _thread.join();
}

void OVWebServer::setPort(int32_t port) {
  if (_running.load())
    throw OVInvalidArgumentException("Cannot set port when server is running", 0);
  _port.store(port);
}

void OVWebServer::setPortRange(int32_t first, int32_t last) {
  if (_running.load())
    throw OVInvalidArgumentException("Cannot set port range when server is running", 0);
  _firstPort = first;
  _lastPort = last;
}

int32_t OVWebServer::port() {
  // Waits for the server thread's bind attempt, for a fixed port as well, so that a
  // caller who gets the port back can connect to it.
  std::unique_lock<std::mutex> lock(_mutex);
  _wake.wait(lock, [this] { return _settled || !_running.load(); });
  return _port.load();
}

void OVWebServer::setMaxBodySize(size_t bytes) {
  if (_running.load())
    throw OVInvalidArgumentException("Cannot set body size when server is running", 0);
  _maxBodySize = bytes;
}

void OVWebServer::addHandler(const std::string& path, const Handler& handler) {
  if (_running.load())
    throw OVInvalidArgumentException("Cannot set handlers when server is running", 0);
  for (auto& entry : _handlers) {
    if (entry.first == path) {
      entry.second = handler;
      return;
    }
  }
  _handlers.emplace_back(path, handler);
  std::stable_sort(_handlers.begin(), _handlers.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void OVWebServer::removeHandler(const std::string& path) {
  // The worker reads the list without a lock.
  if (_running.load())
    throw OVInvalidArgumentException("Cannot set handlers when server is running", 0);
  _handlers.erase(std::remove_if(_handlers.begin(), _handlers.end(),
                                 [&](const auto& entry) { return entry.first == path; }),
                  _handlers.end());
}

void OVWebServer::start() {
  if (_running.exchange(true)) return;
  _stop.store(false);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _settled = false;
  }
  if (_thread.joinable()) _thread.join();
  try {
    _thread = std::thread([this] { run(); });
  } catch (...) {
    _running.store(false);
    throw;
  }
}

void OVWebServer::stop(bool wait) {
  if (!_running.load()) return;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stop.store(true);
  }
  _wake.notify_all();
  if (wait) join();
}

void OVWebServer::join() {
  if (!_thread.joinable()) return;
  // A handler runs on the listener's worker, which the server thread waits for
  // while it ends: joining from there could never return.
  if (t_servingRequestOf == this)
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  _thread.join();
}

void OVWebServer::run() {
  auto serve = [this](const platform::OVHttpRequest& request) {
    Headers headers;
    for (const auto& header : request.headers) {
      if (!header.first.empty()) headers[header.first] = header.second;
    }
    return reply(request.method, request.path, request.query, headers, request.body);
  };

  std::unique_ptr<platform::OVHttpListener> listener;
  const int32_t fixedPort = _port.load();
  if (fixedPort != 0) {
    listener = platform::OVHttpListener::listen(fixedPort, serve, _maxBodySize);
    if (!listener) {
      OV_LOG(OV_LOG_INFO, "Failed to bind port {0}\n", fixedPort);
    } else {
      OV_LOG(OV_LOG_INFO, "Server started on port {0}\n", fixedPort);
    }
  } else {
    OV_LOG(OV_LOG_INFO, "Autodetecting port in range {0}-{1}\n", _firstPort, _lastPort);
    for (int32_t candidate = _firstPort; candidate <= _lastPort && !_stop.load(); ++candidate) {
      listener = platform::OVHttpListener::listen(candidate, serve, _maxBodySize);
      if (listener) {
        // Port 0 in the range lets the system choose a free port.
        _port.store(listener->port());
        OV_LOG(OV_LOG_INFO, "Server started on port {0}\n", listener->port());
        break;
      }
    }
  }

  std::unique_lock<std::mutex> lock(_mutex);
  _settled = true;
  _wake.notify_all();
  while (listener && !_stop.load()) _wake.wait_for(lock, std::chrono::milliseconds(1000));
  lock.unlock();
  listener.reset();  // waits for a request in progress

  lock.lock();
  _stop.store(false);
  _running.store(false);
  _wake.notify_all();
}

std::string OVWebServer::reply(const std::string& method, const std::string& path,
                               const std::string& query, const Headers& headers,
                               const std::string& body) const {
  const Handler* chosen = nullptr;
  for (const auto& entry : _handlers) {
    if (path.compare(0, entry.first.size(), entry.first) == 0) {
      chosen = &entry.second;
      break;
    }
  }
  if (chosen == nullptr) return kNotFound;

  struct ServingMark {
    explicit ServingMark(const OVWebServer* server) { t_servingRequestOf = server; }
    ~ServingMark() { t_servingRequestOf = nullptr; }
  } mark(this);
  try {
    const Handler handler = *chosen;
    // The path arrives decoded; encoding it again makes the URI hold exactly that
    // text as its path, "?" and "#" included.
    std::string encodedPath;
    OVURI::encode(path, OVURI::RESERVED_PATH, encodedPath);
    OVURI uri(encodedPath);
    std::string rawQuery;
    OVURI::encode(query, OVURI::RESERVED_QUERY, rawQuery);
    uri.setRawQuery(rawQuery);

    const std::string text = handler(method, uri, body, headers);
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text +
           "\r\n";
  } catch (const OVWebException& error) {
    return "HTTP/1.0 " + std::to_string(error.getStatusCode()) + " " + reasonPhrase(error.what()) +
           "\r\nContent-Length: 0\r\n\r\n";
  } catch (const OVException&) {
    return kServerError;
  } catch (...) {
    // Foreign exceptions and an empty handler function get the same answer; the
    // server goes on.
    return kServerError;
  }
}

}  // namespace net
}  // namespace ov
