/*
 * Turns the kernel's routing messages into calls of one callback. The constructor binds a
 * non-blocking netlink socket to the link, address and route groups, makes an eventfd for
 * stopping, and starts a thread in run(). That thread sleeps in poll on both descriptors, drains
 * the socket, and calls back once for a drain that held a change. The destructor signals the
 * eventfd and joins before it closes either descriptor, because the thread uses both until it
 * returns.
 */
#include "runtime/platform/OVRouteWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>

#include "runtime/base/OVLog.h"

namespace ov {
namespace platform {
namespace {

constexpr unsigned kGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// Whether a datagram of the route socket reports a change of links, addresses or routes.
bool reportsChange(const char* data, size_t length) {
  // One datagram can hold several messages, so the walk passes over other types until one matches
  // or no whole message is left.
  for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length)) {
    switch (header->nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
      case RTM_NEWROUTE:
      case RTM_DELROUTE:
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

OVRouteWatch::OVRouteWatch(std::function<void()> onChange) : _onChange(std::move(onChange)) {
  _socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (_socket < 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot follow the network's changes: netlink socket ({0})\n", errno);
    return;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kGroups;
  // Made before the bind so that one branch cleans up after either failure.
  _stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || _stop < 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot follow the network's changes: netlink bind ({0})\n", errno);
    ::close(_socket);
    _socket = -1;
    if (_stop >= 0) ::close(_stop);
    _stop = -1;
    return;
  }
  // No destructor runs for an object whose constructor throws, so the descriptors are closed here
  // before the exception goes on.
  try {
    _thread = std::thread(&OVRouteWatch::run, this);
  } catch (...) {
    ::close(_socket);
    ::close(_stop);
    _socket = _stop = -1;
    throw;
  }
}

OVRouteWatch::~OVRouteWatch() {
  if (_thread.joinable()) {
    const uint64_t one = 1;
    if (::write(_stop, &one, sizeof one) < 0) {
      OV_LOG(OV_LOG_ERROR, "Cannot end the network watch ({0})\n", errno);
    }
    _thread.join();
  }
  if (_socket >= 0) ::close(_socket);
  if (_stop >= 0) ::close(_stop);
}

void OVRouteWatch::run() {
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    pollfd waits[2] = {{_socket, POLLIN, 0}, {_stop, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      OV_LOG(OV_LOG_ERROR, "The network watch ended ({0})\n", errno);
      return;
    }
    // Looked at before the socket, so reports still queued at destruction bring no further call.
    if (waits[1].revents != 0) return;
    // Everything the kernel has queued makes one change.
    bool changed = false;
    for (;;) {
      const ssize_t length = ::recv(_socket, buffer, sizeof buffer, 0);
      if (length < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) changed = true;  // reports were lost: something changed
        // An overrun ends the drain as an empty queue does; reports still queued wake the next
        // poll and may give another call.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) break;
        OV_LOG(OV_LOG_ERROR, "The network watch ended ({0})\n", errno);
        return;
      }
      if (length == 0) break;
      if (reportsChange(buffer, static_cast<size_t>(length))) changed = true;
    }
    if (!changed || !_onChange) continue;
    // An exception leaving the thread's function would end the process through std::terminate.
    try {
      _onChange();
    } catch (const std::exception& error) {
      OV_LOG(OV_LOG_ERROR, "Handling a network change failed: {0}\n", error.what());
    } catch (...) {
      OV_LOG(OV_LOG_ERROR, "Handling a network change failed\n");
    }
  }
}

}  // namespace platform
}  // namespace ov
