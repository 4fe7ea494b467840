#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// What the connectivity probe reports instead of asking the system.
enum class OVConnectivityOverride { None, Connected, Disconnected };

// The system's own view of internet connectivity: true when at least one
// non-loopback interface is up and running and a default route (IPv4 or IPv6)
// leaves through one of those interfaces. Under an override, its value instead.
// Thread-safe; reads the interface list and the routing tables on every call.
OV_API bool systemHasInternetConnection();

// Whether a TCP connection to `host` (a name or an address) on `port` can be opened
// within `timeout`: every address the resolver gives is tried in its order until one
// connects; the connection is closed at once and nothing is sent. The name look-up
// itself is the system resolver's and is not bounded by `timeout`. Thread-safe.
OV_API bool canConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

// Makes systemHasInternetConnection report a fixed value (tests use this to drive
// the connection notifier); None goes back to the real probe. Process-wide,
// thread-safe.
OV_API void setConnectivityOverride(OVConnectivityOverride value);
OV_API OVConnectivityOverride connectivityOverride();

}  // namespace platform
}  // namespace ov
