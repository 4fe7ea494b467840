/*
 * Checks the text, protocol and raw bytes of an address that holds IPv4, IPv6 or nothing. IPv6
 * values are built from eight groups written out as bytes, IPv4 values from one integer with the
 * first octet in its top byte. The protocol is more than a reading of the bytes: the same sixteen
 * print as dotted IPv4 or as "::ffff:" text, depending on how they were given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/net/OVIPAddress.h"

namespace {

using ov::net::OVIPAddress;

struct IPv6Case {
  const char* name;
  // Must hold eight entries, as fromGroups reads indexes 0 to 7 unchecked.
  std::vector<uint16_t> groups;
  const char* expected;
};

OVIPAddress fromGroups(const std::vector<uint16_t>& groups) {
  uint8_t bytes[16];
  for (int g = 0; g < 8; ++g) {
    // High byte first, as in network order: 0x2001 becomes 0x20, 0x01.
    bytes[2 * g] = static_cast<uint8_t>(groups[g] >> 8);
    bytes[2 * g + 1] = static_cast<uint8_t>(groups[g]);
  }
  return OVIPAddress(bytes);
}

TEST(OVIPAddressTest, IPv6TextForms) {
  // The longest run of two or more zero groups becomes "::", and the first wins a tie: in
  // 1,0,0,2,0,0,3,4 the second run is written out. A lone zero group stays "0".
  const IPv6Case cases[] = {
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {"loopback stays hexadecimal", {0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {"only last byte set", {0, 0, 0, 0, 0, 0, 0, 5}, "::5"},
      // IPv4-compatible, but the zero run covers group 6, so no dotted part is reached.
      {"compatible 0.0.1.0", {0, 0, 0, 0, 0, 0, 0, 0x0100}, "::100"},
      {"compatible 10.0.0.1", {0, 0, 0, 0, 0, 0, 0x0a00, 0x0001}, "::10.0.0.1"},
      {"mapped 10.0.0.1", {0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}, "::ffff:10.0.0.1"},
      {"documentation", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {"trailing run", {0xfe80, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
      {"single zero groups", {1, 0, 2, 0, 3, 0, 4, 0}, "1:0:2:0:3:0:4:0"},
      {"equal runs take the first", {1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},
      {"longer later run wins", {1, 0, 0, 2, 0, 0, 0, 4}, "1:0:0:2::4"},
      {"no leading zeros", {0x0a0b, 1, 2, 3, 4, 5, 6, 7}, "a0b:1:2:3:4:5:6:7"},
      {"no zero group",
       {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const IPv6Case& c : cases) {
    const OVIPAddress address = fromGroups(c.groups);
    EXPECT_EQ(address.toString(), c.expected) << c.name;
    EXPECT_EQ(address.protocol(), ov::net::OV_PROTOCOL_IPV6) << c.name;
    // The IPv4 value stays 0 for IPv6 input, even for the mapped 10.0.0.1.
    EXPECT_EQ(*address.ip4Addr(), 0u) << c.name;
  }
}

TEST(OVIPAddressTest, IPv4ValueAndMappedBytes) {
  const OVIPAddress address(0xC0A80001u);  // 192.168.0.1
  EXPECT_EQ(address.protocol(), ov::net::OV_PROTOCOL_IPV4);
  EXPECT_EQ(address.toString(), "192.168.0.1");
  EXPECT_EQ(*address.ip4Addr(), 0xC0A80001u);
  // Ten zero bytes, two of 0xFF, then the four octets in reading order.
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 0, 1};
  EXPECT_EQ(std::memcmp(address.ip6Addr(), mapped, 16), 0);

  // The same bytes given as an IPv6 address print in the mapped form.
  const OVIPAddress sixteen(mapped);
  EXPECT_EQ(sixteen.protocol(), ov::net::OV_PROTOCOL_IPV6);
  EXPECT_EQ(sixteen.toString(), "::ffff:192.168.0.1");
}

// Zero is the exception to the mapped layout: its bytes lack the 0xFF pair and equal those of
// "::", so only the protocol tells the two apart.
TEST(OVIPAddressTest, IPv4ZeroIsAllZeroBytes) {
  const OVIPAddress zero(0u);
  EXPECT_EQ(zero.toString(), "0.0.0.0");
  EXPECT_EQ(zero.protocol(), ov::net::OV_PROTOCOL_IPV4);
  const uint8_t none[16] = {};
  EXPECT_EQ(std::memcmp(zero.ip6Addr(), none, 16), 0);
}

TEST(OVIPAddressTest, EmptyClearAndCopy) {
  OVIPAddress address;
  EXPECT_EQ(address.protocol(), ov::net::OV_PROTOCOL_NONE);
  EXPECT_EQ(address.toString(), "");

  // One octet per byte: 0x0A, 0x01, 0x02, 0x03 give 10.1.2.3.
  address.setAddress(0x0A010203u);
  OVIPAddress copy(address);
  EXPECT_EQ(copy.toString(), "10.1.2.3");
  address.clear();
  EXPECT_EQ(address.toString(), "");
  EXPECT_EQ(address.protocol(), ov::net::OV_PROTOCOL_NONE);
  // The copy has its own value, so clearing the source leaves it intact.
  EXPECT_EQ(copy.toString(), "10.1.2.3");
  // Assigning an empty address must also replace the protocol, leaving no trace of the old IPv4
  // value.
  copy = address;
  EXPECT_EQ(copy.protocol(), ov::net::OV_PROTOCOL_NONE);
}

}  // namespace
