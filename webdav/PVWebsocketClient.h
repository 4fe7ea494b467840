#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/OVExport.h"

struct lws;
struct lws_context;
struct ssl_ctx_st;
class PVRudidoVer;

// One websocket connection to the server (libwebsockets), run on a service thread of
// its own. Text messages only, at most kMaxMessageSize bytes each way.
//
// Outgoing text takes one of two roads: a single slot for fire-and-forget messages
// (`send`) and a FIFO of requests whose replies come back through futures
// (`queueMessage`): the n-th message received after a request was written settles
// it, whatever it says. Received text goes to `onMessage`. After `pingInterval`
// without traffic the client sends a JSON ping; a lost connection is connected again
// from the service loop after the back-off delay, which grows with each attempt that
// fails and with each connection lost before it lasted `settledAfter`, and starts
// again from its shortest step after a connection that lasted. Requests never outlive their
// connection: when it is lost, every request not yet answered fails, so no reply of a
// later connection can settle a request of an earlier one. Before every connection attempt a
// fresh chat API client is asked for the server version and, for servers that speak
// JSON notifications, the websocket path ("/rtm/<deviceid>").
//
// Every callback (`onOpen`, `onError`, `onMessage`, `onClose`) runs on the service
// thread, never inside a libwebsockets callback; what they throw is logged and
// dropped. The callbacks are assigned once, before `startAsync`. `send`,
// `queueMessage`, `flush`, `stop`, `isRunning` and `isConnected` may be called from
// any thread.
class OV_API PVWebsocketClient {
 public:
  // Largest message sent or received; equals the protocol's receive buffer.
  static constexpr size_t kMaxMessageSize = 10000;

  // `url` is the server address ("https://host[:port]"; "http", "ws" and "wss" work
  // too). Nothing connects yet.
  PVWebsocketClient(const std::string& url, const std::string& user, const std::string& password,
                    const std::string& clientName);
  // Stops the service thread (waiting for it), then closes the connection.
  virtual ~PVWebsocketClient();
  PVWebsocketClient(const PVWebsocketClient&) = delete;
  PVWebsocketClient& operator=(const PVWebsocketClient&) = delete;

  std::function<void()> onOpen;
  // A connection attempt failed or an open connection was lost; a reconnect follows.
  std::function<void()> onError;
  // The service thread ended after `stop`.
  std::function<void()> onClose;
  std::function<void(const std::string&)> onMessage;

  // The connection step: asks a fresh chat API client for the version and path, then
  // creates the library context and starts connecting. The owner calls it once, on its
  // own thread, before `startAsync`; later steps are the service loop's. Throws
  // PVException "Cannot parse host URI" or "Creating libwebsocket context failed\n".
  void wsConnect();
  // Starts the service thread. False when one is already running.
  bool startAsync();
  // Stops the service thread and fails every request still waiting (queued or
  // written) with ov::OVOperationCanceledException(0). With `force` it waits for the
  // thread (at most one service pass; a connection step in progress abandons its HTTP
  // requests); without it, or on the service thread itself, it returns at once and the
  // next `startAsync` or the destructor waits. A second call does nothing. The
  // connection is left open, so `startAsync` can go on with it; the replies the server
  // still sends to the written requests it cancelled settle no later request.
  void stop(bool force);
  // Puts `text` into the single outgoing slot. False (and the text dropped) when not
  // running, without a connection, when the slot is taken or when the text is longer
  // than kMaxMessageSize. A text that `carriesCredential` is logged masked.
  bool send(const std::string& text, bool carriesCredential = false);
  // Queues a request. Its future gets the next message received after it was written,
  // ov::OVOperationCanceledException when `stop` comes first, or PVNetworkException
  // "Connection lost" when the connection ends first (written or not: a request is
  // never carried over to the next connection). A text longer than
  // kMaxMessageSize gives a future failed with PVException "Message cannot fit the
  // buffer"; when not running or without a connection the future is invalid.
  std::future<std::string> queueMessage(const std::string& text, bool carriesCredential = false);
  // Wakes the service thread.
  void flush();
  bool isRunning() const;
  bool isConnected() const;

  // The chat API client of the last connection step (null before the first).
  std::shared_ptr<PVRudidoVer> chatClient() const;
  // The server version the chat API reported at the last connection step; empty before.
  std::string serverVersion() const;
  // The request path of the connection ("/rtm/<deviceid>" for newer servers).
  std::string path() const;
  // Idle time after which a ping is sent; 20 s unless a test shortens it.
  void setPingInterval(std::chrono::milliseconds interval);
  // How long a connection must have lasted for its loss to start the back-off again
  // from its shortest step; a minute unless a test shortens it.
  void setSettledAfter(std::chrono::milliseconds duration);

