#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "runtime/base/OVExport.h"
#include "runtime/threads/OVSThreadQueue.h"

class PVRudidoVer;

namespace pv {

// The serial worker of the HTTP account service: one thread running the service's
// jobs in order, each calling the chat-service client synchronously.
// start and stop are called by the owner; push and isRunning from any thread.
class OV_API APICommandsQueue {
 public:
  // Keeps `api` (shared with the notification client); the worker is stopped.
  explicit APICommandsQueue(std::shared_ptr<PVRudidoVer> api);
  APICommandsQueue(const APICommandsQueue&) = delete;
  APICommandsQueue& operator=(const APICommandsQueue&) = delete;
  // Stops the worker, waiting for the job in progress.
  virtual ~APICommandsQueue();

  // Starts the worker; jobs queued while it was stopped run now. Always true.
  bool start();
  // Stops the worker; without `wait` the queued jobs are dropped at once.
  void stop(bool wait);
  bool isRunning() const;
  // The chat-service client; may be null when the service was built without one.
  PVRudidoVer* getApi() const { return _api.get(); }

  // Appends `job`; it runs on the worker after the jobs queued before it.
  template <class F>
  void push(F&& job) {
    _worker.push(std::forward<F>(job));
  }

 private:
  void setReady(bool ready);

  std::mutex _readyMutex;
  std::condition_variable _readyCondition;
  ov::threads::OVSThreadQueue _worker;
  bool _ready = false;
  std::shared_ptr<PVRudidoVer> _api;
};

}  // namespace pv
