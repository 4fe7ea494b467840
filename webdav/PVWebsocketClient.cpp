#include "webdav/PVWebsocketClient.h"

#include <libwebsockets.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <random>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVException.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/PVServerVersion.h"
#include "webdav/ssl/PVSSLCertificate.h"
#include "webdav/ssl/PVSSLCertificateStore.h"

namespace {

// How often the loop looks again while it has no library context (between connections).
constexpr std::chrono::milliseconds kTickInterval{100};
// The longest the service call sleeps when nothing is due. The loop works out its next
// deadline (a reconnect, a ping) on every pass, so this only bounds the damage of a
// deadline set outside the loop's knowledge.
constexpr std::chrono::milliseconds kLongestWait{5000};
const char* const kCannotFit = "Message cannot fit the buffer";

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const uint32_t kBackoffMs[] = {250, 500, 1000, 2000, 3000, 5000, 8000, 10000};

lws_retry_bo_t makeRetryPolicy() {
  lws_retry_bo_t policy{};
  policy.retry_ms_table = kBackoffMs;
  policy.retry_ms_table_count = 8;
  policy.conceal_count = 8;
  policy.secs_since_valid_ping = 0;
  policy.secs_since_valid_hangup = 0;
  policy.jitter_percent = 20;
  return policy;
}
const lws_retry_bo_t kRetryPolicy = makeRetryPolicy();

// libwebsockets writes its own log lines to stderr; only its errors are wanted, and
// they go to the program's log.
void logLibraryLine(int level, const char* line) {
  if (level & LLL_ERR) OV_LOG_ERROR_LINE("libwebsockets: {0}", std::string(line));
}

void quietLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { lws_set_log_level(LLL_ERR, logLibraryLine); });
}

std::string messageOf(const std::exception& error) {
  if (const auto* ovError = dynamic_cast<const ov::OVException*>(&error)) {
    return ovError->message();
  }
  return error.what();
}

}  // namespace

// The C entry points libwebsockets calls. Nothing is thrown back into the library.
struct PVWebsocketClientCallbacks {
  static int protocol(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    auto* client =
        context != nullptr ? static_cast<PVWebsocketClient*>(lws_context_user(context)) : nullptr;
    if (client == nullptr) return 0;
    try {
      return client->handleCallback(wsi, static_cast<int>(reason), user, in, length);
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("[{0}] websocket callback {1} failed: {2}\n", client->_clientName,
                        static_cast<int>(reason), messageOf(error));
    } catch (...) {
      OV_LOG_ERROR_LINE("[{0}] websocket callback {1} failed\n", client->_clientName,
                        static_cast<int>(reason));
    }
    // A failed certificate check rejects; a failed write closes the connection.
    if (reason == LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION) return 1;
    if (reason == LWS_CALLBACK_CLIENT_WRITEABLE) return -1;
    return 0;
  }
};

namespace {

// Makes the service call return when the loop's next deadline (a ping, a reconnect) is
// due, even when the connection is silent. The library's own timers and the sockets
// wake it otherwise; between them the thread sleeps.
struct TickTimer {
  lws_sorted_usec_list_t sul;
  lws_context* context;
};

void onTick(lws_sorted_usec_list_t*) {}

int protocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
  return PVWebsocketClientCallbacks::protocol(wsi, reason, user, in, length);
}

const lws_protocols kProtocols[] = {
    {"xmpp", protocolCallback, 0, PVWebsocketClient::kMaxMessageSize, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0}};

const lws_extension kExtensions[] = {
    {"permessage-deflate", lws_extension_callback_pm_deflate,
     "permessage-deflate; client_max_window_bits"},
    {"deflate-frame", lws_extension_callback_pm_deflate, "deflate_frame"},
    {nullptr, nullptr, nullptr}};

}  // namespace

PVWebsocketClient::PVWebsocketClient(const std::string& url, const std::string& user,
                                     const std::string& password, const std::string& clientName)
    : _clientName(clientName),
      _user(user),
      _password(password),
      _url(url),
      _cancelHttp(std::make_shared<std::atomic<bool>>(false)) {
  quietLibraryLog();
}

