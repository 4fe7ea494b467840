#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <utility>

namespace ov {

// Carries failures out of a worker thread: the owner installs a handler, the worker
// calls forward() with what it caught. Owners chain them (a forwarder's handler calls
// the owner's own forward), so a failure travels up to whoever set the last handler.
//
// Thread-safe: the handler may be set or cleared while a worker forwards. forward()
// calls a copy of the handler taken under the lock, so a handler cleared meanwhile
// may still see one last call; owners clear it before they stop their workers.
class OVThreadException {
 public:
  using Handler = std::function<void(std::exception_ptr)>;

  OVThreadException() = default;
  OVThreadException(const OVThreadException&) = delete;
  OVThreadException& operator=(const OVThreadException&) = delete;

  // Replaces the handler; an empty function clears it.
  void setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _handler = std::move(handler);
  }
  void clear() { setHandler(Handler()); }
  bool hasHandler() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<bool>(_handler);
  }

  // Hands `error` to the handler on the calling thread; dropped when none is set.
  // Whatever the handler throws is swallowed: this is called at thread boundaries.
  void forward(std::exception_ptr error) const noexcept {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      handler = _handler;
    }
    if (!handler) return;
    try {
      handler(std::move(error));
    } catch (...) {
    }
  }

 private:
  mutable std::mutex _mutex;
  Handler _handler;
};

}  // namespace ov
