/*
 * Keeps a neon session for one WebDAV server, supplies its credentials, headers and certificate
 * decisions, and translates neon's results into exceptions or states. openSession is the one place
 * that builds a session and hooks up the callbacks; these run inside neon, so they note their
 * failures in the client, to be raised after neon has returned. Parallel work leases separate
 * sessions from a pool, whose generation number drops those made under older settings. A
 * process-wide count of refused certificates makes session() reopen a connection made before the
 * latest refusal, so requests should fetch their session there.
 */
#include "webdav/PVWebdavClient.h"

#include <ne_alloc.h>
#include <ne_auth.h>
#include <ne_basic.h>
#include <ne_socket.h>
#include <ne_ssl.h>
#include <ne_string.h>

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/utils/OVURI.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"
#include "webdav/PVServerAddress.h"
#include "webdav/ssl/PVSSLCertificateStore.h"

namespace {

// The failure bits this code treats as a certificate problem; isAuthenticated and
// getLastServerCertificateFailure ignore bits outside this mask.
constexpr int kAllCertificateFailures = NE_SSL_NOTYETVALID | NE_SSL_EXPIRED | NE_SSL_IDMISMATCH |
                                        NE_SSL_UNTRUSTED | NE_SSL_BADCHAIN | NE_SSL_REVOKED;

// Read when a client is constructed, so a change reaches later clients and not existing ones.
std::atomic<int> defaultTimeoutSeconds{60};

// The key under which each session holds its client (ne_set_session_private).
const char* const kClientKey = "PVWebdavClient";

// Counts the certificates the sessions of this process refused: a server whose
// certificate changed under one session changed it under the others too.
std::atomic<uint64_t> certificateRefusals{0};

// Appended to the raw header block as it stands, so it has to bring its own line end.
const char* const kCacheControl =
    "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n";

std::string errorText(ne_session* session) {
  const char* text = session ? ne_get_error(session) : nullptr;
  return text ? text : "";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The server's access refusal. The refused list, when there is one, is read by the
// operation that knows the folder; this mapping only knows the status.
[[noreturn]] void throwAccessRefused() { throw PVACLException(0); }

}  // namespace

// Held by shared_ptr in the client and only by weak_ptr in the leases, so a lease may outlive the
// client that gave it out. The mutex guards both other members.
struct PVWebdavClient::SessionPool {
  std::mutex mutex;
  // Counts the client's re-initialisations: a session leased under another value
  // carries settings the client no longer has.
  uint64_t generation = 0;
  std::vector<std::unique_ptr<PVWebdavClient>> idle;
};

std::shared_ptr<PVWebdavClient::SessionPool> PVWebdavClient::makePool() {
  return std::make_shared<SessionPool>();
}

// Makes every session leased so far unfit for reuse and closes the idle ones. They are swapped out
// first and destroyed after the lock is released, so closing connections does not block other
// threads on the mutex.
void PVWebdavClient::retireSessions() {
  std::vector<std::unique_ptr<PVWebdavClient>> closing;
  {
    std::lock_guard<std::mutex> lock(_pool->mutex);
    ++_pool->generation;
    closing.swap(_pool->idle);
  }
}

// Hands out an idle session or, when there is none, a new copy of this client; dropping the last
// shared_ptr gives it back through the deleter. The copy constructor does not take over _pool, so
// opening the copy leaves this client's generation alone.
std::shared_ptr<PVWebdavClient> PVWebdavClient::leaseSession() const {
  std::unique_ptr<PVWebdavClient> session;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(_pool->mutex);
    // Noted before the copy is made: if the settings change in between, the lease carries the
    // older number and is not reused.
    generation = _pool->generation;
    if (!_pool->idle.empty()) {
      session = std::move(_pool->idle.back());
      _pool->idle.pop_back();
    }
  }
  if (!session) {
    session = std::make_unique<PVWebdavClient>(*this);
  } else {
    // As a new copy would: no cookie of an earlier transfer.
    session->_cookies.clear();
  }
  std::weak_ptr<SessionPool> weakPool = _pool;
  return std::shared_ptr<PVWebdavClient>(
      session.release(), [weakPool, generation](PVWebdavClient* returned) {
        // Declared before the lock, hence destroyed after it: a session that is not put back is
        // closed once the mutex is free again.
        std::unique_ptr<PVWebdavClient> owned(returned);
        const std::shared_ptr<SessionPool> pool = weakPool.lock();
        if (!pool || !owned->_session) return;
        std::lock_guard<std::mutex> lock(pool->mutex);
        // A session leased under generation 4 and returned after a time-out change raised it to 5
        // is closed, and so is one that finds kIdleSessions already waiting.
        if (pool->generation == generation && pool->idle.size() < kIdleSessions) {
          pool->idle.push_back(std::move(owned));
        }
      });
}

