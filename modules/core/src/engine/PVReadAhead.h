#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Reads what a walk needs of its next folders ahead of it, on a thread of its own, so
// that the walk compares one folder while the next ones are being read. The walk names
// the folders in the order it will take them (request) and takes what was read of them
// in that same order (take); nothing is read that was not requested.
//
// What `read` gives must be the walk's to use at its own turn: either it cannot depend
// on what the walk changes meanwhile (PVListingReadAhead), or the taker checks that it
// still holds (PVStoredListingReadAhead).
//
// Threads: request and take are called by one thread (the walk's); `read` runs on the
// reading thread only, one folder at a time. The destructor stops the reading thread:
// a read in progress finishes, requested folders not read yet are dropped.
template <class Result>
class PVReadAhead {
 public:
  using Read = std::function<Result(const ov::fs::OVPath& folder)>;

  // Starts the reading thread. It holds at most `depth` (at least 1) results read and
  // not taken yet, so that a walk far behind does not keep the whole tree in memory.
  PVReadAhead(Read read, std::size_t depth)
      : _read(std::move(read)), _depth(depth < 1 ? 1 : depth) {
    _thread = std::thread([this] { run(); });
  }
  ~PVReadAhead() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
  }
  PVReadAhead(const PVReadAhead&) = delete;
  PVReadAhead& operator=(const PVReadAhead&) = delete;

  // Adds `folder` to the folders to read, after those requested before.
  void request(const ov::fs::OVPath& folder) {
    auto slot = std::make_shared<Slot>();
    slot->folder = folder;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _slots.push_back(std::move(slot));
    }
    _changed.notify_all();
  }

  // Whether take() would answer at once: the earliest requested folder not taken yet has
  // been read. False when nothing is requested.
  bool ready() {
    std::lock_guard<std::mutex> lock(_mutex);
    return !_slots.empty() && _slots.front()->done;
  }

  // What was read of the earliest requested folder not taken yet, waiting for its
  // read; what that read threw is thrown here instead. Throws ov::OVException when
  // every requested folder was taken already.
  Result take() {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      if (_slots.empty()) throw ov::OVException("No folder requested to take", 0);
      _changed.wait(lock, [this] { return _slots.front()->done; });
      slot = std::move(_slots.front());
      _slots.pop_front();
      --_readCount;
    }
    // The reading thread may go on with the next folder.
    _changed.notify_all();
    if (slot->failure) std::rethrow_exception(slot->failure);
    return std::move(slot->result);
  }

  // Hands what the walk is done with (a listing this object read, say) to the reading
  // thread, which lets it go between its reads: a large listing's many small blocks go
  // back on the thread that took them, and the walk goes on at once. `spent` must need
  // nothing of the walk's thread.
  template <class Spent>
  void letGo(Spent spent) {
    auto held = std::make_shared<Spent>(std::move(spent));
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _spent.push_back(std::move(held));
    }
    _changed.notify_all();
  }

 private:
  // One requested folder and, once read, its result or the read's failure.
  struct Slot {
    ov::fs::OVPath folder;
    bool done = false;
    Result result{};
    std::exception_ptr failure;
  };

  void run() {
    for (;;) {
      std::shared_ptr<Slot> slot;
      std::deque<std::shared_ptr<void>> spent;
      {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _stopping || !_spent.empty() || readWanted(); });
        if (_stopping) return;
        // A read the walk may be waiting for goes first; what was handed back is let go
        // while nothing is to be read, or once as much is held as may be read ahead.
        if (!readWanted() || _spent.size() >= _depth) {
          spent.swap(_spent);
          // Let go outside the lock, then look again.
          lock.unlock();
          spent.clear();
          continue;
        }
        slot = _slots[_readCount];
      }
      Result result{};
      std::exception_ptr failure;
      try {
        result = _read(slot->folder);
      } catch (...) {
        // Handed to the walk, which decides as it would for a read of its own.
        failure = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(_mutex);
        slot->result = std::move(result);
        slot->failure = failure;
        slot->done = true;
        ++_readCount;
      }
      _changed.notify_all();
    }
  }

  // Whether a requested folder waits to be read within the depth. Under `_mutex`.
  bool readWanted() const { return _readCount < _slots.size() && _readCount < _depth; }

  // Constant after construction.
  const Read _read;
  const std::size_t _depth;

  // Guarded by `_mutex`: the requested folders not taken yet, in request order (the
  // first `_readCount` of them read), and whether the reading thread is to end.
  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<std::shared_ptr<Slot>> _slots;
  std::size_t _readCount = 0;
  bool _stopping = false;
  // What the walk handed back to be let go on this thread (see letGo); what is left at
  // the end goes with the object.
  std::deque<std::shared_ptr<void>> _spent;

  std::thread _thread;
};

}  // namespace pv