 private:
  struct QueuedMessage {
    std::string text;
    bool carriesCredential = false;
    std::promise<std::string> reply;
  };
  enum class EventKind { Open, Error, Message, Oversize, Lost };
  struct Event {
    EventKind kind;
    std::string text;
    std::unique_ptr<std::promise<std::string>> reply;
  };

  friend struct PVWebsocketClientCallbacks;

  // Asks the chat service for the server's generation and the websocket path; false
  // when the service could not be reached (nothing learnt, the step waits).
  bool initRudidoVER();
  // Throws PVException "Cannot parse host URI" for an address that names no host.
  static void checkAddress(const std::string& url);
  void connectionStep();
  void releaseContext();
  struct TlsContextRelease {
    void operator()(ssl_ctx_st* context) const;
  };
  // A client TLS context with the system's roots; null when OpenSSL cannot make one.
  static std::unique_ptr<ssl_ctx_st, TlsContextRelease> makeTlsContext();
  void loop();
  // How long the service call may sleep before the loop has something due.
  int64_t microsecondsToNextDue(int64_t now) const;
  void wake();
  void scheduleReconnect();
  void dispatchEvents();
  void pushEvent(Event event);
  // Empties both request queues, the written requests first, oldest first. With
  // `connectionGoesOn` (stop) the replies still due to the written requests are counted
  // in `_orphanReplies`; without (a lost connection) none are due any more.
  std::deque<QueuedMessage> takeWaiting(bool connectionGoesOn);
  void failWaiting();
  int handleCallback(lws* wsi, int reason, void* user, void* in, size_t length);
  int handleWritable(lws* wsi);
  void handleReceive(lws* wsi, const char* data, size_t length);
  void handleConnectionEnd(lws* wsi, int reason, const char* detail);
  void logConnected() const;
  // Whether a handshake redirect to `location` keeps to the host and port connected
  // to; an upgrade to TLS may change the port, TLS is never given up.
  bool redirectStaysOnServer(const std::string& location) const;
  bool writeText(lws* wsi, const std::string& text, bool carriesCredential);

  bool setMessageToSend(const std::string& text, bool carriesCredential);
  bool getMessageToSend(std::string& text, bool& carriesCredential);
  void clearMessageToSend();
  void isConnected(bool connected);

  std::shared_ptr<PVRudidoVer> _chatClient;
  std::string _serverVersion;
  std::string _path;
  mutable std::mutex _stateMutex;

  std::string _messageToSend;
  bool _hasMessageToSend = false;
  bool _messageCarriesCredential = false;
  std::mutex _messageMutex;

  std::string _clientName;
  std::string _user;
  std::string _password;
  std::string _url;

  std::deque<QueuedMessage> _sendQueue;
  std::mutex _sendQueueMutex;
  std::deque<QueuedMessage> _awaitingReply;
  // Replies still due on this connection to requests that stop cancelled after they were
  // written; the next ones received settle no request. Guarded by `_awaitingMutex`.
  size_t _orphanReplies = 0;
  std::mutex _awaitingMutex;

  // The library objects of the current connection step. Created and destroyed on the
  // owner's thread before the service thread starts, afterwards only on the service
  // thread; `_contextMutex` guards them against `wake` from other threads.
  std::atomic<lws*> _connection{nullptr};
  lws* _pendingConnection = nullptr;
  lws_context* _context = nullptr;
  // The TLS context the connections of `_context` use, made and freed with the
  // connection step. The library's own client context stays allocated after a
  // connection whose certificate was refused, so it is never asked to make one.
  std::unique_ptr<ssl_ctx_st, TlsContextRelease> _tlsContext;
  void* _tick = nullptr;
  std::string _host;
  std::string _requestPath;
  bool _useTls = false;
  int _port = 0;
  std::mutex _contextMutex;
  bool _tearingDown = false;
  bool _inConnect = false;
  bool _attemptOpen = false;

  // Reconnection, service thread only.
  bool _reconnectPending = false;
  int64_t _reconnectAtNs = 0;
  uint16_t _retryCount = 0;
  // When the current connection opened (0 while none is open).
  int64_t _openedAtNs = 0;

  // Received text of the message being assembled, service thread only.
  std::string _received;
  bool _receivedOversize = false;

  std::vector<Event> _events;
  std::mutex _eventsMutex;

  std::unique_ptr<std::thread> _thread;
  std::mutex _threadMutex;
  std::atomic<bool> _running{false};
  std::atomic<bool> _stopping{false};
  std::shared_ptr<std::atomic<bool>> _cancelHttp;
  std::atomic<int64_t> _lastActivity{0};
  std::atomic<int64_t> _pingIntervalMs{20000};
  std::atomic<int64_t> _settledAfterMs{60000};
  std::atomic<bool> _connected{false};
  std::atomic<bool> _established{false};
};