PVWebsocketClient::~PVWebsocketClient() {
  stop(true);
  {
    std::lock_guard<std::mutex> lock(_threadMutex);
    if (_thread && _thread->joinable()) {
      if (_thread->get_id() == std::this_thread::get_id()) {
        // Only reached when the owner deletes the client from one of its callbacks.
        OV_LOG_ERROR_LINE("[{0}] websocket client destroyed on its own service thread\n",
                          _clientName);
        _thread->detach();
      } else {
        _thread->join();
      }
    }
    _thread.reset();
  }
  releaseContext();
}

bool PVWebsocketClient::initRudidoVER() {
  auto chatClient =
      std::make_shared<PVRudidoVer>(_url + "/rudidover/", _user, _password, _clientName);
  // The step's own requests end at once when the client is stopped meanwhile.
  chatClient->setCancelFlag(_cancelHttp);
  const PVRudidoVer::VersionAnswer answer = chatClient->queryServerVersion();
  std::string deviceId;
  if (answer.answered && !PVIsVersionBefore(answer.version, PVJsonProtocolVersion)) {
    deviceId = chatClient->getWssPath();
  }
  chatClient->setCancelFlag(nullptr);
  // Answers cut short by stop say nothing about the server; keep the last ones.
  if (_cancelHttp->load()) return true;

  std::lock_guard<std::mutex> lock(_stateMutex);
  _chatClient = chatClient;
  // A chat service that could not be reached (refused TLS, no connection) tells
  // nothing of the server's generation: the older protocol is not guessed from it,
  // the step is tried again later.
  if (!answer.answered) return false;
  _serverVersion = answer.version;
  // The id goes into the request line of the handshake: escaped, so that whatever the
  // reply holds (blanks, line breaks, "/", "?") stays one path segment.
  if (!deviceId.empty()) _path = "/rtm/" + ov::OVString::urlencode(deviceId);
  return true;
}

void PVWebsocketClient::wsConnect() {
  if (!initRudidoVER()) {
    checkAddress(_url);
    // The service thread connects once the chat service answers.
    pushEvent(Event{EventKind::Error, {}, nullptr});
    scheduleReconnect();
    return;
  }
  connectionStep();
}

void PVWebsocketClient::TlsContextRelease::operator()(ssl_ctx_st* context) const {
  SSL_CTX_free(context);
}

std::unique_ptr<ssl_ctx_st, PVWebsocketClient::TlsContextRelease>
PVWebsocketClient::makeTlsContext() {
  std::unique_ptr<ssl_ctx_st, TlsContextRelease> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return context;
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // The roots every client of the program trusts (the system bundle the settings name);
  // each connection checks the host name and the user's accepted certificate itself.
  SSL_CTX_set_default_verify_paths(context.get());
  if (X509_STORE* store = SSL_CTX_get_cert_store(context.get())) {
    for (const PVSSLCertificate& certificate : PVSSLCertificateStore::getSystemCertificates()) {
      X509* x509 = PVSSLCertificate::base642X509(certificate.getBase64());
      if (x509 == nullptr) continue;
      X509_STORE_add_cert(store, x509);
      PVSSLCertificate::freeX509(x509);
    }
  }
  return context;
}

void PVWebsocketClient::releaseContext() {
  std::lock_guard<std::mutex> lock(_contextMutex);
  if (_context != nullptr) {
    // The last events of the old connection reach the callback while it is torn down;
    // they must neither be reported nor start another reconnect.
    _tearingDown = true;
    lws_context_destroy(_context);
    _tearingDown = false;
    _context = nullptr;
  }
  _tlsContext.reset();
  delete static_cast<TickTimer*>(_tick);
  _tick = nullptr;
  _connection = nullptr;
  _pendingConnection = nullptr;
  _attemptOpen = false;
  isConnected(false);
}

void PVWebsocketClient::checkAddress(const std::string& url) {
  std::vector<char> parsed(url.begin(), url.end());
  parsed.push_back('\0');
  const char* scheme = nullptr;
  const char* address = nullptr;
  const char* path = nullptr;
  int port = 80;
  if (lws_parse_uri(parsed.data(), &scheme, &address, &port, &path) != 0 || address == nullptr ||
      *address == '\0') {
    throw PVException("Cannot parse host URI", 0);
  }
}

