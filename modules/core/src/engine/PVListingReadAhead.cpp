/*
 * Reads folder listings on a second thread while the caller still works on earlier ones. A request
 * appends a slot, run fills the slots from the front in request order, and take waits for the
 * front slot, removes it and either returns its listing or rethrows what the read threw. One mutex
 * guards the slots, the count of filled ones and the stop flag.
 */
#include "modules/core/src/engine/PVListingReadAhead.h"

#include <utility>

#include "runtime/base/OVException.h"

namespace pv {

PVListingReadAhead::PVListingReadAhead(Read read, std::size_t depth)
    : _read(std::move(read)), _depth(depth < 1 ? 1 : depth) {
  // Started in the body, once every member that run uses has been constructed.
  _thread = std::thread([this] { run(); });
}

PVListingReadAhead::~PVListingReadAhead() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
  }
  _changed.notify_all();
  _thread.join();
}

void PVListingReadAhead::request(const ov::fs::OVPath& folder) {
  auto slot = std::make_shared<Slot>();
  slot->folder = folder;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _slots.push_back(std::move(slot));
  }
  _changed.notify_all();
}

ov::OVAutoPtr<PVIDirectoryList> PVListingReadAhead::take() {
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
  return std::move(slot->listing);
}

void PVListingReadAhead::run() {
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _changed.wait(lock, [this] {
        // The first _readCount slots are filled, so that count is also the index of the next one
        // to read. With depth 2 and five requests, two are read, then the thread sleeps until a
        // take lowers the count to 1.
        return _stopping || (_readCount < _slots.size() && _readCount < _depth);
      });
      if (_stopping) return;
      slot = _slots[_readCount];
    }
    ov::OVAutoPtr<PVIDirectoryList> listing;
    std::exception_ptr failure;
    try {
      listing = _read(slot->folder);
    } catch (...) {
      // Handed to the walk, which decides as it would for a read of its own.
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(_mutex);
      slot->listing = std::move(listing);
      slot->failure = failure;
      slot->done = true;
      ++_readCount;
    }
    _changed.notify_all();
  }
}

}  // namespace pv