// Idle sessions were copied with the old answer, so they are dropped when it changes.
void PVWebdavClient::setPlainHttpAccepted(bool accepted) {
  if (accepted == _plainHttpAccepted) return;
  _plainHttpAccepted = accepted;
  retireSessions();
}

// Returns a complete header line, or the empty text when nothing may be sent unasked: on a session
// that is not limited to Basic, without user and password, or over plain http the user has not
// accepted. User "a" with password "b" gives "Authorization: Basic YTpi" and a line end.
std::string PVWebdavClient::upFrontCredentials() const {
  if (!_basicOnly || (_user.empty() && _password.empty())) return std::string();
  if (_scheme != "https" && !_plainHttpAccepted) return std::string();
  const std::string pair = _user + ":" + _password;
  char* encoded = ne_base64(reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
  if (!encoded) return std::string();
  std::string line = std::string("Authorization: Basic ") + encoded + "\r\n";
  // ne_base64 allocates with neon's allocator, so the text goes back through ne_free.
  ne_free(encoded);
  return line;
}

// Leaves the client without a session: init must succeed before session() can return one.
PVWebdavClient::PVWebdavClient() : _instanceUUID("vnyxgluhtcsd"), _timeout(defaultTimeout()) {}

// An address that cannot be parsed does not throw here. If no session results, _session stays null
// and the first call of session() reports it. Passing false leaves the choice of authentication
// scheme to neon and adds no root certificates.
PVWebdavClient::PVWebdavClient(const std::string& url, const std::string& user,
                               const std::string& password)
    : _timeout(defaultTimeout()) {
  // Counts successful initialisations only, because closeSession calls ne_sock_exit exactly that
  // many times.
  if (ne_sock_init() == 0) ++_socketInits;
  ov::OVURI uri;
  try {
    uri = ov::OVURI(url);
  } catch (const ov::OVException&) {
    uri = ov::OVURI();
  }
  _user = user;
  _password = password;
  _url = url;
  openSession(uri.getScheme(), uri.getHost(), uri.getPort(), false);
}

PVWebdavClient::PVWebdavClient(const std::string& host, const std::string& user,
                               const std::string& password, bool https)
    : _timeout(defaultTimeout()) {
  if (ne_sock_init() == 0) ++_socketInits;
  _user = user;
  _password = password;
  _url = host;
  openSession(https ? "https" : "http", host, https ? 443 : 80, false);
}

// Once the delegated constructor has finished, the object counts as constructed, so the destructor
// runs too when this body throws. It then finds the session already closed and does nothing more.
PVWebdavClient::PVWebdavClient(const std::string& url, const std::string& user,
                               const std::string& password, const ov::fs::OVFile& certificate)
    : PVWebdavClient(url, user, password) {
  if (!certificate.canRead()) {
    closeSession();
    throw PVException("Cannot read certficate", 0);
  }
  const std::string native = ov::platform::fs::OVNativePath::toNative(certificate.path());
  ne_ssl_certificate* read = ne_ssl_cert_read(native.c_str());
  if (!read) {
    closeSession();
    throw PVException("Cannot parse certficate", 0);
  }
  // Extends the trust of this session only, which needs a TLS session; the store entry added below
  // is what verifyCert looks up.
  if (_session && _scheme == "https") {
    ne_ssl_trust_cert(_session, read);
    ne_ssl_set_verify(_session, &PVWebdavClient::verifyCert, this);
  }
  // Built while the neon certificate still exists, so it has to stay ahead of the free.
  const PVSSLCertificate trusted(read);
  ne_ssl_cert_free(read);
  PVSSLCertificateStore::addUserCertificate(_host, trusted);
}

// Opens a connection of its own through init instead of sharing the neon session, so the copy is
// limited to Basic and given the root certificates however the source was opened.
PVWebdavClient::PVWebdavClient(const PVWebdavClient& other) : PVWebdavClient() {
  init(other._url, other._user, other._password);
  // Assigned before the call so that setTimeout sees no change: it sets the values on the new
  // session without closing a connection or retiring sessions.
  _timeout = other._timeout;
  if (_session) setTimeout(_timeout);
  _rootPath = other._rootPath;
  _instanceUUID = other._instanceUUID;
  _plainHttpAccepted = other._plainHttpAccepted;
}

PVWebdavClient::~PVWebdavClient() { closeSession(); }

// Can be called repeatedly, since the session pointer and the count both end at zero. Sessions go
// first because they still need the socket layer.
void PVWebdavClient::closeSession() {
  if (_session) {
    ne_forget_auth(_session);
    ne_session_destroy(_session);
    _session = nullptr;
  }
  for (; _socketInits > 0; --_socketInits) ne_sock_exit();
}

// May destroy the current neon session and build another, so a pointer obtained earlier must not
// be used after this call, nor may a request created on it still be alive.
ne_session* PVWebdavClient::session() const {
  if (_session == nullptr) {
    throw PVNetworkException("WebDAV request on a client without a session (" + _url + ")", 0);
  }
  // A session opened at count 2 is replaced once any client has raised the count to 3. If
  // reopening fails, the old session and its old count remain, and the next call tries again.
  if (_sessionRefusals != certificateRefusals.load()) {
    // Only the connection state is replaced; the client's settings stay as they are.
    auto* self = const_cast<PVWebdavClient*>(this);
    self->openSession(_scheme, _host, _port, _basicOnly);
  }
  return _session;
}

// Does nothing for a null session or one without a registered client. The flag it reads is reset
// by addRequestHeaders for each request, so call this before the next request is sent.
void PVWebdavClient::throwIfCertificateRefused(ne_session* session, const std::string& what) {
  if (session == nullptr) return;
  const auto* client =
      static_cast<const PVWebdavClient*>(ne_get_session_private(session, kClientKey));
  if (client == nullptr || !client->_certificateRefused) return;
  throw PVCertificateRefusedException(
      what + ": the certificate of " + client->_host + " is not accepted", 0);
}

// Returns false without throwing when the socket layer or the session cannot be set up or the
// address is not accepted. The noted certificate is cleared even then, while an existing session
// stays in use.
bool PVWebdavClient::init(const std::string& url, const std::string& user,
                          const std::string& password) {
  _lastServerCertificate = PVSSLCertificate();
  _lastCertificateFailures = 0;
  if (ne_sock_init() != 0) return false;
  ++_socketInits;

  ov::OVURI uri;
  if (!PVServerAddress::parse(url, uri)) return false;

  // The old session keeps working if the new one cannot be made, and setLogin reads these members
  // at request time, so they must go back to the values that belong to it.
  const std::string user0 = _user, password0 = _password, url0 = _url;
  _user = user;
  _password = password;
  _url = url;
  if (!openSession(uri.getScheme(), uri.getHost(), uri.getPort(), true)) {
    _user = user0;
    _password = password0;
    _url = url0;
    return false;
  }
  return true;
}

// Creates the new session before touching the old one, so a false return leaves the client
// unchanged. trustRoots decides two things at once: whether root certificates are added and
// whether authentication is limited to Basic; _basicOnly remembers it so that session() can reopen
// in the same way.
bool PVWebdavClient::openSession(const std::string& scheme, const std::string& host,
                                 unsigned int port, bool trustRoots) {
  ne_session* session = ne_session_create(scheme.c_str(), host.c_str(), port);
  if (!session) return false;
  if (_session) {
    ne_forget_auth(_session);
    ne_session_destroy(_session);
  }
  _session = session;
  // session() passes these very members as arguments; the assignments are then self-assignments
  // and change nothing.
  _scheme = scheme;
  _host = host;
  _port = port;
  _basicOnly = trustRoots;
  _sessionRefusals = certificateRefusals.load();
  ne_set_session_private(_session, kClientKey, this);
  // The agent belongs to the neon session and would be lost on reopening without this.
  if (!_userAgent.empty()) ne_set_useragent(_session, _userAgent.c_str());
  // Idle copies may still carry the previous address or credentials.
  retireSessions();
  if (trustRoots) {
    ne_add_server_auth(_session, NE_AUTH_BASIC, &PVWebdavClient::setLogin, this);
  } else {
    ne_set_server_auth(_session, &PVWebdavClient::setLogin, this);
  }
  // Only a TLS session has a trust store: neon crashes when asked to fill one on a
  // plain HTTP session.
  if (trustRoots && scheme == "https") {
    ne_ssl_trust_default_ca(_session);
    for (const auto& root : PVSSLCertificateStore::getSystemCertificates()) {
      if (root.base64Der.empty()) continue;
      ne_ssl_certificate* imported = ne_ssl_cert_import(root.base64Der.c_str());
      if (!imported) continue;
      ne_ssl_trust_cert(_session, imported);
      ne_ssl_cert_free(imported);
    }
  }
  ne_ssl_set_verify(_session, &PVWebdavClient::verifyCert, this);
  // Registered after the authentication above on purpose: neon runs these hooks in order of
  // registration, and addRequestHeaders checks whether an Authorization line is already there.
  ne_hook_pre_send(_session, &PVWebdavClient::addRequestHeaders, this);
  ne_hook_post_headers(_session, &PVWebdavClient::storeResponseCookies, this);
  setTimeout(_timeout);
  return true;
}

void PVWebdavClient::setDefaultTimeout(int seconds) { defaultTimeoutSeconds = seconds; }

int PVWebdavClient::defaultTimeout() { return defaultTimeoutSeconds; }

namespace {
std::atomic<int> stallLimitSeconds{60};
std::atomic<uint64_t> stallLimitRate{1024};
}  // namespace

// Negative seconds are stored as 0, so -5 becomes 0; the rate is taken as given.
void PVWebdavClient::setStallLimit(int seconds, uint64_t minBytesPerSecond) {
  stallLimitSeconds = seconds < 0 ? 0 : seconds;
  stallLimitRate = minBytesPerSecond;
}

int PVWebdavClient::stallSeconds() { return stallLimitSeconds; }

uint64_t PVWebdavClient::stallMinBytesPerSecond() { return stallLimitRate; }

// The new value also reaches an open session. Passing the current value, as openSession does, only
// applies it to neon and disturbs neither the connection nor the pool.
void PVWebdavClient::setTimeout(int seconds) {
  const bool changed = seconds != _timeout;
  _timeout = seconds;
  if (_session) {
    ne_set_connect_timeout(_session, seconds);
    ne_set_read_timeout(_session, seconds);
    // neon gives a connection its read time-out when it opens it: a kept-alive one
    // would go on waiting as long as before.
    if (changed) ne_close_connection(_session);
  }
  if (changed) retireSessions();
}

// Keeps the first failure, since later ones are often its consequences. Building the text can
// itself throw, and nothing may escape into neon, so that is swallowed.
void PVWebdavClient::recordCallbackError(const char* where) const {
  try {
    if (_callbackError.empty()) _callbackError = std::string("failure in ") + where;
  } catch (...) {
  }
}

// Meant for the time after neon has returned. The note is cleared before throwing, otherwise the
// next request would report it again.
void PVWebdavClient::raiseCallbackError() const {
  if (_callbackError.empty()) return;
  const std::string message = _callbackError;
  _callbackError.clear();
  throw PVException(message, 0);
}

// A return of 0 makes neon send the credentials and any other value ends the attempts. Returning
// the attempt number therefore offers them once: 0 on the first call, 1 after a refusal.
int PVWebdavClient::setLogin(void* userdata, const char* /*realm*/, int attempt, char* username,
                             char* password) {
  auto* client = static_cast<PVWebdavClient*>(userdata);
  // The credentials went with the request and were refused: the same again would be.
  if (attempt == 0 && client->_sentUpFront) return -1;
  try {
    // snprintf cuts an overlong value to NE_ABUFSIZ - 1 bytes and terminates it.
    std::snprintf(username, NE_ABUFSIZ, "%s", client->_user.c_str());
    std::snprintf(password, NE_ABUFSIZ, "%s", client->_password.c_str());
    return attempt;
  } catch (...) {
    client->recordCallbackError("the credentials callback");
    return -1;
  }
}

namespace {

// A local static is created on first use, so a client used during start-up of other static objects
// still finds it ready.
std::mutex& refusalObserverMutex() {
  static std::mutex mutex;
  return mutex;
}

PVWebdavClient::CertificateRefusalObserver& refusalObserver() {
  static PVWebdavClient::CertificateRefusalObserver observer;
  return observer;
}

}  // namespace

// An empty function switches the notice off. One observer serves the whole process, and a new one
// replaces the old.
void PVWebdavClient::setCertificateRefusalObserver(CertificateRefusalObserver observer) {
  std::lock_guard<std::mutex> lock(refusalObserverMutex());
  refusalObserver() = std::move(observer);
}

// Called by neon when its own verification found failures; 0 continues the connection, -1 refuses
// it. The certificate and the failure bits are noted in both cases, so they alone do not tell that
// a request was refused; _certificateRefused does.
int PVWebdavClient::verifyCert(void* userdata, int failures,
                               const ne_ssl_certificate* certificate) {
  auto* client = static_cast<PVWebdavClient*>(userdata);
  try {
    client->_lastServerCertificate = PVSSLCertificate(certificate);
    client->_lastCertificateFailures = failures;
    // Trusted only for the host this session connects to; the store matches no
    // certificate under an empty key.
    const bool trusted = PVSSLCertificateStore::isUserCertificateTrusted(
        client->_host, client->_lastServerCertificate);
    if (!trusted) {
      client->_certificateRefused = true;
      // This session did not take over the new count, so it too is reopened at its next use.
      ++certificateRefusals;
      CertificateRefusalObserver observer;
      {
        std::lock_guard<std::mutex> lock(refusalObserverMutex());
        // Copied under the lock and called outside it, so an observer may replace itself without a
        // deadlock. It runs on the requesting thread, which waits for it; an exception from it is
        // recorded and the certificate stays refused.
        observer = refusalObserver();
      }
      if (observer) {
        observer(client->_host, client->_lastServerCertificate,
                 client->getLastServerCertificateFailure());
      }
    }
    return trusted ? 0 : -1;
  } catch (...) {
    client->recordCallbackError("the certificate verification");
    return -1;
  }
}

// Adds the headers directly to neon's buffer, just before the request is sent. _sentUpFront tells
// setLogin whether a challenge is already the answer to these credentials.
void PVWebdavClient::addRequestHeaders(ne_request* /*request*/, void* userdata, ne_buffer* header) {
  auto* client = static_cast<PVWebdavClient*>(userdata);
  try {
    ne_buffer_zappend(header, kCacheControl);
    if (client) {
      // The hooks run before the request's connection is made: a verification that
      // refuses its certificate belongs to this request.
      client->_certificateRefused = false;
      ne_buffer_concat(header, "Cookie: ", client->_cookies.c_str(), "\r\n", nullptr);
      // Once the server has asked, neon's own authentication (whose hook runs before
      // this one) sends the credentials; before that they go up front where allowed,
      // with uploads too, so that no body is sent twice (once refused, once again).
      client->_sentUpFront = false;
      // The leading line break ties the match to the start of a header line:
      // "Proxy-Authorization:" has a hyphen before the word and does not count.
      const bool authorized = header->data && std::strstr(header->data, "\nAuthorization:");
      if (!authorized) {
        const std::string credentials = client->upFrontCredentials();
        if (!credentials.empty()) {
          ne_buffer_zappend(header, credentials.c_str());
          client->_sentUpFront = true;
        }
      }
    }
  } catch (...) {
    if (client) client->recordCallbackError("the request headers hook");
  }
}

// A response without the header keeps the earlier value; one that has it replaces the value as a
// whole.
void PVWebdavClient::storeResponseCookies(ne_request* request, void* userdata,
                                          const ne_status* /*status*/) {
  auto* client = static_cast<PVWebdavClient*>(userdata);
  try {
    const char* value = ne_get_response_header(request, "set-cookie");
    if (value && client) client->_cookies = value;
  } catch (...) {
    if (client) client->recordCallbackError("the response headers hook");
  }
}

bool PVWebdavClient::isValidIPv4(const char* text) {
  if (!text) return false;
  int a, b, c, d;
  return std::sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) == 4;
}