void PVWebsocketClient::connectionStep() {
  std::vector<char> parsed(_url.begin(), _url.end());
  parsed.push_back('\0');
  const char* scheme = nullptr;
  const char* address = nullptr;
  const char* ignoredPath = nullptr;
  int port = 80;
  if (lws_parse_uri(parsed.data(), &scheme, &address, &port, &ignoredPath) != 0 ||
      address == nullptr || *address == '\0') {
    throw PVException("Cannot parse host URI", 0);
  }
  const std::string schemeText = scheme != nullptr ? scheme : "";
  const bool useTls = schemeText == "https" || schemeText == "wss";
  const std::string path = this->path();

  releaseContext();

  std::lock_guard<std::mutex> lock(_contextMutex);
  _host = address != nullptr ? address : "";
  _useTls = useTls;
  _port = port;
  // The older XML generation is served at the root with the "xmpp" sub-protocol.
  _requestPath = path.empty() ? "/" : path;

  lws_context_creation_info info;
  std::memset(&info, 0, sizeof(info));
  info.port = CONTEXT_PORT_NO_LISTEN;
  info.protocols = kProtocols;
  info.gid = static_cast<gid_t>(-1);
  info.uid = static_cast<uid_t>(-1);
  info.timeout_secs = 5;
  info.options = useTls ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0;
  info.user = this;
  info.extensions = kExtensions;
  if (useTls) {
    _tlsContext = makeTlsContext();
    if (!_tlsContext) throw PVException("Creating the TLS context failed\n", 0);
    info.provided_client_ssl_ctx = _tlsContext.get();
  }
  _context = lws_create_context(&info);
  if (_context == nullptr) throw PVException("Creating libwebsocket context failed\n", 0);

  auto* timer = new TickTimer{};
  timer->context = _context;
  _tick = timer;

  lws_client_connect_info connectInfo;
  std::memset(&connectInfo, 0, sizeof(connectInfo));
  connectInfo.context = _context;
  connectInfo.address = _host.c_str();
  connectInfo.port = port;
  connectInfo.ssl_connection = useTls ? LCCSCF_USE_SSL : 0;
  connectInfo.path = _requestPath.c_str();
  connectInfo.host = _host.c_str();
  connectInfo.origin = _host.c_str();
  connectInfo.protocol = _requestPath == "/" ? "xmpp" : nullptr;
  connectInfo.local_protocol_name = "xmpp";
  connectInfo.ietf_version_or_minus_one = -1;
  connectInfo.userdata = this;
  connectInfo.retry_and_idle_policy = &kRetryPolicy;

  _attemptOpen = true;
  _inConnect = true;
  lws* connection = lws_client_connect_via_info(&connectInfo);
  _inConnect = false;
  _pendingConnection = connection;
  if (connection == nullptr && _attemptOpen) {
    // Failed before the library reported anything: handle it as a lost connection.
    _attemptOpen = false;
    pushEvent(Event{EventKind::Error, {}, nullptr});
    scheduleReconnect();
  }
}

void PVWebsocketClient::scheduleReconnect() {
  if (_stopping || _reconnectPending) return;
  // The back-off table, its last entry repeated, plus up to 20 percent of jitter.
  const size_t index = std::min<size_t>(_retryCount, std::size(kBackoffMs) - 1);
  if (_retryCount < UINT16_MAX) ++_retryCount;
  static thread_local std::mt19937 random{std::random_device{}()};
  const uint32_t base = kBackoffMs[index];
  const uint32_t jitter =
      std::uniform_int_distribution<uint32_t>(0, base * kRetryPolicy.jitter_percent / 100)(random);
  const uint32_t delayMs = base + jitter;
  _reconnectPending = true;
  _reconnectAtNs = nowNs() + static_cast<int64_t>(delayMs) * 1000000;
  OV_LOG_INFO_LINE("[{0}] connecting again in {1} ms\n", _clientName, delayMs);
}

bool PVWebsocketClient::startAsync() {
  std::lock_guard<std::mutex> lock(_threadMutex);
  if (_thread) {
    if (!_stopping || _thread->get_id() == std::this_thread::get_id()) return false;
    // A thread left by stop(false) ends after its current pass.
    _thread->join();
    _thread.reset();
  }
  _stopping = false;
  _cancelHttp->store(false);
  _thread = std::make_unique<std::thread>(&PVWebsocketClient::loop, this);
  return true;
}

void PVWebsocketClient::wake() {
  std::lock_guard<std::mutex> lock(_contextMutex);
  if (_context != nullptr) lws_cancel_service(_context);
}

