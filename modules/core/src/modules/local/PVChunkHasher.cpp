/*
 * Hands one chunk at a time from the calling thread to a hashing thread. A non-null _data means
 * the slot is taken, and both sides wait on the same condition variable for that to change.
 */
#include "modules/core/src/modules/local/PVChunkHasher.h"

namespace pv {

PVChunkHasher::PVChunkHasher() : _thread([this]() { run(); }) {}

PVChunkHasher::~PVChunkHasher() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
  }
  _changed.notify_all();
  _thread.join();
}

void PVChunkHasher::run() {
  std::unique_lock<std::mutex> lock(_mutex);
  for (;;) {
    _changed.wait(lock, [this]() { return _data != nullptr || _stopping; });
    // Leaves only with the slot empty, so a chunk given before the stop is still hashed.
    if (_data == nullptr) return;
    const unsigned char* data = _data;
    const uint64_t length = _length;
    lock.unlock();
    std::exception_ptr error;
    try {
      _hash.update(data, length);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // The first error is kept and never cleared, so each later wait throws it again.
    if (error && !_error) _error = error;
    _data = nullptr;
    _changed.notify_all();
  }
}

void PVChunkHasher::waitIdle(std::unique_lock<std::mutex>& lock) {
  _changed.wait(lock, [this]() { return _data == nullptr; });
  if (_error) std::rethrow_exception(_error);
}

void PVChunkHasher::add(const unsigned char* data, uint64_t length) {
  if (length == 0) return;
  std::unique_lock<std::mutex> lock(_mutex);
  waitIdle(lock);
  _data = data;
  _length = length;
  _changed.notify_all();
}

void PVChunkHasher::finish() {
  std::unique_lock<std::mutex> lock(_mutex);
  waitIdle(lock);
  _hash.finish();
}

}  // namespace pv
