#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "webdav/ssl/PVSSLCertificate.h"

// The process-wide trust store: the system's root certificates, which every WebDAV
// session trusts, and the certificates the user accepted after a failed verification,
// at most one per domain (the host name it was accepted for), kept in the user trust
// file "trusted.pem" when the store has one.
//
// Every public operation is static and thread-safe: `instanceMutex` guards the
// instance and both collections, and each operation holds it for its whole work,
// writing the trust file included.
class OV_API PVSSLCertificateStore {
 public:
  // Builds a store for the trust file at `path` (system certificates and the file's
  // user certificates loaded) and makes it the instance, replacing an earlier one. An
  // empty path gives a store whose user certificates live in memory only.
  static void createInstance(const std::string& path);

  // Trusts `certificate` for `domain`, replacing an earlier one for that domain, and
  // rewrites the trust file when the store has one (a failed write is not reported;
  // the certificate stays trusted in memory).
  static void addUserCertificate(const std::string& domain, const PVSSLCertificate& certificate);

  // The system certificates in set order.
  static std::vector<PVSSLCertificate> getSystemCertificates();
  // A copy of the user map, domain -> certificate.
  static std::map<std::string, PVSSLCertificate> getUserCertificates();

  // True when the certificate was accepted for exactly `domain`. The empty domain
  // matches nothing: a certificate is trusted only for a named host.
  static bool isUserCertificateTrusted(const std::string& domain,
                                       const PVSSLCertificate& certificate);
  // True when the certificate was accepted for any domain.
  static bool isUserCertificateTrusted(const PVSSLCertificate& certificate);

  PVSSLCertificateStore(const PVSSLCertificateStore&) = default;
  PVSSLCertificateStore& operator=(const PVSSLCertificateStore&) = default;

  static std::shared_ptr<PVSSLCertificateStore> instance;
  static std::mutex instanceMutex;

 private:
  explicit PVSSLCertificateStore(const std::string& path);

  static std::shared_ptr<PVSSLCertificateStore> getInstance();

  // Reads the system bundle (ov::platform::OVSystemRootStore); false when it cannot
  // be read, leaving the set empty.
  bool loadSystemCertificates();
  void loadSystemCertificate(const PVSSLCertificate& certificate);
  void loadSystemCertificate(const unsigned char* der, size_t length);
  // False for an empty path or an unreadable or malformed file (the map is kept).
  bool loadUserCertificates();
  bool storeUserCertificates();

  std::string _path;
  std::set<PVSSLCertificate> _systemCertificates;
  std::map<std::string, PVSSLCertificate> _userCertificates;
};

namespace pv {
namespace ssl {

// Trusts `certificate` for `domain` in the process-wide store; the user interface calls
// it when the user accepts a certificate for the server's host name.
OV_API void addUserCertificate(const std::string& domain, const PVSSLCertificate& certificate);

}  // namespace ssl
}  // namespace pv