// Sends one HEAD request and sorts its outcome into a state. Without a session it returns false
// and leaves state untouched, so callers should initialise it.
bool PVWebdavClient::isAuthenticated(AuthState& state, const std::string& host) {
  if (!_session) return false;
  _certificateRefused = false;
  ne_request* request = ne_request_create(session(), "HEAD", "/webdav/");
  const int result = ne_request_dispatch(request);
  // The status belongs to the request and has to be read before that is destroyed.
  const int klass = ne_get_status(request)->klass;
  ne_request_destroy(request);
  // Raised only after the request is destroyed, so the exception does not leak it.
  raiseCallbackError();

  if (result == NE_OK && klass == 2) {
    state = AuthStateOk;
    return true;
  }
  switch (result) {
    case NE_LOOKUP:
      state = AuthStateLookupFailed;
      break;
    case NE_AUTH:
    case NE_PROXYAUTH:
      state = AuthStateInvalidCredentials;
      break;
    case NE_CONNECT:
      state = isValidIPv4(host.c_str()) ? AuthStateIPv4ConnectFailed : AuthStateConnectionFailed;
      break;
    case NE_TIMEOUT:
      state = AuthStateTimeout;
      break;
    case NE_ERROR:
      // Failures of a certificate the user trusted stay noted: only a refusal in this
      // check is a certificate question.
      state = _certificateRefused && (_lastCertificateFailures & kAllCertificateFailures) != 0
                  ? AuthStateCertificateFailed
                  : AuthStateConnectionFailed;
      break;
    default:
      // Also reached when the exchange itself succeeded but the status is outside 2xx, such as a
      // 404 with NE_OK.
      state = AuthStateConnectionFailed;
      break;
  }
  return false;
}

