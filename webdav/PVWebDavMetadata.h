#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/utils/OVVersion.h"
#include "webdav/PVAutodiscoverResponse.h"

struct ne_session_s;

namespace pv {

// Asks the server's autodiscover service, on a short-lived neon session of its own,
// where the WebDAV file store is and which server version runs. Each call sends one
// GET "/autodiscover/?is_outlook=1" with Basic credentials over https; over plain http
// it asks without credentials (a service that demands them fails the call), and the
// answer is only a hint the user has to confirm; the version query of an account sends
// them over http too once the user accepted plain http for that address. `host` is a server address
// with or without scheme (https by default); `password` is the protected form the
// settings file keeps (ov::crypto::encryptString with the entropy phrase): it is
// unprotected only inside neon's credentials callback and never logged.
//
// A server certificate that the trusted roots do not accept is taken only when the
// user trusted exactly that certificate for the session's host.
//
// Thread-safe: every call has its own session on the caller's thread.
class OV_API PVWebDavMetadata {
 public:
  // "scheme://host[:port]" of the first protocol of type "DAV" (a port other than the
  // scheme's own is kept); the empty text when there is none, when the answer is not
  // XML or when no session can be made. Throws ov::OVInvalidCredentialsException for
  // refused credentials (status 1003) or an answer with Error status 1, and
  // ov::OVNetworkException for every other failure (1000 + neon's result, 1000 for an
  // answer outside 2xx, 1001 for a rejected certificate, or the answer's own status).
  static std::string autodiscover(const std::string& host, const std::string& user,
                                  const std::string& password);
  // The Version of the answer; 0.0.0 when it has none or no session can be made.
  // Failures as for autodiscover. `plainHttpAccepted`: the user accepted that the
  // password travels unencrypted to this http address, so it is sent there too.
  static ov::OVVersion version(const std::string& host, const std::string& user,
                               const std::string& password, bool plainHttpAccepted = false);

  // The state of one request's session (defined in the source file).
  struct Request;

 private:
  static bool beginreq(const std::string& host, Request* request, bool plainHttpAccepted = false);
  static AutodiscoverResponse autodiscoverreq(Request* request, ov::OVVersion* version);
  static void endreq(Request* request);
  static void throwOnError(Request* request, const AutodiscoverResponse& response);
};

}  // namespace pv
