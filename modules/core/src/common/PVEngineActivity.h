#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace pv {

// Counts what can give the engine's worker work while it rests: a change mark, a command
// that ended (done, failed or dropped). Each notice counts up and, while a waker is set,
// calls it, so the worker sleeps until one comes instead of looking by the clock.
// Thread-safe.
class PVEngineActivity {
 public:
  void notify() {
    _count.fetch_add(1);
    if (!_resting.load()) return;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_waker) _waker();
  }
  uint64_t count() const { return _count.load(); }

  // A command that found its target changed since the pass saw it, and did nothing,
  // hands the row (by stored path) back: the next pass decides on it again even when
  // the row itself did not change (a change of the file's attributes alone, which the
  // row does not hold). Counts as a notice.
  void handBack(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(_handedBackMutex);
      _handedBack.insert(path);
    }
    notify();
  }
  // The rows handed back since the last call.
  std::set<std::string> takeHandedBack() {
    std::lock_guard<std::mutex> lock(_handedBackMutex);
    std::set<std::string> taken;
    taken.swap(_handedBack);
    return taken;
  }

  using Clock = std::chrono::steady_clock;
  // The local module heard of a change on the disk (a file written, made, removed or
  // renamed in the sync folder). Counts as a notice only through the mark it makes.
  void noteDiskChange() { _lastDiskChange.store(Clock::now().time_since_epoch().count()); }
  // A change made outside the engine (on the disk, or on the server by a notice) was
  // marked: called once its mark is stored. Counted apart from the notices, so that the
  // worker can tell whether one came while a pass ran: that pass may have read the
  // marks before it came, and the next one is not to wait for the clock.
  void noteChangeHeard() { _heard.fetch_add(1); }
  uint64_t heard() const { return _heard.load(); }
  // When the last change on the disk was heard of; nothing before the first.
  std::optional<Clock::time_point> lastDiskChange() const {
    const Clock::rep at = _lastDiskChange.load();
    if (at == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }

  // The server's tree is to be compared whole again, from `due` on (at once unless
  // given): its change notices may have been missed (the notification channel was down,
  // or opened after a pass had begun). Counts as a notice. A request stands until a
  // full pass begins; of two that stand, the one due first is kept, and one pass
  // answers both.
  void requestServerPass(Clock::time_point due = Clock::time_point::min()) {
    {
      std::lock_guard<std::mutex> lock(_serverPassMutex);
      if (!_serverPassDue || due < *_serverPassDue) _serverPassDue = due;
    }
    notify();
  }
  // When the standing request is due; nothing when none stands.
  std::optional<Clock::time_point> serverPassDue() const {
    std::lock_guard<std::mutex> lock(_serverPassMutex);
    return _serverPassDue;
  }
  bool serverPassRequested() const { return serverPassDue().has_value(); }
  // Called as a full pass begins: the requests made before it are answered by it, due
  // or not.
  bool takeServerPassRequest() {
    std::lock_guard<std::mutex> lock(_serverPassMutex);
    const bool stood = _serverPassDue.has_value();
    _serverPassDue.reset();
    return stood;
  }

  // One waker at a time, its owner's; a later owner's replaces it.
  void setWaker(const void* owner, std::function<void()> waker) {
    std::lock_guard<std::mutex> lock(_mutex);
    _owner = owner;
    _waker = std::move(waker);
  }
  // Removes the owner's waker (not a later owner's); returns once no call of it runs.
  void clearWaker(const void* owner) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_owner != owner) return;
    _owner = nullptr;
    _waker = nullptr;
  }
  // Set by the worker around its rest: notices call the waker only then. Set before
  // the worker reads `count` for the last time, so that no notice falls between.
  void setResting(bool resting) { _resting.store(resting); }

 private:
  std::atomic<uint64_t> _count{0};
  std::atomic<uint64_t> _heard{0};
  std::atomic<Clock::rep> _lastDiskChange{0};
  std::atomic<bool> _resting{false};
  mutable std::mutex _serverPassMutex;
  std::optional<Clock::time_point> _serverPassDue;
  std::mutex _mutex;
  const void* _owner = nullptr;
  std::function<void()> _waker;
  std::mutex _handedBackMutex;
  std::set<std::string> _handedBack;
};

}  // namespace pv
