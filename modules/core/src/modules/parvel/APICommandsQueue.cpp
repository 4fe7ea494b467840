#include "modules/core/src/modules/parvel/APICommandsQueue.h"

#include "webdav/PVRudidoVer.h"

namespace pv {

APICommandsQueue::APICommandsQueue(std::shared_ptr<PVRudidoVer> api) : _api(std::move(api)) {
  // A stopped queue keeps what is pushed until the first start, instead of that start
  // dropping it.
  _worker.stop(false);
}

APICommandsQueue::~APICommandsQueue() { _worker.stop(true); }

bool APICommandsQueue::start() {
  _worker.start();
  return true;
}

void APICommandsQueue::stop(bool wait) { _worker.stop(wait); }

bool APICommandsQueue::isRunning() const { return _worker.isRunning(); }

void APICommandsQueue::setReady(bool ready) {
  {
    std::lock_guard<std::mutex> lock(_readyMutex);
    _ready = ready;
  }
  if (!ready) _worker.stop(false);
  _readyCondition.notify_one();
}

}  // namespace pv