// The pattern is a fmt format string with {0} for the session pointer and {1} for the instance
// UUID: "app/{1}" with UUID "abc" gives "app/abc". A pattern fmt rejects is logged and the
// previous agent stays.
void PVWebdavClient::setUserAgent(const std::string& pattern) {
  if (!_session || _instanceUUID.empty()) {
    OV_LOG(ov::OV_LOG_ERROR, "Setting user agent before init and uuid set\n");
    return;
  }
  std::string agent;
  try {
    agent = fmt::format(fmt::runtime(pattern), fmt::ptr(_session), _instanceUUID);
  } catch (const fmt::format_error& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Bad user agent pattern: {0}\n", error.what());
    return;
  }
  // The finished text is kept, not the pattern, so openSession can set the same agent again.
  _userAgent = agent;
  ne_set_useragent(_session, agent.c_str());
}

// Several bits can be set at once, and the first match in this order wins: a certificate both
// expired and untrusted is reported as expired. The last return needs no test, because the mask is
// non-zero and its five other bits are ruled out by then.
PVSSLCertificate::PVSSLCertificateFailure PVWebdavClient::getLastServerCertificateFailure() const {
  const int failures = _lastCertificateFailures;
  if ((failures & kAllCertificateFailures) == 0) return PVSSLCertificate::CertificateFailureNone;
  if (failures & NE_SSL_NOTYETVALID) return PVSSLCertificate::CertificateFailureNotYetValid;
  if (failures & NE_SSL_EXPIRED) return PVSSLCertificate::CertificateFailureExpired;
  if (failures & NE_SSL_IDMISMATCH) return PVSSLCertificate::CertificateFailureHostMismatch;
  if (failures & NE_SSL_UNTRUSTED) return PVSSLCertificate::CertificateFailureUntrustedIssuer;
  if (failures & NE_SSL_BADCHAIN) return PVSSLCertificate::CertificateFailureBadChain;
  return PVSSLCertificate::CertificateFailureRevoked;
}

