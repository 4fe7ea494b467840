/*
 * Answers whether the internet can be reached and reports when that changes. hasInternetConnection
 * goes from the cheap test to the costly one: the process-wide mode, the system's route, then a
 * TCP connection to the host that splitProbeHost took apart. The notifier calls it, or a probe set
 * in its place, and passes a changed result to its callback. Separately, reportRequestFailure runs
 * the registered listeners under the registry's mutex.
 */
#include "runtime/net/OVInternetConnectionStateNotifier.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "runtime/base/OVLog.h"
#include "runtime/platform/OVConnectivity.h"

namespace ov {
namespace net {
namespace {

constexpr int32_t kNetCheckNeverConnected = 1;

std::atomic<int32_t> g_checkMode{OV_NET_AUTO};

struct FailureListeners {
  std::mutex mutex;
  uint64_t next = 1;
  std::map<uint64_t, std::function<void()>> listeners;
};
FailureListeners& failureListeners() {
  static FailureListeners* listeners = new FailureListeners();  // outlives every caller
  return *listeners;
}

}  // namespace

// Both outputs are overwritten even when the result is false. "[::1]:8443" gives "::1" and 8443;
// "[::1]" keeps port 443.
bool splitProbeHost(const std::string& host, std::string& name, uint16_t& port) {
  name.clear();
  port = 443;
  std::string portText;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    name = host.substr(1, close - 1);
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      portText = host.substr(close + 2);
      if (portText.empty()) return false;
    }
  } else {
    const size_t colon = host.find(':');
    // Exactly one colon separates a port, as in "host:8443". Two or more, as in "::1", are taken
    // as a bare IPv6 address, so a port after one needs the brackets.
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
      name = host.substr(0, colon);
      portText = host.substr(colon + 1);
      if (portText.empty()) return false;
    } else {
      name = host;  // a bare name, or a bare IPv6 address
    }
  }
  if (name.empty()) return false;
  if (!portText.empty()) {
    // Five digits at most keep std::stoul from overflowing, and the digit test keeps it from
    // throwing on other text. 99999 passes here and fails the range test below.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const unsigned long value = std::stoul(portText);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  return true;
}

bool hasInternetConnection(const std::string& host) {
  const int32_t mode = g_checkMode.load();
  if (mode == kNetCheckNeverConnected) return false;
  if (mode != OV_NET_AUTO) {
    OV_LOG(OV_LOG_ERROR, "Unknown network check type {0}: OVNetworkCheck::OV_NET_AUTO is used\n",
           mode);
  }
  if (!platform::systemHasInternetConnection()) return false;
  if (host.empty()) return true;
  // A route alone says nothing of whether the server can be reached (a captive portal,
  // a network without the way out, a firewall): a connection to it does.
  std::string name;
  uint16_t port = 0;
  if (!splitProbeHost(host, name, port)) {
    OV_LOG(OV_LOG_ERROR, "Connectivity probe host {0} is not a host name\n", host);
    return false;
  }
  return platform::canConnect(name, port, std::chrono::milliseconds(PROBE_TIMEOUT_MS));
}

void reportRequestFailure() {
  FailureListeners& registry = failureListeners();
  // The lock is held while the listeners run, so a removal on another thread waits for them to
  // finish. The mutex is not recursive: a listener that adds or removes one would lock it a second
  // time.
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto& entry : registry.listeners) {
    // Caught per listener, so one that throws does not keep the later ones from being called.
    try {
      entry.second();
    } catch (...) {
      OV_LOG(OV_LOG_ERROR, "A listener of failed requests failed\n");
    }
  }
}

uint64_t addRequestFailureListener(std::function<void()> listener) {
  FailureListeners& registry = failureListeners();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const uint64_t id = registry.next++;
  registry.listeners.emplace(id, std::move(listener));
  return id;
}

void removeRequestFailureListener(uint64_t id) {
  FailureListeners& registry = failureListeners();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.listeners.erase(id);
}

void setNetworkConnectionCheck(int32_t mode) {
  const int32_t previous = g_checkMode.load();
  if (previous == mode) return;
  OV_LOG(OV_LOG_INFO, "Changing netwok check type from {0} to {1}\n", previous, mode);
  g_checkMode.store(mode);
}

int32_t getNetworkConnectionCheck() { return g_checkMode.load(); }

const char* const OVInternetConnectionStateNotifier::DEFAULT_HOST = "";

OVInternetConnectionStateNotifier::OVInternetConnectionStateNotifier(Callback callback,
                                                                     int32_t intervalMs,
                                                                     const std::string& host)
    : _callback(std::move(callback)), _host(host), _interval(intervalMs) {}

int32_t OVInternetConnectionStateNotifier::check() {
  // Without a callback only the first check probes, which gives isConnectedToInternet an answer;
  // later runs skip the cost and leave that state as it is.
  if (!_callback && !_first) return _interval;
  const bool result = _probe ? _probe(_host) : hasInternetConnection(_host);
  if (!_first && result == _connected) return _interval;
  // The state is stored after the call: inside the callback isConnectedToInternet still gives the
  // earlier answer, and if the callback throws, the next check compares with the old state again.
  if (_callback) _callback(result);
  _first = false;
  _connected = result;
  return _interval;
}

}  // namespace net
}  // namespace ov
