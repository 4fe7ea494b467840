#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace pvtest {

// A condition threads can wait on with a deadline: workers call notify() after each
// change of the state a test is watching; the test waits for a predicate over it.
class Signal {
 public:
  void notify() {
    { std::lock_guard<std::mutex> lock(_mutex); }
    _condition.notify_all();
  }
  // True once `predicate` holds; false when `timeout` passed first. The predicate is
  // also re-checked every few milliseconds, for state that changes without a notify.
  bool waitFor(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(_mutex);
    while (!predicate()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      _condition.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _condition;
};

}  // namespace pvtest