// Works on bytes, so a UTF-8 character becomes several escapes. Slashes stay, as the argument is a
// whole path. A percent sign is escaped as well, so apply this once only: "%20" would become
// "%2520".
std::string PVWebdavClient::escapePath(const std::string& path) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The loop variable is unsigned, which keeps both indexes within 0 to 15: a space is 0x20
      // and gives 2 and 0, hence "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// Returns only for NE_OK. The certificate check precedes the generic exceptions, because neon
// reports a refused certificate as an ordinary error. Refused credentials carry code 3, other
// failures neon's own result.
void PVWebdavClient::throwRequestError(const std::string& operation, const std::string& escapedPath,
                                       int result, ne_session* session) {
  if (result == NE_OK) return;
  const std::string text = errorText(session);
  reportIfUnreachable(result, text);
  throwIfCertificateRefused(session, fmt::format("ErrMsg4: {0}({1})", operation, escapedPath));
  if (result == NE_AUTH) {
    throw PVAuthenticationException(
        fmt::format("ErrMsg3: {0}({1}): [{2}] {3}", operation, escapedPath, result, text), 3);
  }
  throw PVException(
      fmt::format("ErrMsg4: {0}({1}): [{2}] {3}", operation, escapedPath, result, text), result);
}

// True means success; false means a failure the caller is expected to handle, such as an
// unreachable server, a time-out or the tolerated status; the rest throws. With tolerated "404", a
// 404 returns false and a 500 throws. An empty tolerated turns both into false, but refused
// credentials, a failed lookup and a 403 still throw.
bool PVWebdavClient::checkRequestResult(const std::string& operation,
                                        const std::string& escapedPath, int result,
                                        ne_session* session, const std::string& tolerated) {
  if (result == NE_OK) return true;
  const std::string text = errorText(session);
  reportIfUnreachable(result, text);
  throwIfCertificateRefused(session, fmt::format("ErrMsg6: {0}({1})", operation, escapedPath));
  if (result == NE_CONNECT) return false;
  if (result == NE_ERROR && (contains(text, "unreachable") || contains(text, "WSAENETUNREACH"))) {
    return false;
  }
  if (result == NE_TIMEOUT) return false;
  const std::string message =
      fmt::format("ErrMsg5: {0}({1}): [{2}] {3}", operation, escapedPath, result, text);
  if (result == NE_AUTH) throw PVAuthenticationException(message, 3);
  if (result == NE_LOOKUP) throw PVNetworkException(message, 2);
  // Comes before the tolerated status, so passing "403" as tolerated has no effect.
  if (hasStatus(text, "403")) throwAccessRefused();
  if (tolerated.empty() || hasStatus(text, tolerated)) return false;
  throw PVException(
      fmt::format("ErrMsg6: {0}({1}): [{2}] {3}", operation, escapedPath, result, text), result);
}

