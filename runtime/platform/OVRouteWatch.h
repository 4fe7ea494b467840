#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// Follows the system's network configuration: calls back after the kernel reports a
// change of a link, an address or a route (IPv4 or IPv6), the events that can change
// whether the machine reaches the internet. A burst of reports gives one call; a
// report lost to an overrun counts as a change. One thread of its own, asleep until
// the kernel reports something.
//
// The callback runs on that thread and must not destroy the watch. When the system
// cannot be followed (no netlink socket), `watching` is false and nothing is called.
class OV_API OVRouteWatch {
 public:
  explicit OVRouteWatch(std::function<void()> onChange);
  OVRouteWatch(const OVRouteWatch&) = delete;
  OVRouteWatch& operator=(const OVRouteWatch&) = delete;
  // Ends the thread and waits for it.
  ~OVRouteWatch();

  bool watching() const { return _socket >= 0; }

 private:
  void run();

  std::function<void()> _onChange;
  int _socket = -1;
  int _stop = -1;  // an eventfd that ends the thread
  std::thread _thread;
};

}  // namespace platform
}  // namespace ov
