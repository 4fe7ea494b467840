/*
 * Turns a DNS query into typed record lists. lookup() and lookupAsync() both copy the query into
 * an OVDNSLookupRunable, whose run() blocks the caller while platform::resolverQuery works. A
 * resolver failure becomes a status and message through statusFor; otherwise a record goes to the
 * list for its own type, with its texts passed through validUtf8. The SRV list is sorted last,
 * once it is complete.
 */
#include "runtime/net/OVDNSLookup.h"

#include <algorithm>
#include <memory>

#include "runtime/platform/OVResolver.h"
#include "runtime/utils/OVTextConverter.h"
#include "runtime/utils/OVUTF8Encoding.h"

namespace ov {
namespace net {
namespace {

// Names and texts from the wire are not trusted to be UTF-8: each undecodable
// sequence becomes "?".
std::string validUtf8(const std::string& bytes) {
  const OVUTF8Encoding utf8;
  const OVTextConverter converter(utf8, utf8, '?');
  std::string out;
  converter.convert(bytes.data(), static_cast<int>(bytes.size()), out);
  return out;
}

// Lower priority first; within a priority, weight 0 before the others.
bool srvBefore(const OVDNSServiceRecord& x, const OVDNSServiceRecord& y) {
  // Two non-zero weights count as equal. As (priority, weight), the records (10, 5), (10, 0), (5,
  // 7) sort to (5, 7), (10, 0), (10, 5), while (10, 20), (10, 5) stay as they came.
  if (x.priority() != y.priority()) return x.priority() < y.priority();
  return x.weight() == 0 && y.weight() != 0;
}

int32_t statusFor(int32_t code) {
  switch (code) {
    case platform::OV_RESOLVER_RCODE_BASE + 1:  // format error
      return 3;
    case platform::OV_RESOLVER_RCODE_BASE + 2:  // server failure
      return 5;
    case platform::OV_RESOLVER_RCODE_BASE + 3:  // name error
      return 7;
    case platform::OV_RESOLVER_RCODE_BASE + 5:  // refused
      return 6;
    default:
      return 4;
  }
}

uint32_t ipv4Value(const uint8_t* bytes) {
  // The first byte ends up highest: 192, 0, 2, 1 give 0xC0000201. The casts keep a first byte of
  // 128 or more from being shifted into the sign bit of int.
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

}  // namespace

OVDNSLookup::OVDNSLookup(OVQueryType type, const std::string& name) : _type(type), _name(name) {}

OVDNSLookup::OVDNSLookup(OVQueryType type, const std::string& name, const std::string& server)
    : _type(type), _name(name), _server(server) {}

OVDNSLookup::~OVDNSLookup() = default;

OVDNSLookupResult OVDNSLookup::lookup() const {
  auto work = std::make_unique<OVDNSLookupRunable>(_type, _name, _server);
  return work->run();
}

void OVDNSLookup::lookupAsync() const {
  auto work = std::make_unique<OVDNSLookupRunable>(_type, _name, _server);
  work->run();
}

OVDNSLookupRunable::OVDNSLookupRunable(OVDNSLookup::OVQueryType type, const std::string& name,
                                       const std::string& server)
    : _type(type), _name(name), _server(server) {}

OVDNSLookupRunable::~OVDNSLookupRunable() = default;

OVDNSLookupResult OVDNSLookupRunable::run() const {
  OVDNSLookupResult result;
  if (_name.empty()) {
    result.status = 3;
    result.message = "Invalid domain name";
    return result;
  }

  // The enum values are the DNS type codes themselves, so the cast hands them over unchanged.
  const platform::OVResolverAnswer answer =
      platform::resolverQuery(_name, static_cast<uint16_t>(_type), _server);
  if (answer.code != platform::OV_RESOLVER_OK) {
    result.status = statusFor(answer.code);
    result.message = validUtf8(answer.message);
    return result;
  }

  for (const platform::OVResolverRecord& record : answer.records) {
    const std::string owner = validUtf8(record.name);
    // Chooses by the type of the record, not the type asked for, so a CNAME that comes with an A
    // answer lands in cnameRecords.
    switch (record.type) {
      case OVDNSLookup::OV_DNS_A:
        result.hostAddressRecords.emplace_back(owner, OVIPAddress(ipv4Value(record.address)),
                                               record.ttl);
        break;
      case OVDNSLookup::OV_DNS_AAAA:
        result.hostAddressRecords.emplace_back(owner, OVIPAddress(record.address), record.ttl);
        break;
      case OVDNSLookup::OV_DNS_NS:
        result.nsRecords.emplace_back(owner, validUtf8(record.host), record.ttl);
        break;
      case OVDNSLookup::OV_DNS_CNAME:
        result.cnameRecords.emplace_back(owner, validUtf8(record.host), record.ttl);
        break;
      case OVDNSLookup::OV_DNS_PTR:
        result.ptrRecords.emplace_back(owner, validUtf8(record.host), record.ttl);
        break;
      case OVDNSLookup::OV_DNS_MX:
        // This record class takes the host before the owner, unlike the others; both are strings,
        // so a swap would still compile.
        result.mxRecords.emplace_back(validUtf8(record.host), owner, record.ttl, record.preference);
        break;
      case OVDNSLookup::OV_DNS_TXT: {
        std::string values;
        // Each string is converted alone: "v=spf1 " and "-all" join to "v=spf1 -all", but a
        // character split between two strings does not survive as itself.
        for (const std::string& text : record.strings) values += validUtf8(text);
        result.txtRecords.emplace_back(owner, values, record.ttl);
        break;
      }
      case OVDNSLookup::OV_DNS_SRV:
        result.srvRecords.emplace_back(owner, validUtf8(record.host), record.ttl, record.port,
                                       record.priority, record.weight);
        break;
      // Types without a list, such as SOA, are dropped and leave the status at 0.
      default:
        break;
    }
  }
  // Records the ordering does not separate keep their answer order.
  std::stable_sort(result.srvRecords.begin(), result.srvRecords.end(), srvBefore);
  return result;
}

}  // namespace net
}  // namespace ov
