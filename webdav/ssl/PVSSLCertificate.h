#pragma once

#include <ne_ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

// One X.509 certificate as a comparable value, with the conversions between the forms
// the program meets: neon certificates, OpenSSL X509, DER bytes, Base64 DER and PEM.
// Copied and moved freely; no thread affinity.
//
// Objects returned by the functions that create neon certificates or X509 objects
// belong to the caller (free them with freeNeSSLCertificate / freeX509).
class OV_API PVSSLCertificate {
 public:
  // Why a verification failed, as shown to the user. The order of the neon failure
  // bits is 0x01 not yet valid, 0x02 expired, 0x04 other host name, 0x08 untrusted
  // issuer, 0x10 bad chain, 0x40 revoked.
  enum PVSSLCertificateFailure {
    CertificateFailureNone = 0,
    CertificateFailureUnknown = 1,
    CertificateFailureNotYetValid = 2,
    CertificateFailureExpired = 3,
    CertificateFailureHostMismatch = 4,
    CertificateFailureUntrustedIssuer = 5,
    CertificateFailureBadChain = 6,
    CertificateFailureRevoked = 7,
  };

  // Empty texts and all-zero times.
  PVSSLCertificate();
  // Each starts from the empty value and fills it with the matching from* function,
  // whose result is ignored: a certificate that cannot be parsed stays (partly) empty.
  explicit PVSSLCertificate(const ne_ssl_certificate* certificate);
  PVSSLCertificate(const unsigned char* der, size_t length);
  explicit PVSSLCertificate(const std::string& base64Der);
  explicit PVSSLCertificate(X509* x509);

  // Fills `out` from a neon certificate: identity (when neon has one), readable subject
  // and issuer names, Base64 DER, and the validity times. False for null arguments or
  // when the DER cannot be decoded (the texts stay set).
  static bool fromNeSslCertificate(const ne_ssl_certificate* certificate, PVSSLCertificate* out);
  // False for a null `out`, an empty text or a text neon cannot import.
  static bool fromBase64(const std::string& base64Der, PVSSLCertificate* out);
  // Sets `base64Der` from the bytes, then the rest through fromBase64; `base64Der` stays
  // set when parsing fails. False for null bytes or a zero length.
  static bool fromBinaryData(const unsigned char* der, size_t length, PVSSLCertificate* out);
  // DER-encodes `x509` (which stays the caller's), then fromBinaryData.
  static bool fromX509(X509* x509, PVSSLCertificate* out);
  // Reads the first PEM certificate of `pem`, then fromX509. False when there is none.
  static bool fromX509String(const std::string& pem, PVSSLCertificate* out);

  // Base64 DER of a neon certificate; empty for null.
  static std::string neSSLCertificate2Base64(const ne_ssl_certificate* certificate);
  // A new X509 from Base64 DER; null when it cannot be decoded.
  static X509* base642X509(const std::string& base64Der);
  static X509* neSSLCertificate2X509(const ne_ssl_certificate* certificate);
  // Base64 DER of an X509; empty for null or an empty encoding.
  static std::string x5092Base64(X509* x509);
  // A new neon certificate from Base64 DER; null for an empty or unreadable text.
  static ne_ssl_certificate* base642NeSSLCertificate(const std::string& base64Der);
  static ne_ssl_certificate* x5092NeSSLCertificate(X509* x509);
  // Free their argument; null is accepted.
  static void freeNeSSLCertificate(ne_ssl_certificate* certificate);
  static void freeX509(X509* x509);

  // New objects of the caller's from `base64Der` (null when it is empty or unreadable).
  ne_ssl_certificate* getNeSSLCertificate() const;
  X509* getX509() const;
  const std::string& getBase64() const { return base64Der; }
  // The certificate in PEM form as OpenSSL writes it; empty when it cannot be decoded.
  std::string toX509String() const;

  // Every PEM certificate of a bundle file, in file order; those OpenSSL cannot read
  // are left out. False only when the file cannot be read.
  static bool readX509CertFile(const std::string& path, std::vector<PVSSLCertificate>& out);
  // The user trust file: per entry a domain line, a PEM block and an empty line (lines
  // end in LF or CR LF). A block without domain or that OpenSSL cannot read is skipped;
  // a later entry for a domain replaces an earlier one. False when the file cannot be
  // read or a "-----BEGIN" line appears inside a block or an "-----END" line outside
  // one; entries read before stay in `out`.
  static bool readX509DomainCertFile(const std::string& path,
                                     std::map<std::string, PVSSLCertificate>& out);
  // Writes the map in that format (CR LF line ends) in key order, replacing the file;
  // entries whose certificate has no PEM form are left out. False when the file cannot
  // be written.
  static bool writeX509DomainCertFile(const std::string& path,
                                      const std::map<std::string, PVSSLCertificate>& map);

  // Equal when the Base64 DER texts are equal.
  bool operator==(const PVSSLCertificate& other) const { return base64Der == other.base64Der; }
  bool operator!=(const PVSSLCertificate& other) const { return !(*this == other); }

  std::string identity;
  std::string subjectName;
  std::string issuerName;
  struct tm notBefore;
  struct tm notAfter;
  std::string base64Der;
};

// Byte-wise over identity, subject name, issuer name, then Base64 DER; times take no part.
OV_API bool operator<(const PVSSLCertificate& left, const PVSSLCertificate& right);
