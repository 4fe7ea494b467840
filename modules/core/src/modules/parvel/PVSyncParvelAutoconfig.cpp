#include "modules/core/src/modules/parvel/PVSyncParvelAutoconfig.h"

#include <algorithm>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/net/OVDNSLookup.h"
#include "runtime/utils/OVString.h"
#include "runtime/utils/OVURI.h"
#include "webdav/PVWebDavMetadata.h"

namespace pv {

using ov::net::OVDNSLookup;

namespace {

// A service record whose target is the root (".") says that the service is not offered
// at the domain at all; it names no host to ask.
bool notOffered(const std::string& target) { return target.empty() || target == "."; }

}  // namespace

PVSyncParvelAutoconfig::PVSyncParvelAutoconfig(const std::string& dnsServer)
    : _dnsServer(dnsServer) {}

std::string PVSyncParvelAutoconfig::resolveDomain(const std::string& email,
                                                  const std::string& password) {
  std::vector<std::string> pieces;
  const uint64_t count = ov::OVString::split(
      email, "@", [&pieces](const std::string& piece) { pieces.push_back(piece); });
  // An address without a local part or a domain is no e-mail address either; an empty
  // domain would send look-ups for "_caldavs._tcp." and the like.
  if (count != 2 || pieces[0].empty() || pieces[1].empty()) {
    throw ov::OVInvalidCredentialsException("Username is not an valid email.", 0);
  }
  const std::string& domain = pieces[1];
  std::string result;
  if (doSRV("_caldavs._tcp." + domain, "https", result)) return result;
  if (doSRV("_caldav._tcp." + domain, "http", result)) return result;
  if (doAutoDiscoverSRV("_autodiscover._tcp." + domain, email, password, result)) return result;
  if (doAutoDiscoverA("autodiscover." + domain, email, password, result)) return result;
  doAutoDiscoverA(domain, email, password, result);
  return result;
}

bool PVSyncParvelAutoconfig::doSRV(const std::string& name, const std::string& scheme,
                                   std::string& result) {
  const auto answer = OVDNSLookup(OVDNSLookup::OV_DNS_SRV, name, _dnsServer).lookup();
  auto offered = std::find_if(answer.srvRecords.begin(), answer.srvRecords.end(),
                              [](const auto& record) { return !notOffered(record.target()); });
  if (offered == answer.srvRecords.end()) return false;
  const auto& record = *offered;
  ov::OVURI uri;
  uri.setScheme(scheme);
  uri.setHost(record.target());
  uri.setPort(record.port());
  result = uri.toString();
  return !result.empty();
}

bool PVSyncParvelAutoconfig::doAutoDiscoverSRV(const std::string& name, const std::string& email,
                                               const std::string& password, std::string& result) {
  const auto answer = OVDNSLookup(OVDNSLookup::OV_DNS_SRV, name, _dnsServer).lookup();
  bool found = false;
  for (const auto& record : answer.srvRecords) {
    if (notOffered(record.target())) continue;
    const std::string host = record.target() + ":" + std::to_string(record.port());
    found = doAutoDiscover(host, email, password, result);
    if (found) break;
  }
  return found;
}

bool PVSyncParvelAutoconfig::doAutoDiscoverA(const std::string& name, const std::string& email,
                                             const std::string& password, std::string& result) {
  const auto answer = OVDNSLookup(OVDNSLookup::OV_DNS_A, name, _dnsServer).lookup();
  bool hasAddress = false;
  for (const auto& record : answer.hostAddressRecords) {
    // The list also holds AAAA records of the answer; only an A record counts.
    if (record.value().protocol() == ov::net::OV_PROTOCOL_IPV4) hasAddress = true;
  }
  if (!hasAddress) return false;
  return doAutoDiscover(name, email, password, result);
}

bool PVSyncParvelAutoconfig::doAutoDiscover(const std::string& host, const std::string& email,
                                            const std::string& password, std::string& result) {
  // Only https: the host came from DNS, and a plain-http request would hand the
  // account's credentials to whoever answers for that name.
  std::string answer;
  try {
    answer = PVWebDavMetadata::autodiscover("https://" + host, email, password);
  } catch (const ov::OVNetworkException& error) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "asking the server for its settings");
    OV_LOG(ov::OV_LOG_INFO, "Autodiscover at {0} failed: {1}\n", host, error.message());
  }
  result = answer;
  return !result.empty();
}

}  // namespace pv
