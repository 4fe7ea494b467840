#include "modules/core/src/modules/parvel/WSCommandsQueue.h"

#include "runtime/base/OVException.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVNamespaces.h"

namespace pv {

WSCommandsQueue::WSCommandsQueue(const std::string& url, const std::string& user,
                                 const std::string& password)
    : _websocket(url, user, password, "WSCommandsQueue"), _user(user), _password(password) {
  // A stopped queue keeps what is pushed until the first start, instead of that start
  // dropping it.
  _worker.stop(false);
  _websocket.onOpen = [this] { setReady(true); };
  _websocket.onClose = [this] { setReady(false); };
  _websocket.onError = [this] { connectionLost(); };
  _websocket.wsConnect();
}

WSCommandsQueue::~WSCommandsQueue() {
  _stopped = true;
  _authenticated = false;
  _websocket.stop(true);
  _worker.stop(true);
}

bool WSCommandsQueue::start() {
  _stopped = false;
  _websocket.startAsync();
  _worker.start();
  // A stop leaves the connection open; a restart goes on with it and no new open is
  // reported.
  if (_websocket.isConnected()) {
    std::lock_guard<std::mutex> lock(_readyMutex);
    _ready = true;
  }
  authenticate();
  return true;
}

void WSCommandsQueue::stop(bool wait) {
  _stopped = true;
  _authenticated = false;
  _signingIn = false;
  // The websocket first: it fails the replies a job may be waiting for without a time
  // limit (the sign-in), so the worker can end.
  _websocket.stop(wait);
  _worker.stop(wait);
  // Wake the requests that wait for the socket: they fail now.
  std::lock_guard<std::mutex> lock(_readyMutex);
  _readyCondition.notify_all();
}

bool WSCommandsQueue::isRunning() const {
  return _worker.isRunning() && _websocket.isRunning() && !_stopped;
}

std::shared_future<std::string> WSCommandsQueue::wsrequest(const std::string& text) {
  return send(text, false);
}

std::shared_future<std::string> WSCommandsQueue::send(const std::string& text,
                                                      bool carriesCredential) {
  std::unique_lock<std::mutex> lock(_readyMutex);
  const auto deadline = std::chrono::steady_clock::now() + READY_WAIT;
  const bool ready =
      _readyCondition.wait_until(lock, deadline, [this] { return _ready || _stopped.load(); });
  // After a restart on a connection that stayed open the socket is ready at once, but
  // the websocket takes requests only from its service thread's first pass on.
  while (ready && !_stopped && !_websocket.isRunning() &&
         std::chrono::steady_clock::now() < deadline) {
    _readyCondition.wait_for(lock, std::chrono::milliseconds(5));
  }
  if (!ready || _stopped) {
    lock.unlock();
    _readyCondition.notify_one();
    return std::shared_future<std::string>();
  }
  std::future<std::string> reply = _websocket.queueMessage(text, carriesCredential);
  lock.unlock();
  _readyCondition.notify_one();
  if (!reply.valid()) return std::shared_future<std::string>();
  return reply.share();
}

void WSCommandsQueue::setReady(bool ready) {
  {
    std::lock_guard<std::mutex> lock(_readyMutex);
    _ready = ready;
  }
  if (!ready) {
    _authenticated = false;
    _worker.stop(false);
    _signingIn = false;
  } else if (!_authenticated) {
    authenticate();
  }
  _readyCondition.notify_one();
}

void WSCommandsQueue::connectionLost() {
  std::lock_guard<std::mutex> lock(_readyMutex);
  _ready = false;
  _authenticated = false;
}

void WSCommandsQueue::authenticate() {
  // One sign-in at a time: the open of the socket asks again while the sign-in queued by
  // start still waits for it.
  if (_signingIn.exchange(true)) return;
  _worker.push_front(
      [](WSCommandsQueue* self) {
        bool connectionLost = false;
        {
          // Ends the sign-in however the job leaves.
          struct Done {
            WSCommandsQueue* queue;
            ~Done() { queue->_signingIn = false; }
          } done{self};
          std::shared_future<std::string> reply =
              self->send(authenticationRequest(self->_user, self->_password), true);
          try {
            const std::string text = reply.valid() ? reply.get() : std::string();
            self->_authenticated = text.find("<success") != std::string::npos;
          } catch (const ov::OVNetworkException&) {
            connectionLost = true;
          }
        }
        // The open of the next connection may have come while this sign-in still
        // waited, and was turned away as a second sign-in: sign that connection in now.
        if (connectionLost) self->authenticateIfReady();
      },
      this);
}

void WSCommandsQueue::authenticateIfReady() {
  bool ready = false;
  {
    std::lock_guard<std::mutex> lock(_readyMutex);
    ready = _ready;
  }
  if (ready && !_stopped && !_authenticated) authenticate();
}

std::string WSCommandsQueue::authenticationRequest(const std::string& user,
                                                   const std::string& password) {
  return std::string("<iq xmlns=\"") + PVVendorApiNamespace +
         "\"><auth><mechanism>plain</mechanism>" +
         ov::OVString::base64encode(user + " " + password) + "</auth></iq>";
}

}  // namespace pv
