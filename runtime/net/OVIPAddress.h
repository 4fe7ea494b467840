#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace net {

enum OVNetworkLayerProtocol : int32_t {
  OV_PROTOCOL_NONE = -1,
  OV_PROTOCOL_IPV4 = 0,
  OV_PROTOCOL_IPV6 = 1,
};

// An IPv4 or IPv6 address value. The sixteen address bytes are always in network
// order; an IPv4 address is kept in its IPv4-mapped form (::ffff:a.b.c.d), except
// the IPv4 address 0, which is sixteen zero bytes. A plain value: copy freely,
// one object is not shared between threads while it is changed.
class OV_API OVIPAddress {
 public:
  // No address: protocol -1, all bytes 0.
  OVIPAddress();
  // An IPv4 address; `ipv4` is host order with the first octet in the top byte.
  explicit OVIPAddress(uint32_t ipv4);
  // An IPv6 address from 16 bytes in network order (read, not kept).
  explicit OVIPAddress(const uint8_t* ipv6);
  OVIPAddress(const OVIPAddress& other) = default;
  OVIPAddress& operator=(const OVIPAddress& other) = default;
  ~OVIPAddress() = default;

  void clear();
  void setAddress(uint32_t ipv4);
  void setAddress(const uint8_t* ipv6);

  OVNetworkLayerProtocol protocol() const { return _protocol; }
  // The host-order IPv4 value; 0 for IPv6 addresses.
  const uint32_t* ip4Addr() const { return &_ipv4; }
  // The sixteen address bytes, network order.
  const uint8_t* ip6Addr() const { return _address; }

  // Dotted decimal for IPv4; for IPv6 lower-case hexadecimal groups with the first
  // longest run (two groups or more) of zero groups written as "::", and the last
  // four bytes dotted for IPv4-mapped and IPv4-compatible addresses. Empty when
  // there is no address.
  std::string toString() const;

 private:
  uint8_t _address[16];
  uint32_t _ipv4;
  OVNetworkLayerProtocol _protocol;
};

}  // namespace net
}  // namespace ov
