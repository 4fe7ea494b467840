/*
 * Runs one autodiscover GET on a private neon session and turns the XML answer into a file store
 * address or a server version. Both public calls take the same steps: beginreq opens the session,
 * autodiscoverreq sends the request while SAX readings collect the answer, throwOnError maps a
 * failure to an exception and endreq closes. A Request on the caller's stack carries the state,
 * and neon holds pointers into it, so it must outlive the session. The neon callbacks catch C++
 * exceptions themselves, since these must not unwind through C code.
 */
#include "webdav/PVWebDavMetadata.h"

#include <ne_auth.h>
#include <ne_request.h>
#include <ne_session.h>
#include <ne_socket.h>
#include <ne_ssl.h>
#include <ne_string.h>
#include <ne_xml.h>
#include <ne_xmlreq.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/utils/OVURI.h"
#include "runtime/xml/OVXmlSAX.h"
#include "webdav/PVServerAddress.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"

namespace pv {

// Nothing here closes the session on destruction, so a caller must reach endreq on every way out.
// Do not move or copy the object while the session is open: the callbacks were given its address
// and that of its host.
struct PVWebDavMetadata::Request {
  std::string user;
  std::string password;  // protected form
  std::string host;      // key of user-trusted certificates
  ne_session* session = nullptr;
};

namespace {

const char kTarget[] = "/autodiscover/?is_outlook=1";

// Cuts text longer than NE_ABUFSIZ - 1 bytes and terminates it, because neon hands over fixed
// buffers.
void copyBounded(char* buffer, const std::string& text) {
  const size_t length = std::min(text.size(), static_cast<size_t>(NE_ABUFSIZ - 1));
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// Offers the credentials once; the password is unprotected here and nowhere else.
int credentials(void* userdata, const char*, int attempt, char* username, char* password) {
  try {
    auto* request = static_cast<const PVWebDavMetadata::Request*>(userdata);
    std::string plain = ov::crypto::decryptString(request->password, ov::crypto::entropyPhrase());
    copyBounded(username, request->user);
    copyBounded(password, plain);
    std::fill(plain.begin(), plain.end(), '\0');
    // neon counts attempts from 0 and stops at a non-zero return: attempt 0 returns 0 and the
    // credentials are sent, attempt 1 after a refusal returns 1 and the request ends with NE_AUTH.
    return attempt;
  } catch (const std::exception& error) {
    // The stored password cannot be unprotected: give up, the request fails.
    OV_LOG(ov::OV_LOG_ERROR, "autodiscover: credentials unavailable: {0}\n", error.what());
  } catch (...) {
    OV_LOG(ov::OV_LOG_ERROR, "autodiscover: credentials unavailable\n");
  }
  username[0] = '\0';
  password[0] = '\0';
  return -1;
}

// neon asks here only after its own verification of the certificate failed; 0 accepts it, -1 ends
// the connection.
int verifyCertificate(void* userdata, int, const ne_ssl_certificate* certificate) {
  try {
    const std::string& host = *static_cast<const std::string*>(userdata);
    PVSSLCertificate presented;
    PVSSLCertificate::fromNeSslCertificate(certificate, &presented);
    return PVSSLCertificateStore::isUserCertificateTrusted(host, presented) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

int startElement(void* userdata, int, const char* nspace, const char* name, const char** atts) {
  try {
    return static_cast<ov::xml::OVXmlSAX*>(userdata)->start(nspace, name, atts);
  } catch (...) {
    return NE_XML_ABORT;
  }
}
int characters(void* userdata, int, const char* data, size_t length) {
  try {
    return static_cast<ov::xml::OVXmlSAX*>(userdata)->cdata(data, length);
  } catch (...) {
    return NE_XML_ABORT;
  }
}
int endElement(void* userdata, int, const char* nspace, const char* name) {
  try {
    return static_cast<ov::xml::OVXmlSAX*>(userdata)->end(nspace, name);
  } catch (...) {
    return NE_XML_ABORT;
  }
}

}  // namespace

// On false nothing is left to undo, as the socket layer is released again when no session can be
// made. On true the caller owes one endreq.
bool PVWebDavMetadata::beginreq(const std::string& host, Request* request, bool plainHttpAccepted) {
  ov::OVURI uri;
  if (!PVServerAddress::parse(host, uri)) return false;
  if (ne_sock_init() != 0) return false;
  request->host = uri.getHost();
  request->session =
      ne_session_create(uri.getScheme().c_str(), uri.getHost().c_str(), uri.getPort());
  if (!request->session) {
    ne_sock_exit();
    return false;
  }
  // Basic only: a Digest challenge is not answered (neon's 0x80 is Digest itself).
  // Over plain http the credentials would travel in clear: the question goes without
  // them (unless the user accepted plain http), and a service that insists on them is
  // not answered.
  if (uri.getScheme() != "https") {
    if (plainHttpAccepted)
      ne_add_server_auth(request->session, NE_AUTH_BASIC, credentials, request);
  } else {
    ne_add_server_auth(request->session, NE_AUTH_BASIC, credentials, request);
    ne_ssl_trust_default_ca(request->session);
    for (const auto& certificate : PVSSLCertificateStore::getSystemCertificates()) {
      const std::string der = certificate.getBase64();
      // A root that is empty or cannot be imported is passed over, so the remaining ones are still
      // added.
      if (der.empty()) continue;
      ne_ssl_certificate* imported = ne_ssl_cert_import(der.c_str());
      if (!imported) continue;
      ne_ssl_trust_cert(request->session, imported);
      ne_ssl_cert_free(imported);
    }
    ne_ssl_set_verify(request->session, verifyCertificate, &request->host);
  }
  return true;
}

// With a version pointer the readings fill that object, without one they fill the response. The
// parser holds the address of sax, so both must live until the dispatch has returned.
AutodiscoverResponse PVWebDavMetadata::autodiscoverreq(Request* request, ov::OVVersion* version) {
  AutodiscoverResponse response;
  ov::xml::OVXmlSAX sax;
  if (version) {
    response.addVersionReadings(sax, *version);
  } else {
    response.addAutodiscoverReadings(sax);
  }
  ne_xml_parser* parser = ne_xml_create();
  ne_xml_push_handler(parser, startElement, characters, endElement, &sax);
  ne_request* get = ne_request_create(request->session, "GET", kTarget);
  const int result = ne_xml_dispatch_request(get, parser);
  const ne_status* status = ne_get_status(get);
  // An HTTP error is not a neon error: a 404 comes back as NE_OK and gives 1000 + 0 = 1000, while
  // refused credentials give 1000 + NE_AUTH = 1003.
  if (result != NE_OK || status->klass != 2) {
    response.error = ov::OVErrorType(1000 + result, ne_get_error(request->session));
  }
  ne_request_destroy(get);
  ne_xml_destroy(parser);
  return response;
}

// Clearing the session makes a second call do nothing, which keeps ne_sock_exit paired with the
// single ne_sock_init of beginreq.
void PVWebDavMetadata::endreq(Request* request) {
  if (!request->session) return;
  ne_forget_auth(request->session);
  ne_session_destroy(request->session);
  request->session = nullptr;
  ne_sock_exit();
}

// Closes the session before throwing, because the callers invoke it outside their try blocks. On
// status 0 the session stays open and the caller ends it.
void PVWebDavMetadata::throwOnError(Request* request, const AutodiscoverResponse& response) {
  const int32_t status = response.error.status();
  if (status == 0) return;
  endreq(request);
  if (status == 1 || status == 1003) {
    throw ov::OVInvalidCredentialsException(response.error.message(), status);
  }
  throw ov::OVNetworkException(response.error.message(), status);
}

std::string PVWebDavMetadata::autodiscover(const std::string& host, const std::string& user,
                                           const std::string& password) {
  Request request;
  request.user = user;
  request.password = password;
  if (!beginreq(host, &request)) return "";
  AutodiscoverResponse response;
  try {
    response = autodiscoverreq(&request, nullptr);
  } catch (...) {
    endreq(&request);
    throw;
  }
  throwOnError(&request, response);
  endreq(&request);
  return response.davServer();
}

ov::OVVersion PVWebDavMetadata::version(const std::string& host, const std::string& user,
                                        const std::string& password, bool plainHttpAccepted) {
  Request request;
  request.user = user;
  request.password = password;
  if (!beginreq(host, &request, plainHttpAccepted)) return ov::OVVersion();
  ov::OVVersion result;
  AutodiscoverResponse response;
  try {
    response = autodiscoverreq(&request, &result);
  } catch (...) {
    endreq(&request);
    throw;
  }
  throwOnError(&request, response);
  endreq(&request);
  return result;
}

}  // namespace pv