std::deque<PVWebsocketClient::QueuedMessage> PVWebsocketClient::takeWaiting(bool connectionGoesOn) {
  std::deque<QueuedMessage> taken;
  {
    std::lock_guard<std::mutex> lock(_awaitingMutex);
    // On a connection that goes on, the replies of the written requests can still come,
    // ahead of those of later requests: they are let pass without settling any.
    _orphanReplies = connectionGoesOn ? _orphanReplies + _awaitingReply.size() : 0;
    taken.swap(_awaitingReply);
  }
  {
    std::lock_guard<std::mutex> lock(_sendQueueMutex);
    for (QueuedMessage& message : _sendQueue) taken.push_back(std::move(message));
    _sendQueue.clear();
  }
  return taken;
}

void PVWebsocketClient::failWaiting() {
  std::deque<QueuedMessage> failed = takeWaiting(true);
  for (QueuedMessage& message : failed) {
    message.reply.set_exception(std::make_exception_ptr(ov::OVOperationCanceledException(0)));
  }
}

void PVWebsocketClient::stop(bool force) {
  if (_stopping.exchange(true)) return;
  _cancelHttp->store(true);
  wake();
  failWaiting();
  {
    std::lock_guard<std::mutex> lock(_threadMutex);
    if (force && _thread && _thread->get_id() != std::this_thread::get_id()) {
      _thread->join();
      _thread.reset();
    }
  }
  _running = false;
}

bool PVWebsocketClient::send(const std::string& text, bool carriesCredential) {
  const std::string message(text.c_str());
  if (message.size() > kMaxMessageSize) {
    OV_LOG_ERROR_LINE("[{0}] {1}: {2} bytes\n", _clientName, kCannotFit, message.size());
    return false;
  }
  if (!_running || _connection == nullptr) return false;
  if (!setMessageToSend(message, carriesCredential)) return false;
  wake();
  return true;
}

std::future<std::string> PVWebsocketClient::queueMessage(const std::string& text,
                                                         bool carriesCredential) {
  QueuedMessage message;
  message.text = text;
  message.carriesCredential = carriesCredential;
  std::future<std::string> reply = message.reply.get_future();
  if (text.size() > kMaxMessageSize) {
    message.reply.set_exception(std::make_exception_ptr(PVException(kCannotFit, 0)));
    return reply;
  }
  if (!_running || _connection == nullptr) return {};
  {
    std::lock_guard<std::mutex> lock(_sendQueueMutex);
    // Checked under the queue's mutex: stop and a lost connection empty the queue under
    // it after setting the flag or clearing the connection, so no request is left
    // behind unanswered or goes out on the next connection.
    if (_stopping || _connection == nullptr) return {};
    _sendQueue.push_back(std::move(message));
  }
  wake();
  return reply;
}

void PVWebsocketClient::flush() {
  if (_running && _connection != nullptr) wake();
}

bool PVWebsocketClient::isRunning() const { return _running; }

bool PVWebsocketClient::isConnected() const { return _connected; }

void PVWebsocketClient::isConnected(bool connected) { _connected = connected; }

std::shared_ptr<PVRudidoVer> PVWebsocketClient::chatClient() const {
  std::lock_guard<std::mutex> lock(_stateMutex);
  return _chatClient;
}

std::string PVWebsocketClient::serverVersion() const {
  std::lock_guard<std::mutex> lock(_stateMutex);
  return _serverVersion;
}

std::string PVWebsocketClient::path() const {
  std::lock_guard<std::mutex> lock(_stateMutex);
  return _path;
}

void PVWebsocketClient::setPingInterval(std::chrono::milliseconds interval) {
  _pingIntervalMs = interval.count();
}

void PVWebsocketClient::setSettledAfter(std::chrono::milliseconds duration) {
  _settledAfterMs = duration.count();
}

bool PVWebsocketClient::setMessageToSend(const std::string& text, bool carriesCredential) {
  std::lock_guard<std::mutex> lock(_messageMutex);
  if (_hasMessageToSend) return false;
  _messageToSend = text;
  _messageCarriesCredential = carriesCredential;
  _hasMessageToSend = true;
  return true;
}

bool PVWebsocketClient::getMessageToSend(std::string& text, bool& carriesCredential) {
  std::lock_guard<std::mutex> lock(_messageMutex);
  if (!_hasMessageToSend) return false;
  text = _messageToSend;
  carriesCredential = _messageCarriesCredential;
  return true;
}