void PVWebdavClient::reportIfUnreachable(int result, const std::string& text) {
  // The connectivity check looks again only when told: a server that cannot be reached
  // any more is one such notice.
  if (result == NE_CONNECT || result == NE_TIMEOUT || result == NE_LOOKUP ||
      (result == NE_ERROR && (contains(text, "unreachable") || contains(text, "WSAENETUNREACH")))) {
    ov::net::reportRequestFailure();
  }
}

// Finds a status in neon's error text without mistaking digits of a path or port for it. A
// three-digit code must start the text or follow ": ", and must end at a space, a line end or the
// end of the text; any other code is a plain substring search.
bool PVWebdavClient::hasStatus(const std::string& text, const std::string& code) {
  const bool number = code.size() == 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
                      std::isdigit(static_cast<unsigned char>(code[1])) &&
                      std::isdigit(static_cast<unsigned char>(code[2]));
  if (!number) return contains(text, code);
  // Goes on after a false match: in "file 403: 403 Forbidden" the hit at 5 follows "e " and fails,
  // the one at 10 follows ": " and counts.
  for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
    // The test for at least 2 keeps the unsigned subtraction from wrapping around.
    const bool starts = at == 0 || (at >= 2 && text.compare(at - 2, 2, ": ") == 0);
    const size_t end = at + code.size();
    const bool ends =
        end == text.size() || text[end] == ' ' || text[end] == '\n' || text[end] == '\r';
    if (starts && ends) return true;
  }
  return false;
}

// neon delivers the body in blocks, which are joined in the caller's string. A non-zero return
// aborts the response, so running out of memory ends the request instead of leaving a shortened
// text behind.
int PVWebdavClient::dirTreeResponseReader(void* userdata, const char* block, size_t length) {
  try {
    if (userdata && block) static_cast<std::string*>(userdata)->append(block, length);
  } catch (...) {
    return -1;
  }
  return 0;
}

int get_module_webdav_version() { return 0x10000; }
