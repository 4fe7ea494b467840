#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/net/OVIPAddress.h"

namespace ov {
namespace net {

// The record values a DNS look-up returns. Plain copyable values; every text is
// UTF-8 and every time-to-live is in seconds.

// NS, CNAME and PTR records: `value` is the host name the record points to.
class OV_API OVDNSDomainNameRecord {
 public:
  OVDNSDomainNameRecord() = default;
  OVDNSDomainNameRecord(const std::string& name, const std::string& value, uint32_t timeToLive)
      : _name(name), _value(value), _timeToLive(timeToLive) {}

  const std::string& name() const { return _name; }
  const std::string& value() const { return _value; }
  uint32_t timeToLive() const { return _timeToLive; }

 private:
  std::string _name;
  std::string _value;
  uint32_t _timeToLive = 0;
};

// A and AAAA records.
class OV_API OVDNSHostAddressRecord {
 public:
  OVDNSHostAddressRecord() = default;
  OVDNSHostAddressRecord(const std::string& name, const OVIPAddress& value, uint32_t timeToLive)
      : _name(name), _value(value), _timeToLive(timeToLive) {}

  const std::string& name() const { return _name; }
  const OVIPAddress& value() const { return _value; }
  uint32_t timeToLive() const { return _timeToLive; }

 private:
  std::string _name;
  OVIPAddress _value;
  uint32_t _timeToLive = 0;
};

// MX records.
class OV_API OVDNSMailExchangeRecord {
 public:
  OVDNSMailExchangeRecord() = default;
  OVDNSMailExchangeRecord(const std::string& exchange, const std::string& name, uint32_t timeToLive,
                          uint16_t preference)
      : _exchange(exchange), _name(name), _timeToLive(timeToLive), _preference(preference) {}

  const std::string& exchange() const { return _exchange; }
  const std::string& name() const { return _name; }
  uint32_t timeToLive() const { return _timeToLive; }
  uint16_t preference() const { return _preference; }

 private:
  std::string _exchange;
  std::string _name;
  uint32_t _timeToLive = 0;
  uint16_t _preference = 0;
};

// SRV records.
class OV_API OVDNSServiceRecord {
 public:
  OVDNSServiceRecord() = default;
  OVDNSServiceRecord(const std::string& name, const std::string& target, uint32_t timeToLive,
                     uint16_t port, uint16_t priority, uint16_t weight)
      : _name(name),
        _target(target),
        _timeToLive(timeToLive),
        _port(port),
        _priority(priority),
        _weight(weight) {}

  const std::string& name() const { return _name; }
  const std::string& target() const { return _target; }
  uint32_t timeToLive() const { return _timeToLive; }
  uint16_t port() const { return _port; }
  uint16_t priority() const { return _priority; }
  uint16_t weight() const { return _weight; }

 private:
  std::string _name;
  std::string _target;
  uint32_t _timeToLive = 0;
  uint16_t _port = 0;
  uint16_t _priority = 0;
  uint16_t _weight = 0;
};

// TXT records: `values` is every string of the record joined without separator.
class OV_API OVDNSTextRecord {
 public:
  OVDNSTextRecord() = default;
  OVDNSTextRecord(const std::string& name, const std::string& values, uint32_t timeToLive)
      : _name(name), _values(values), _timeToLive(timeToLive) {}

  const std::string& name() const { return _name; }
  const std::string& values() const { return _values; }
  uint32_t timeToLive() const { return _timeToLive; }

 private:
  std::string _name;
  std::string _values;
  uint32_t _timeToLive = 0;
};

// The outcome of one look-up. status 0 and an empty message on success (also when
// no record of the asked type came back: test the list you need). Failures:
//   3 "Invalid domain name" (empty name, nothing sent) or
//     "Server could not process query" (format error),
//   5 "Server failure", 6 "Server refused to answer", 7 "Non existent domain",
//   4 any other failure, with a description of it.
// Every record of every section of the answer is in its list, in answer order;
// the SRV list is ordered for use: lower priority first, and within a priority
// the records of weight 0 first.
struct OVDNSLookupResult {
  int32_t status = 0;
  std::string message;
  std::vector<OVDNSDomainNameRecord> cnameRecords;
  std::vector<OVDNSHostAddressRecord> hostAddressRecords;  // A and AAAA
  std::vector<OVDNSMailExchangeRecord> mxRecords;
  std::vector<OVDNSDomainNameRecord> nsRecords;
  std::vector<OVDNSDomainNameRecord> ptrRecords;
  std::vector<OVDNSServiceRecord> srvRecords;
  std::vector<OVDNSTextRecord> txtRecords;
};

}  // namespace net
}  // namespace ov