void PVWebsocketClient::clearMessageToSend() {
  std::lock_guard<std::mutex> lock(_messageMutex);
  _messageToSend.clear();
  _messageCarriesCredential = false;
  _hasMessageToSend = false;
}

void PVWebsocketClient::pushEvent(Event event) {
  std::lock_guard<std::mutex> lock(_eventsMutex);
  _events.push_back(std::move(event));
}

void PVWebsocketClient::dispatchEvents() {
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(_eventsMutex);
    events.swap(_events);
  }
  for (Event& event : events) {
    try {
      switch (event.kind) {
        case EventKind::Open:
          if (onOpen) onOpen();
          break;
        case EventKind::Error:
          if (onError) onError();
          break;
        case EventKind::Message:
          if (event.reply) event.reply->set_value(event.text);
          if (onMessage) onMessage(std::string(event.text.c_str()));
          break;
        case EventKind::Oversize:
          if (event.reply) {
            event.reply->set_exception(std::make_exception_ptr(PVException(kCannotFit, 0)));
          }
          break;
        case EventKind::Lost:
          if (event.reply) {
            event.reply->set_exception(
                std::make_exception_ptr(PVNetworkException("Connection lost", 0)));
          }
          break;
      }
    } catch (const std::exception& error) {
      OV_LOG_ERROR_LINE("[{0}] handling a websocket event failed: {1}\n", _clientName,
                        messageOf(error));
    } catch (...) {
      OV_LOG_ERROR_LINE("[{0}] handling a websocket event failed\n", _clientName);
    }
  }
}

int64_t PVWebsocketClient::microsecondsToNextDue(int64_t now) const {
  int64_t due = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestWait).count();
  if (_reconnectPending) due = std::min(due, _reconnectAtNs);
  if (_connection != nullptr && _connected && _established) {
    due = std::min(due, _lastActivity + _pingIntervalMs * 1000000);
  }
  // The library's poll counts whole milliseconds: a shorter wait would spin until due.
  return std::max<int64_t>((due - now) / 1000, 1000);
}

void PVWebsocketClient::loop() {
  // A connection lost while the client was stopped, or never started, is connected
  // (again) from here.
  if (!_attemptOpen && _connection == nullptr && !_reconnectPending) {
    _reconnectPending = true;
    _reconnectAtNs = nowNs();
  }
  while (!_stopping) {
    const int64_t now = nowNs();
    if (_reconnectPending && now >= _reconnectAtNs) {
      _reconnectPending = false;
      try {
        const bool answered = initRudidoVER();
        if (_stopping) break;
        if (!answered) {
          pushEvent(Event{EventKind::Error, {}, nullptr});
          scheduleReconnect();
          continue;
        }
        connectionStep();
      } catch (const std::exception& error) {
        OV_LOG_ERROR_LINE("[{0}] connecting failed: {1}\n", _clientName, messageOf(error));
        pushEvent(Event{EventKind::Error, {}, nullptr});
        scheduleReconnect();
      }
    }

    lws* connection = _connection;
    if (connection != nullptr && _connected && _established &&
        now - _lastActivity >= _pingIntervalMs * 1000000) {
      const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
      setMessageToSend("{\"type\":\"ping\",\"id\":\"" + std::to_string(seconds) + "\"}", false);
      _lastActivity = now;
    }

    if (_context != nullptr) {
      auto* timer = static_cast<TickTimer*>(_tick);
      lws_sul_schedule(_context, 0, &timer->sul, onTick, microsecondsToNextDue(nowNs()));
      lws_service(_context, 0);
    } else {
      std::this_thread::sleep_for(kTickInterval);
    }
    dispatchEvents();

    connection = _connection;
    if (connection != nullptr && !_stopping) {
      bool wantsWrite = false;
      {
        std::lock_guard<std::mutex> lock(_sendQueueMutex);
        wantsWrite = !_sendQueue.empty();
      }
      {
        std::lock_guard<std::mutex> lock(_messageMutex);
        wantsWrite = wantsWrite || _hasMessageToSend;
      }
      if (wantsWrite) lws_callback_on_writable(connection);
    }
    _running = true;
  }
  _running = false;
  dispatchEvents();
  try {
    if (onClose) onClose();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("[{0}] close handler failed: {1}\n", _clientName, messageOf(error));
  } catch (...) {
    OV_LOG_ERROR_LINE("[{0}] close handler failed\n", _clientName);
  }
}

