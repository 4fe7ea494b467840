/*
 * Holds one IPv4 or IPv6 address and turns it into text. The two setAddress overloads and clear
 * rewrite all three fields together, so the bytes, the host-order number and the protocol agree.
 * toString picks by protocol: IPv4 is printed from the number, IPv6 from the sixteen bytes through
 * ipv6ToString, which uses the same dotted helper for an IPv4 tail.
 */
#include "runtime/net/OVIPAddress.h"

#include <cstring>

namespace ov {
namespace net {
namespace {

std::string dotted(const uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

const char kHexDigits[] = "0123456789abcdef";

std::string hexGroup(unsigned value) {
  // Zero would leave the loop below without a digit. Other values grow from the lowest digit at
  // the front, 0x0db8 as "8", "b8", "db8", so leading zeros do not appear.
  if (value == 0) return "0";
  std::string text;
  while (value != 0) {
    text.insert(text.begin(), kHexDigits[value & 0xF]);
    value >>= 4;
  }
  return text;
}

std::string ipv6ToString(const uint8_t* a) {
  bool firstTenZero = true;
  for (int i = 0; i < 10; ++i) firstTenZero = firstTenZero && a[i] == 0;
  bool embeddedIPv4 = false;
  if (firstTenZero && a[10] == 0xFF && a[11] == 0xFF) {
    embeddedIPv4 = true;
  } else if (firstTenZero && a[10] == 0 && a[11] == 0) {
    if (a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0) return "::";
    // ::1 and the like stay hexadecimal; only a non-zero byte among 12..14 makes
    // the address IPv4-compatible.
    embeddedIPv4 = a[12] != 0 || a[13] != 0 || a[14] != 0;
  }

  unsigned groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = (static_cast<unsigned>(a[2 * g]) << 8) | a[2 * g + 1];

  int runStart = -1;
  int runLength = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int end = g;
    while (end < 8 && groups[end] == 0) ++end;
    // Strictly greater keeps the first of equally long runs: in 1:0:0:2:0:0:3:4 the run at group 1
    // wins over the one at group 4.
    if (end - g > runLength) {
      runStart = g;
      runLength = end - g;
    }
    g = end;
  }
  if (runLength < 2) runStart = -1;

  std::string text;
  // A group before the run has already written one of the two colons, as in "db8:" plus ":"; a run
  // at group 0 has none before it.
  if (runStart == 0) text += ':';
  for (int g = 0; g < 8; ++g) {
    if (g == runStart) {
      text += ':';
      g += runLength - 1;
      continue;
    }
    if (g == 6 && embeddedIPv4) {
      text += dotted(a + 12);
      break;
    }
    text += hexGroup(groups[g]);
    if (g != 7) text += ':';
  }
  return text;
}

}  // namespace

OVIPAddress::OVIPAddress() { clear(); }

OVIPAddress::OVIPAddress(uint32_t ipv4) { setAddress(ipv4); }

OVIPAddress::OVIPAddress(const uint8_t* ipv6) { setAddress(ipv6); }

void OVIPAddress::clear() {
  std::memset(_address, 0, sizeof(_address));
  _ipv4 = 0;
  _protocol = OV_PROTOCOL_NONE;
}

void OVIPAddress::setAddress(uint32_t ipv4) {
  std::memset(_address, 0, sizeof(_address));
  _protocol = OV_PROTOCOL_IPV4;
  _ipv4 = ipv4;
  if (ipv4 != 0) {
    _address[10] = 0xFF;
    _address[11] = 0xFF;
    _address[12] = static_cast<uint8_t>(ipv4 >> 24);
    _address[13] = static_cast<uint8_t>(ipv4 >> 16);
    _address[14] = static_cast<uint8_t>(ipv4 >> 8);
    _address[15] = static_cast<uint8_t>(ipv4);
  }
}

void OVIPAddress::setAddress(const uint8_t* ipv6) {
  std::memcpy(_address, ipv6, sizeof(_address));
  _ipv4 = 0;
  _protocol = OV_PROTOCOL_IPV6;
}

std::string OVIPAddress::toString() const {
  switch (_protocol) {
    case OV_PROTOCOL_IPV4: {
      const uint8_t octets[4] = {static_cast<uint8_t>(_ipv4 >> 24),
                                 static_cast<uint8_t>(_ipv4 >> 16),
                                 static_cast<uint8_t>(_ipv4 >> 8), static_cast<uint8_t>(_ipv4)};
      return dotted(octets);
    }
    case OV_PROTOCOL_IPV6:
      return ipv6ToString(_address);
    default:
      return std::string();
  }
}

}  // namespace net
}  // namespace ov
