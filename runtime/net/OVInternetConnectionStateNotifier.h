#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace net {

// How hasInternetConnection decides. Process-wide, 0 at start.
enum OVNetworkCheck : int32_t {
  OV_NET_AUTO = 0,  // ask the operating system
  // 1: always report no connection. Any other value is logged and treated as 0.
};

// Whether the machine can reach the internet, by the current check mode: without a
// default route (the system's view, see ov::platform::systemHasInternetConnection) it
// cannot; with one, and a probe `host`, it can when a TCP connection to that host
// opens within PROBE_TIMEOUT_MS. `host` is "name", "name:port", "[v6 address]:port"
// or a bare IPv6 address; without a port, 443. An empty host leaves the answer to the
// route alone. Blocks for the probe (and the name look-up); thread-safe.
OV_API bool hasInternetConnection(const std::string& host);

// How long the TCP probe of hasInternetConnection may take.
constexpr int32_t PROBE_TIMEOUT_MS = 3000;

// Splits a probe host as hasInternetConnection reads it into name and port (443 when
// it names none). False for text that names no host or an invalid port.
OV_API bool splitProbeHost(const std::string& host, std::string& name, uint16_t& port);

// A request to a server failed for want of a connection (refused, timed out, no route,
// a name not found): whoever follows connectivity looks again. Calls every listener
// added below, on the caller's thread. Thread-safe.
OV_API void reportRequestFailure();
// Adds a listener of reportRequestFailure; the id removes it. Once the removal returns,
// the listener is not running and is not called again. Thread-safe; a listener must
// not add or remove listeners.
OV_API uint64_t addRequestFailureListener(std::function<void()> listener);
OV_API void removeRequestFailureListener(uint64_t id);

// Stores `mode`; a change is logged, setting the current mode again does nothing.
OV_API void setNetworkConnectionCheck(int32_t mode);
OV_API int32_t getNetworkConnectionCheck();

// A periodic task for ov::threads::OVBackgroundTaskManager that reports changes of
// connectivity. Each run checks once and calls the callback with the new state on
// the first check and on every change; it returns the interval, so the task is
// never removed. Used by one thread at a time (the task manager's).
class OV_API OVInternetConnectionStateNotifier {
 public:
  using Callback = std::function<void(bool connected)>;
  // Answers whether the probe host can be reached; hasInternetConnection unless set.
  using Probe = std::function<bool(const std::string& host)>;

  // The probe host used when the creator names none: empty, so the system's route
  // alone decides. Callers name their server.
  static const char* const DEFAULT_HOST;

  explicit OVInternetConnectionStateNotifier(Callback callback = Callback(),
                                             int32_t intervalMs = 1000,
                                             const std::string& host = DEFAULT_HOST);
  OVInternetConnectionStateNotifier(const OVInternetConnectionStateNotifier& other) = default;
  OVInternetConnectionStateNotifier(OVInternetConnectionStateNotifier&& other) = default;
  OVInternetConnectionStateNotifier& operator=(const OVInternetConnectionStateNotifier& other) =
      default;
  OVInternetConnectionStateNotifier& operator=(OVInternetConnectionStateNotifier&& other) = default;
  ~OVInternetConnectionStateNotifier() = default;

  void setCallback(Callback callback) { _callback = std::move(callback); }
  void setCheckInterval(int32_t intervalMs) { _interval = intervalMs; }
  // Replaces how a run checks connectivity; an empty probe restores the default.
  void setProbe(Probe probe) { _probe = std::move(probe); }
  bool hasProbe() const { return static_cast<bool>(_probe); }

  // True only when a check has completed and found a connection.
  bool isConnectedToInternet() const { return !_first && _connected; }

  // The task body; the time is whatever the task manager passes and is not used.
  // Returns the delay until the next run in milliseconds.
  template <typename TimePoint>
  int32_t operator()(const TimePoint& /*now*/) {
    return check();
  }

  // One run of the task (see operator()).
  int32_t check();

 private:
  Callback _callback;
  Probe _probe;
  std::string _host;
  bool _first = true;
  bool _connected = false;
  int32_t _interval;
};

}  // namespace net
}  // namespace ov