int PVWebsocketClient::handleCallback(lws* wsi, int reason, void* user, void* in, size_t length) {
  switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED: {
      if (_tearingDown) return 0;
      logConnected();
      isConnected(true);
      _lastActivity = nowNs();
      _connection = wsi;
      _established = true;
      // The back-off starts again only once this connection has lasted (see
      // handleConnectionEnd): a server that hangs up at once is not asked again and
      // again at the shortest delay.
      _openedAtNs = nowNs();
      {
        std::lock_guard<std::mutex> lock(_awaitingMutex);
        _orphanReplies = 0;
      }
      _received.clear();
      _receivedOversize = false;
      pushEvent(Event{EventKind::Open, {}, nullptr});
      lws_callback_on_writable(wsi);
      return 0;
    }
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_CLOSED:
    case LWS_CALLBACK_CLIENT_CLOSED:
    case LWS_CALLBACK_WSI_DESTROY:
      handleConnectionEnd(wsi, reason,
                          reason == LWS_CALLBACK_CLIENT_CONNECTION_ERROR && in
                              ? static_cast<const char*>(in)
                              : nullptr);
      return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE:
      if (_tearingDown || wsi != _connection) return 0;
      handleReceive(wsi, static_cast<const char*>(in), length);
      return 0;
    case LWS_CALLBACK_CLIENT_WRITEABLE:
      if (_tearingDown || wsi != _connection) return 0;
      return handleWritable(wsi);
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION: {
      if (length != 0) return 0;  // OpenSSL accepted the certificate.
      auto* storeContext = static_cast<X509_STORE_CTX*>(user);
      // The user trusts the server's own certificate, as the WebDAV client asks about
      // it, whichever link of the chain failed: the current one may be an issuer.
      X509* x509 = X509_STORE_CTX_get0_cert(storeContext);
      PVSSLCertificate certificate;
      if (x509 == nullptr || !PVSSLCertificate::fromX509(x509, &certificate)) return 1;
      // The user trusted this certificate for one host only: the one connected to.
      if (PVSSLCertificateStore::isUserCertificateTrusted(_host, certificate)) {
        X509_STORE_CTX_set_error(storeContext, X509_V_OK);
        return 0;
      }
      OV_LOG_ERROR_LINE("[{0}] server certificate of {1} refused\n", _clientName, _host);
      return 1;
    }
    case LWS_CALLBACK_CLIENT_HTTP_REDIRECT:
      // The connection later carries the login: it stays with the server it was opened to.
      if (in != nullptr && redirectStaysOnServer(static_cast<const char*>(in))) return 0;
      OV_LOG_ERROR_LINE("[{0}] handshake redirect away from {1} refused\n", _clientName, _host);
      return 1;
    case LWS_CALLBACK_CLIENT_CONFIRM_EXTENSION_SUPPORTED: {
      const std::string name = in != nullptr ? static_cast<const char*>(in) : "";
      if (name == "deflate-stream") {
        lwsl_notice("denied deflate-stream extension\n");
        return 1;
      }
      if (name == "deflate-frame" || name == "x-webkit-deflate-frame") return 1;
      return 0;
    }
    default:
      return 0;
  }
}

bool PVWebsocketClient::redirectStaysOnServer(const std::string& location) const {
  // libwebsockets itself takes a location without a scheme as a path on this server.
  if (location.empty() || location[0] == '/') return true;
  std::vector<char> parsed(location.begin(), location.end());
  parsed.push_back('\0');
  const char* scheme = nullptr;
  const char* address = nullptr;
  const char* ignoredPath = nullptr;
  int port = 0;
  if (lws_parse_uri(parsed.data(), &scheme, &address, &port, &ignoredPath) != 0 ||
      address == nullptr || scheme == nullptr) {
    return false;
  }
  std::string host = address, own = _host, protocol = scheme;
  ov::OVString::toLowerAsciiInPlace(host);
  ov::OVString::toLowerAsciiInPlace(own);
  ov::OVString::toLowerAsciiInPlace(protocol);
  const bool tls = protocol == "https" || protocol == "wss";
  if (host != own || (_useTls && !tls)) return false;
  return tls != _useTls || port == _port;  // an upgrade to TLS may change the port
}

void PVWebsocketClient::logConnected() const {
  // Once per connection; its end is told by handleConnectionEnd, and messages are not.
  OV_LOG_INFO_LINE("[{0}] connected to {1}:{2}{3}\n", _clientName, _host, _port,
                   _useTls ? " over TLS" : "");
}

