#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/net/OVDNSLookupResult.h"

namespace ov {
namespace net {

// One DNS query: record type, name and optionally the server to ask. A plain
// copyable value; separate objects may run on separate threads at once.
class OV_API OVDNSLookup {
 public:
  // The DNS record type codes.
  enum OVQueryType : int32_t {
    OV_DNS_A = 1,
    OV_DNS_NS = 2,
    OV_DNS_CNAME = 5,
    OV_DNS_PTR = 12,
    OV_DNS_MX = 15,
    OV_DNS_TXT = 16,
    OV_DNS_AAAA = 28,
    OV_DNS_SRV = 33,
  };

  OVDNSLookup(OVQueryType type, const std::string& name);
  // `server` is "ip[:port]" ("[ipv6]:port" for IPv6); empty means the system's
  // configured name servers.
  OVDNSLookup(OVQueryType type, const std::string& name, const std::string& server);
  OVDNSLookup(const OVDNSLookup& other) = default;
  OVDNSLookup& operator=(const OVDNSLookup& other) = default;
  virtual ~OVDNSLookup();

  OVQueryType type() const { return _type; }
  const std::string& name() const { return _name; }
  const std::string& server() const { return _server; }

  // Runs the query on the calling thread, blocking for as long as the servers take
  // (the system's time-out and attempt count). DNS failures are reported in the
  // result's status and message, never thrown. An empty name sends nothing.
  OVDNSLookupResult lookup() const;
  // Runs the same query on the calling thread and discards the result.
  void lookupAsync() const;

 private:
  OVQueryType _type;
  std::string _name;
  std::string _server;
};

// The unit of work behind OVDNSLookup: copies of the query's fields, run once.
class OV_API OVDNSLookupRunable {
 public:
  OVDNSLookupRunable(OVDNSLookup::OVQueryType type, const std::string& name,
                     const std::string& server);
  virtual ~OVDNSLookupRunable();

  OVDNSLookupResult run() const;

 private:
  OVDNSLookup::OVQueryType _type;
  std::string _name;
  std::string _server;
};

}  // namespace net
}  // namespace ov
