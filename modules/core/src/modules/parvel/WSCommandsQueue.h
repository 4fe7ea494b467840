#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/threads/OVSThreadQueue.h"
#include "webdav/PVWebsocketClient.h"

namespace pv {

// A serial request queue over the websocket of older servers' account API: it signs
// the connection in (plain mechanism) and turns each request text into a future of
// its reply. Replies pair up with requests in the order the requests were written.
//
// start and stop are called by the owner; wsrequest, push, isRunning and
// isAuthenticated from any thread. The websocket's callbacks run on its service
// thread.
class OV_API WSCommandsQueue {
 public:
  // How long a request waits for an open socket.
  static constexpr std::chrono::seconds READY_WAIT{15};

  // Creates the websocket client (client name "WSCommandsQueue") and prepares its
  // connection, which asks the server's chat API for its version. Nothing is sent yet.
  // The password is kept in memory only. Throws PVException for a URL the websocket
  // cannot use.
  WSCommandsQueue(const std::string& url, const std::string& user, const std::string& password);
  WSCommandsQueue(const WSCommandsQueue&) = delete;
  WSCommandsQueue& operator=(const WSCommandsQueue&) = delete;
  // Stops the websocket (failing the replies still awaited) and the worker, waiting for
  // both.
  virtual ~WSCommandsQueue();

  // Starts the websocket's service thread and the worker and queues the sign-in.
  // Always true.
  bool start();
  // Marks the queue stopped (requests fail at once), forgets the sign-in and stops the
  // worker and the websocket; without `wait` the queued jobs are dropped at once.
  void stop(bool wait);
  // The worker and the websocket run and no stop came after the last start.
  bool isRunning() const;
  // The last sign-in on the current connection succeeded.
  bool isAuthenticated() const { return _authenticated; }

  // Waits up to READY_WAIT for an open socket, then queues `text`. The future gets the
  // reply; it is empty (not valid) when the queue is stopped, the socket did not open
  // in time or is not connected. A stop fails a pending future with
  // ov::OVOperationCanceledException, a lost connection with PVNetworkException.
  std::shared_future<std::string> wsrequest(const std::string& text);

  // Appends `job` to the worker's queue.
  template <class F>
  void push(F&& job) {
    _worker.push(std::forward<F>(job));
  }

  // The sign-in request for `user` and `password`: the plain mechanism with the
  // Base64 credential of user, one blank and password.
  static std::string authenticationRequest(const std::string& user, const std::string& password);

 private:
  void setReady(bool ready);
  // The connection was lost: its sign-in is gone with it.
  void connectionLost();
  // Inserts the sign-in job at the front of the worker's queue. A sign-in whose
  // connection is lost before the answer ends at once and leaves the next connection
  // to a sign-in of its own.
  void authenticate();
  // Signs in when the socket is open and not signed in, and the queue runs.
  void authenticateIfReady();
  std::shared_future<std::string> send(const std::string& text, bool carriesCredential);

  ov::threads::OVSThreadQueue _worker;
  PVWebsocketClient _websocket;
  std::atomic<bool> _stopped{false};
  std::mutex _readyMutex;
  std::condition_variable _readyCondition;
  bool _ready = false;
  std::string _user;
  std::string _password;
  std::atomic<bool> _authenticated{false};
  // A sign-in job is queued or running.
  std::atomic<bool> _signingIn{false};
};

}  // namespace pv