void PVWebsocketClient::handleConnectionEnd(lws* wsi, int reason, const char* detail) {
  if (_tearingDown || !_attemptOpen) return;
  const bool ours = _inConnect || wsi == _pendingConnection || wsi == _connection.load();
  if (!ours) return;
  _attemptOpen = false;
  OV_LOG_INFO_LINE("[{0}] connection ended ({1}{2}{3})\n", _clientName, reason,
                   detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
  if (_openedAtNs != 0 && nowNs() - _openedAtNs >= _settledAfterMs * 1000000) _retryCount = 0;
  _openedAtNs = 0;
  isConnected(false);
  _connection = nullptr;
  _received.clear();
  _receivedOversize = false;
  // The slot's message (a ping, an answer to this session's digest) belongs to this
  // connection: it must not open the next one.
  clearMessageToSend();
  // A reply can only come on the connection its request went out on: the requests
  // written on this one fail. So do those not written yet: they were queued for this
  // connection's session (the next one starts without its sign-in), and their callers
  // would otherwise wait through the back-off for a connection that may never come.
  // They are failed from the service loop, after this callback, like every reply.
  for (QueuedMessage& message : takeWaiting(false)) {
    pushEvent(Event{EventKind::Lost,
                    {},
                    std::make_unique<std::promise<std::string>>(std::move(message.reply))});
  }
  pushEvent(Event{EventKind::Error, {}, nullptr});
  scheduleReconnect();
}

void PVWebsocketClient::handleReceive(lws* wsi, const char* data, size_t length) {
  if (!_receivedOversize) {
    if (_received.size() + length > kMaxMessageSize) {
      _receivedOversize = true;
      _received.clear();
      _received.shrink_to_fit();
    } else if (data != nullptr) {
      _received.append(data, length);
    }
  }
  if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0) return;

  _lastActivity = nowNs();
  Event event{_receivedOversize ? EventKind::Oversize : EventKind::Message, {}, nullptr};
  if (_receivedOversize) {
    OV_LOG_ERROR_LINE("[{0}] received message longer than {1} bytes dropped\n", _clientName,
                      kMaxMessageSize);
  } else {
    event.text.swap(_received);
  }
  _received.clear();
  _receivedOversize = false;
  {
    std::lock_guard<std::mutex> lock(_awaitingMutex);
    if (_orphanReplies > 0) {
      --_orphanReplies;  // the reply of a request stop cancelled
    } else if (!_awaitingReply.empty()) {
      event.reply =
          std::make_unique<std::promise<std::string>>(std::move(_awaitingReply.front().reply));
      _awaitingReply.pop_front();
    }
  }
  pushEvent(std::move(event));
}

bool PVWebsocketClient::writeText(lws* wsi, const std::string& text, bool carriesCredential) {
  std::vector<unsigned char> buffer(LWS_PRE + text.size());
  std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
  const int written = lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT);
  if (written < 0) return false;
  if (carriesCredential) {
    OV_LOG_INFO_LINE("[{0}] Sending Message: (credentials withheld, {1} bytes)\n", _clientName,
                     text.size());
  } else {
    OV_LOG_INFO_LINE("[{0}] Sending Message: {1}\n", _clientName, text);
  }
  return true;
}

int PVWebsocketClient::handleWritable(lws* wsi) {
  std::unique_lock<std::mutex> queueLock(_sendQueueMutex);
  if (!_sendQueue.empty()) {
    if (_stopping) return -1;
    QueuedMessage message = std::move(_sendQueue.front());
    _sendQueue.pop_front();
    queueLock.unlock();
    const std::string text = message.text;
    const bool carriesCredential = message.carriesCredential;
    {
      std::lock_guard<std::mutex> lock(_awaitingMutex);
      _awaitingReply.push_back(std::move(message));
    }
    if (!writeText(wsi, text, carriesCredential)) return -1;
    // One frame per writable event; the next queued request or the slot follows.
    lws_callback_on_writable(wsi);
    return 0;
  }
  queueLock.unlock();
  if (_stopping) return -1;
  std::string text;
  bool carriesCredential = false;
  if (getMessageToSend(text, carriesCredential)) {
    clearMessageToSend();
    if (!writeText(wsi, text, carriesCredential)) return -1;
  }
  return 0;
}
