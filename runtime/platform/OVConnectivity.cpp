/*
 * Finds out on Linux whether the machine has a way to the internet and whether a given server
 * accepts a TCP connection. systemHasInternetConnection sends no traffic: unless an override is
 * set, it collects the active interfaces and looks in the kernel's routing tables for a default
 * route through one of them. canConnect does use the network: it resolves the host and hands the
 * addresses in turn to connectOnce until one connects or the common deadline passes. The override
 * does not affect canConnect.
 */
#include "runtime/platform/OVConnectivity.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace ov {
namespace platform {
namespace {

std::atomic<int> g_override{static_cast<int>(OVConnectivityOverride::None)};

// Names of the interfaces that are up and running and are not loopback.
std::set<std::string> activeInterfaces() {
  std::set<std::string> names;
  struct ifaddrs* list = nullptr;
  // On failure the set stays empty, which systemHasInternetConnection takes as no connection.
  if (::getifaddrs(&list) != 0) return names;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    if (entry->ifa_name == nullptr || (flags & IFF_LOOPBACK) != 0) continue;
    // getifaddrs gives an entry per address, so an interface can turn up several times; the set
    // keeps its name once. IFF_UP is the administrative state, and IFF_RUNNING adds that the link
    // is operational.
    if ((flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0) names.insert(entry->ifa_name);
  }
  ::freeifaddrs(list);
  return names;
}

// /proc/net/route: "Iface Destination Gateway Flags ..." with hexadecimal fields;
// the default route has destination and mask 0 and the RTF_UP flag.
bool hasIPv4DefaultRoute(const std::set<std::string>& interfaces) {
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
      continue;
    const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && mask == "00000000" && (flagBits & 0x1) != 0 &&
        interfaces.count(iface) != 0)
      return true;
  }
  return false;
}

// /proc/net/ipv6_route: "dest destlen src srclen next-hop metric ref use flags iface".
bool hasIPv6DefaultRoute(const std::set<std::string>& interfaces) {
  std::ifstream table("/proc/net/ipv6_route");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string destination, destinationLength, source, sourceLength, nextHop, metric, ref, use,
        flags, iface;
    if (!(fields >> destination >> destinationLength >> source >> sourceLength >> nextHop >>
          metric >> ref >> use >> flags >> iface))
      continue;
    const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    // The prefix length plays the part of the IPv4 mask here. A reject route can look like a
    // default route but refuses the traffic, so it does not count.
    if (destination == std::string(32, '0') && destinationLength == "00" && (flagBits & 0x1) != 0 &&
        (flagBits & 0x200) == 0 /* RTF_REJECT */ && interfaces.count(iface) != 0)
      return true;
  }
  return false;
}

}  // namespace

bool systemHasInternetConnection() {
  switch (static_cast<OVConnectivityOverride>(g_override.load())) {
    case OVConnectivityOverride::Connected:
      return true;
    case OVConnectivityOverride::Disconnected:
      return false;
    case OVConnectivityOverride::None:
      break;
  }
  const std::set<std::string> interfaces = activeInterfaces();
  // Both route checks accept only routes through a listed interface, so with none listed there is
  // no need to read the tables.
  if (interfaces.empty()) return false;
  return hasIPv4DefaultRoute(interfaces) || hasIPv6DefaultRoute(interfaces);
}

namespace {

// One attempt on one address; false when it is refused, unreachable or not done by
// `deadline`.
bool connectOnce(const struct addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  // A non-blocking socket makes connect return at once, which leaves the waiting to poll and its
  // time limit. SOCK_CLOEXEC keeps the descriptor out of programs started by another thread
  // meanwhile.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    for (;;) {
      // Worked out anew in each round, so a signal that interrupts poll does not extend the total
      // wait. The cast drops fractions: with less than a millisecond left the count is 0 and the
      // attempt ends.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd wait {};
      wait.fd = fd;
      wait.events = POLLOUT;
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 1) {
        // A socket also becomes ready when the connection attempt fails, so readiness alone proves
        // nothing; SO_ERROR is 0 only if the attempt succeeded. On a poll timeout this part is
        // skipped and the result stays false.
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool canConnect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  if (host.empty() || port == 0) return false;
  // Set before the look-up, so the time spent there counts: with 3000 ms and a look-up of 500 ms,
  // the addresses share 2500 ms. getaddrinfo itself is not cut short by the deadline.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  struct addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) {
    // AI_ADDRCONFIG hides every address on a machine whose only interface is loopback.
    hints.ai_flags = AI_NUMERICSERV;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return false;
  }
  bool connected = false;
  // The addresses share one deadline, so one that does not answer can use up the time of those
  // after it, while a refused one fails quickly and leaves the rest for the next.
  for (struct addrinfo* entry = list; entry != nullptr && !connected; entry = entry->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    connected = connectOnce(*entry, deadline);
  }
  ::freeaddrinfo(list);
  return connected;
}

void setConnectivityOverride(OVConnectivityOverride value) {
  g_override.store(static_cast<int>(value));
}

OVConnectivityOverride connectivityOverride() {
  return static_cast<OVConnectivityOverride>(g_override.load());
}

}  // namespace platform
}  // namespace ov
