#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// One resource record of a DNS response, with the fields of its type decoded.
// Names are in presentation form (dots between labels, unusual bytes escaped).
struct OVResolverRecord {
  uint16_t type = 0;
  std::string name;  // owner name
  uint32_t ttl = 0;
  std::string host;                  // NS, CNAME, PTR: target; MX: exchange; SRV: target
  uint8_t address[16] = {};          // A: the first 4 bytes; AAAA: all 16 (network order)
  uint16_t preference = 0;           // MX
  uint16_t priority = 0;             // SRV
  uint16_t weight = 0;               // SRV
  uint16_t port = 0;                 // SRV
  std::vector<std::string> strings;  // TXT: the character strings, raw bytes
};

// Outcome of one query. `code` is 0 on success; a response code r other than
// NOERROR from the server is reported as 9000 + r (9001 format error, 9002 server
// failure, 9003 name error, 9005 refused, ...); other failures (no answer,
// unreadable answer, bad server text) have their own codes below. `message`
// describes every failure.
struct OVResolverAnswer {
  int32_t code = 0;
  std::string message;
  std::vector<OVResolverRecord> records;  // answer, authority, additional, in order
};

enum OVResolverCode : int32_t {
  OV_RESOLVER_OK = 0,
  OV_RESOLVER_TIMEOUT = 1,     // no server answered in time
  OV_RESOLVER_NETWORK = 2,     // sending or receiving failed (refused, unreachable, ...)
  OV_RESOLVER_NO_SERVER = 3,   // no name server configured
  OV_RESOLVER_BAD_SERVER = 4,  // the server text is not "ip[:port]"
  OV_RESOLVER_BAD_NAME = 5,    // the name cannot be put into a query
  OV_RESOLVER_BAD_PACKET = 6,  // the answer cannot be read
  OV_RESOLVER_CONFIG = 7,      // the resolver configuration cannot be read
  OV_RESOLVER_RCODE_BASE = 9000,
};

// Sends one query (class IN) for `name` and `type`, and waits for the answer.
// `server` empty: the system's configured name servers (resolv.conf), with its
// time-out and attempt count. Otherwise "ipv4[:port]", "ipv6" or "[ipv6]:port":
// that server only (port 53 when none is given). A truncated UDP answer is
// fetched again over TCP. A server that answers with a server failure, refusal or
// "not implemented" makes the next server be tried; when none answers better,
// that response code is reported. Blocks; keeps no state between calls, so calls
// on different threads do not interfere. Never throws.
OV_API OVResolverAnswer resolverQuery(const std::string& name, uint16_t type,
                                      const std::string& server);

}  // namespace platform
}  // namespace ov
