#include "runtime/threads/OVBackgroundTaskManager.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"

namespace ov {
namespace threads {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A task due this far ahead or later is never picked.
constexpr std::chrono::hours kHorizon{24 * 365};
// A task that threw is tried again after this delay.
constexpr std::chrono::milliseconds kRetryAfterFailure{1000};

OVSystemTime systemNow() {
  return std::chrono::time_point_cast<OVTicks>(std::chrono::system_clock::now());
}

}  // namespace

OVBackgroundTaskManager::OVBackgroundTaskManager() = default;

OVBackgroundTaskManager::~OVBackgroundTaskManager() {
  if (_thread && _thread->joinable()) {
    _stopRequested.exchange(true);
    wake();
    if (_thread->get_id() == std::this_thread::get_id()) {
      _thread->detach();
    } else {
      _thread->join();
    }
  }
  std::lock_guard<std::mutex> lock(_mutex);
  _tasks.clear();
}

void OVBackgroundTaskManager::wake() {
  // `_mutex` is never held while a task runs, so a stop does not wait for one; the
  // flag keeps a wake-up that comes before the scheduler waits.
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _woken = true;
  }
  _wake.notify_all();
}

void OVBackgroundTaskManager::addTask(const std::string& name, const Task& task, int32_t delayMs) {
  std::lock_guard<std::mutex> running(_runMutex);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _tasks.push_back(
        Entry{name, task, SteadyClock::now() + std::chrono::milliseconds(delayMs), false});
    _woken = true;
  }
  _wake.notify_all();
}

void OVBackgroundTaskManager::removeTask(const std::string& name) {
  std::lock_guard<std::mutex> running(_runMutex);
  std::lock_guard<std::mutex> lock(_mutex);
  _tasks.erase(std::remove_if(_tasks.begin(), _tasks.end(),
                              [&name](const Entry& entry) { return entry.name == name; }),
               _tasks.end());
}

void OVBackgroundTaskManager::runNow(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    const SteadyClock::time_point now = SteadyClock::now();
    for (Entry& entry : _tasks) {
      if (entry.name != name) continue;
      entry.next = std::min(entry.next, now);
      entry.again = true;
    }
    _woken = true;
  }
  _wake.notify_all();
}

size_t OVBackgroundTaskManager::size() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _tasks.size();
}

void OVBackgroundTaskManager::start() {
  // A scheduler with a stop request it has not seen yet is still running but about
  // to end: this start waits for it and starts a new one, instead of being lost. The
  // request is read before the running flag, which the scheduler clears first.
  const bool stopPending = _stopRequested.load();
  if (_running.load() && !stopPending) return;
  // A scheduler that has seen its stop request may still be on its way out.
  join();
  _stopRequested.exchange(false);
  _running.exchange(true);
  try {
    // The scheduler takes the mutex before its first task, so a task that reaches
    // for the thread object finds it assigned.
    std::lock_guard<std::mutex> lock(_mutex);
    _thread = std::make_unique<std::thread>(&OVBackgroundTaskManager::run, this);
  } catch (...) {
    _thread.reset();
    _running.exchange(false);
    throw;
  }
}

void OVBackgroundTaskManager::stop(bool wait) {
  if (!_running.load()) return;
  _stopRequested.exchange(true);
  wake();
  if (wait) join();
}

void OVBackgroundTaskManager::join() {
  if (_thread && _thread->joinable()) {
    _thread->join();
    _thread.reset();
  }
}

bool OVBackgroundTaskManager::joinable() const { return _thread && _thread->joinable(); }

bool OVBackgroundTaskManager::isRunning() const { return _running.load(); }

void OVBackgroundTaskManager::run() {
  for (;;) {
    std::unique_lock<std::mutex> running(_runMutex);
    std::unique_lock<std::mutex> lock(_mutex);
    if (_stopRequested.load()) {
      _running.exchange(false);
      _stopRequested.exchange(false);
      return;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::time_point earliest = now + kHorizon;
    auto chosen = _tasks.end();
    for (auto it = _tasks.begin(); it != _tasks.end(); ++it) {
      // An entry without a callable is never run and must not keep the loop busy.
      if (it->task && it->next < earliest) {
        earliest = it->next;
        chosen = it;
      }
    }

    if (chosen != _tasks.end() && earliest <= now) {
      chosen->again = false;
      // The task runs without `_mutex`; `_runMutex` keeps the list as it is meanwhile
      // (runNow only marks entries), so `chosen` still points at its entry after it.
      lock.unlock();
      int32_t delayMs = 0;
      bool failed = false;
      try {
        delayMs = chosen->task(systemNow());
      } catch (const OVException& e) {
        failed = true;
        OV_LOG(OV_LOG_ERROR, "Background task {0} failed: {1}\n", chosen->name, e.message());
      } catch (const std::exception& e) {
        failed = true;
        OV_LOG(OV_LOG_ERROR, "Background task {0} failed: {1}\n", chosen->name, e.what());
      } catch (...) {
        failed = true;
        OV_LOG(OV_LOG_ERROR, "Background task {0} failed: unknown exception\n", chosen->name);
      }
      lock.lock();
      if (failed) {
        chosen->next = now + kRetryAfterFailure;
      } else if (delayMs < 0) {
        _tasks.erase(chosen);
      } else if (chosen->again) {
        chosen->next = SteadyClock::now();
      } else {
        chosen->next = now + std::chrono::milliseconds(delayMs);
      }
      continue;
    }

    // Asleep until the next task is due or a wake-up comes; nothing else wakes it.
    running.unlock();
    _wake.wait_until(lock, earliest, [this] { return _woken || _stopRequested.load(); });
    _woken = false;
  }
}

}  // namespace threads
}  // namespace ov
