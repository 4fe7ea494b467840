#include "runtime/threads/OVSThreadQueue.h"

#include <system_error>

namespace ov {
namespace threads {

OVSThreadQueue::OVSThreadQueue() = default;

OVSThreadQueue::~OVSThreadQueue() {
  try {
    stop(true);
    if (_worker && _worker->joinable()) _worker->join();
  } catch (...) {
    // Destroyed from its own worker: the thread cannot be joined, let it go.
    if (_worker && _worker->joinable()) _worker->detach();
  }
  clear();
}

void OVSThreadQueue::start() { startProcessThread(); }

void OVSThreadQueue::startProcessThread() {
  stop(true);
  // A worker stopped without waiting may still be finishing its task. Join it
  // before the flags are reset, or it could miss the stop and never end.
  if (_worker && _worker->joinable()) _worker->join();
  _worker.reset();
  _stopping.exchange(false);
  _running.exchange(true);
  try {
    // The worker takes the mutex before its first task, so a task that reaches for
    // the thread object (stop from inside the queue) finds it assigned.
    std::lock_guard<std::mutex> lock(_mutex);
    _worker = std::make_unique<std::thread>(&OVSThreadQueue::processLoop, this);
  } catch (...) {
    // Leave the queue as after a stop: not running, queued tasks kept for the
    // next start.
    _worker.reset();
    _stopping.exchange(true);
    _running.exchange(false);
    throw;
  }
}

void OVSThreadQueue::stop(bool wait) {
  if (_stopping.exchange(true)) return;
  if (!wait) clear();
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _condition.notify_all();
  }
  if (wait && _worker && _worker->joinable()) {
    _worker->join();
    _worker.reset();
  }
  clear();
}

void OVSThreadQueue::clear() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    dropped.swap(_tasks);
  }
  // Destroyed outside the lock: a dropped task's captures may run arbitrary code.
}

bool OVSThreadQueue::isRunning() const { return _running.load(); }

void OVSThreadQueue::enqueue(std::function<void()> task, bool atFront) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (atFront) {
      _tasks.push_front(std::move(task));
    } else {
      _tasks.push_back(std::move(task));
    }
  }
  _condition.notify_one();
}

void OVSThreadQueue::processLoop() {
  std::function<void()> slot;
  for (;;) {
    if (slot) {
      try {
        slot();
      } catch (...) {
        // A task's failure is its own business; the queue goes on.
      }
      slot = nullptr;
      if (!_stopping.load()) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_tasks.empty()) {
          slot = std::move(_tasks.front());
          _tasks.pop_front();
          continue;
        }
      }
    }
    std::unique_lock<std::mutex> lock(_mutex);
    _condition.wait(lock, [this] { return !_tasks.empty() || _stopping.load(); });
    if (!_tasks.empty() && !_stopping.load()) {
      slot = std::move(_tasks.front());
      _tasks.pop_front();
      continue;
    }
    lock.unlock();
    break;
  }
  _running.exchange(false);
}

}  // namespace threads
}  // namespace ov
