#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace pv {

// Finds an account's server from the user's e-mail address: the DNS service records of
// the e-mail domain first, then the server's autodiscover service, in a fixed order; the
// first source that answers gives the server's base URL.
//
// Credentials go only over https to a host found through DNS, and the autodiscover
// client takes an https answer only from a certificate that verifies (a trusted root, or
// one the user trusted for that host): a DNS answer alone never obtains the password.
//
// Holds only the name server to ask; every call runs synchronously on the caller's
// thread. Separate objects may run on separate threads at once.
class OV_API PVSyncParvelAutoconfig {
 public:
  // `dnsServer` is "ip[:port]" of the name server to ask; empty means the system's.
  explicit PVSyncParvelAutoconfig(const std::string& dnsServer = std::string());

  // The server's base URL for `email` ("scheme://host:port" from a service record, the
  // autodiscover answer otherwise), or "" when no source answers. `password` is the
  // protected form the settings file keeps. Throws ov::OVInvalidCredentialsException
  // "Username is not an valid email." unless the address has exactly one "@" with text
  // on both sides; refused credentials and every other failure of the autodiscover
  // client except a network failure pass to the caller.
  std::string resolveDomain(const std::string& email, const std::string& password);

 private:
  // The first SRV record of `name` as `scheme`://target:port. A record whose target is
  // "." (the service is not offered) names no host and is passed over, here and below.
  bool doSRV(const std::string& name, const std::string& scheme, std::string& result);
  // The autodiscover service at `host` (host[:port]) over https.
  bool doAutoDiscover(const std::string& host, const std::string& email,
                      const std::string& password, std::string& result);
  // The autodiscover service at each SRV record of `name` in turn.
  bool doAutoDiscoverSRV(const std::string& name, const std::string& email,
                         const std::string& password, std::string& result);
  // The autodiscover service at `name` when the name has an A record.
  bool doAutoDiscoverA(const std::string& name, const std::string& email,
                       const std::string& password, std::string& result);

  std::string _dnsServer;
};

}  // namespace pv
