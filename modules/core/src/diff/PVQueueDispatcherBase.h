#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/diff/PVQueueDispatcherStateListener.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVThreadException.h"
#include "runtime/base/PVTimedLog.h"
#include "runtime/threads/OVCancellationToken.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"

namespace pv {

namespace internal {

// The server's refusal for lack of access rights.
inline bool isAccessRefusal(const ov::OVException& error) {
  return dynamic_cast<const PVACLException*>(&error) != nullptr;
}

// The stored paths a command acts on (lanePaths()), none for a command type without
// them: such a command never runs beside another.
template <class C, class = void>
struct HasLanePaths : std::false_type {};
template <class C>
struct HasLanePaths<C, std::void_t<decltype(std::declval<const C&>().lanePaths())>>
    : std::true_type {};

template <class CommandPtr>
std::vector<std::string> lanePathsOf(const CommandPtr& command) {
  using Command = std::remove_cv_t<std::remove_reference_t<decltype(*command)>>;
  if constexpr (HasLanePaths<Command>::value) {
    return command->lanePaths();
  } else {
    return {};
  }
}

// Whether the visitor type takes batches (beginBatch, endBatch, batches()).
template <class V, class = void>
struct HasBatches : std::false_type {};
template <class V>
struct HasBatches<V, std::void_t<decltype(std::declval<V&>().batches()),
                                 decltype(std::declval<V&>().beginBatch()),
                                 decltype(std::declval<V&>().endBatch())>> : std::true_type {};

// Whether two stored paths are the same item or one lies inside the other.
inline bool pathsOverlap(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  if (longer.size() == shorter.size()) return true;
  if (!shorter.empty() && (shorter.back() == '/' || shorter.back() == '\\')) return true;
  const char next = longer[shorter.size()];
  return next == '/' || next == '\\';
}

}  // namespace internal

// A command queue served by one worker thread that executes one command at a time,
// by handing it with a cancellation token to the visitor registered under the empty
// key. Two instances exist: the output queue (server commands) and the input queue
// (local commands). `CommandPtrT` is the counted command pointer; a command offers
// getType, getSize, setSlotProgress and accept(Visitor*, token).
//
// Beside the worker runs a second lane for long transfers: a content transfer
// ("ud") of at least sideLaneBytes() reaching the front of what the worker may run is
// handed to it while the side lane is free, and the worker goes on with the commands
// behind it. A command that acts on the same item as the side lane's, or on a folder
// holding it or an item inside it, waits until the side lane is done with it, and so do
// the commands behind that one: the order of commands on one item never changes. A
// command stays queued (counted by size) until it is reported done on either lane.
// The side lane ends with the worker.
//
// A transfer is long by the time it takes too: once the worker's content transfer has
// run for asideAfter() (5 s), it no longer holds the queue. It counts as the side lane's
// (waiting() and holdsPath(), with what its open batch has run, which a download stored
// before its content came), and the free side lane runs the commands behind it, one at a
// time and in order, unless they act on its item: a slow body holds back nothing else.
//
// A visitor that takes batches (see PVILocalCommandVisitor) has the worker run the
// commands it finds ready one after the other in one batch, up to kBatchCommands of
// them or for kBatchTime: the visitor's endBatch stores what they wrote in one commit,
// and only then are they reported done and leave the queue. Until then they stay
// queued, counted by size() and waiting(), and are not handed out again. The batch
// ends whenever no command is ready at once, before a failure is handled and before
// the worker ends; the side lane never batches.
//
// Failures of a command never end the worker: a cancellation leaves the command at
// the head (it runs again), an access-rights refusal moves it to the rejected list,
// any other failure drops it (logged and reported failed; a lack of local space is such
// a failure too). Only an authentication failure, which stops the queue, is handed to
// `exceptionForwarder`:
// that handler may pause or stop the engine from the worker thread, which the stop
// operations allow once the queue is stopping. Nothing escapes the worker.
//
// Thread safety: push is called by one producer thread; size, clear, pause, resume,
// takeRejected, run, stop and forceStop may be called from any thread, also at the
// same time, except that stop and forceStop throw std::system_error (resource
// deadlock would occur) on the worker itself unless they have nothing left to do.
// Starting, joining and replacing the worker are serialised. `stateListener` is set
// before run(). The owner stops the dispatcher before releasing it.
template <class CommandPtrT, class VisitorT>
class PVQueueDispatcherBase : public ov::OVRef {
 public:
  using CommandPtr = CommandPtrT;
  using Visitor = VisitorT;
  using StateListener = PVQueueDispatcherStateListener<CommandPtr>;
  using Rejected = std::list<std::pair<CommandPtr, std::exception_ptr>>;

  PVQueueDispatcherBase() = default;
  PVQueueDispatcherBase(const PVQueueDispatcherBase&) = delete;
  PVQueueDispatcherBase& operator=(const PVQueueDispatcherBase&) = delete;

  // Ends a worker that is still there as a forced stop would (without canceling the
  // executing command), joins it, then drops what is queued. Released on the worker
  // itself, the worker is detached instead of joined.
  ~PVQueueDispatcherBase() override {
    _forced = true;
    wakeAll();
    {
      std::lock_guard<std::mutex> lifecycle(_lifecycleMutex);
      if (isWorkerThread()) {
        _worker.detach();
      } else {
        joinWorker();
      }
    }
    _cleared = false;
    clear();
  }

  // Receives the failures of commands (see the class comment) on the worker thread.
  ov::OVThreadException exceptionForwarder;
  // Told of every command's life; may stay empty.
  ov::OVAutoPtr<StateListener> stateListener;
  // Called on the worker after each command ended (done, failed, dropped or fatal). Set
  // before the workers start.
  std::function<void()> settled;

  // Registers the executor of this queue's commands under `key` (a module's local
  // mount point; the worker uses the empty key). A key already present keeps its
  // visitor; returns whether `visitor` was taken.
  bool addVisitor(const std::string& key, std::shared_ptr<Visitor> visitor) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _visitors.emplace(key, std::move(visitor)).second;
  }
  // Removes the entry under `key` when it holds `visitor` (any visitor when null);
  // returns whether one was removed. The entry's reference goes with it.
  bool removeVisitor(const std::string& key, const Visitor* visitor = nullptr) {
    std::shared_ptr<Visitor> removed;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      auto it = _visitors.find(key);
      if (it == _visitors.end() || (visitor && it->second.get() != visitor)) return false;
      removed = std::move(it->second);
      _visitors.erase(it);
    }
    return true;
  }
  // A visitor that is an ov::OVRef, shared by holding one reference to it.
  static std::shared_ptr<Visitor> shareCounted(Visitor* visitor) {
    auto* counted = dynamic_cast<ov::OVRef*>(visitor);
    if (!counted) throw ov::OVInvalidArgumentException("Visitor is not counted", 0);
    counted->retain();
    return std::shared_ptr<Visitor>(visitor, [counted](Visitor*) { counted->release(); });
  }

  // Queues `command` (never null). Dropped silently while a gentle stop is under way
  // or the queue is closed; otherwise the state listener hears of it first.
  void push(const CommandPtr& command) {
    if (_stopping) return;
    if (stateListener) stateListener->commandQueued(command);
    Entry entry{0, command, internal::lanePathsOf(command), false, false};
    entry.long_ = !entry.paths.empty() && command->getType() == "ud" &&
                  static_cast<uint64_t>(command->getSize()) >= _sideLaneBytes.load();
    bool refused = false;
    bool sideMayTake = false;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      refused = _closed;
      if (!refused) {
        entry.id = ++_lastEntryId;
        _queue.push_back(std::move(entry));
        // Behind a transfer on the worker the side lane may take this one.
        sideMayTake = _mainTransfer;
      }
    }
    if (refused) {
      if (stateListener) stateListener->commandDropped(command);
      return;
    }
    _condition.notify_all();
    if (sideMayTake) _sideCondition.notify_all();
  }

  // Commands ever queued (refused ones left out): a change tells that work was queued
  // between two looks, even when it is done by the second.
  uint64_t pushedSoFar() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastEntryId;
  }

  // Commands queued, the executing ones included.
  uint64_t size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
  }

  // For a producer that must not run far ahead of the worker: waits at most `timeout`
  // until fewer than `count` commands are queued. True when fewer are, and at once when
  // nothing drains the queue (no worker, paused, stopping): a wait on a queue that does
  // not move would never end. False when the time ran out first.
  bool waitUntilFewer(uint64_t count, std::chrono::milliseconds timeout) {
    const auto mayGoOn = [this, count] {
      return _queue.size() < count || !_running || _paused || _stopping || _forced;
    };
    std::unique_lock<std::mutex> lock(_mutex);
    ++_roomWaiters;
    _roomWanted = std::max(_roomWanted, count);
    const bool fewer = _roomCondition.wait_for(lock, timeout, mayGoOn);
    if (--_roomWaiters == 0) _roomWanted = 0;
    return fewer;
  }

  // Commands queued less the one the side lane holds: 0 when only a long transfer is
  // left to run. The commands of an open batch count until it is stored.
  uint64_t waiting() const {
    std::lock_guard<std::mutex> lock(_mutex);
    uint64_t aside = _sideHeld ? 1 : 0;
    if (_mainAside) {
      for (const Entry& entry : _queue) {
        if (!entry.side && (entry.id == _mainEntry || entry.settling)) ++aside;
      }
    }
    return _queue.size() - aside;
  }

  // Whether the side lane holds a command on `path` itself (a stored path). Asked once
  // for every command a pass makes: it looks at the side lane's entry alone, never
  // through the queue.
  bool holdsPath(const std::string& path) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_mainAside) {
      for (const std::string& held : _mainPaths) {
        if (held == path) return true;
      }
    }
    if (!_sideHeld) return false;
    for (const std::string& held : _sidePaths) {
      if (held == path) return true;
    }
    return false;
  }

  // How often the side lane woke from waiting so far (for tests: a lane at rest does
  // not wake).
  uint64_t sideLaneWakeups() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sideWakeups;
  }

  // Content transfers of at least this many bytes go to the side lane (default 4 MiB).
  void setSideLaneBytes(uint64_t bytes) { _sideLaneBytes = bytes; }
  uint64_t sideLaneBytes() const { return _sideLaneBytes; }
  // How long the worker's content transfer runs before it stops holding the queue.
  void setAsideAfter(std::chrono::milliseconds after) { _asideAfter = after.count(); }

  // Drops every command queued at this moment (the executing one included), once per
  // run; the state listener hears of each one through commandDropped.
  void clear() {
    if (_cleared.exchange(true)) return;
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      dropped.swap(_queue);
      _sideHeld = false;
    }
    notifyEveryone();
    if (stateListener) {
      for (const Entry& entry : dropped) stateListener->commandDropped(entry.command);
    }
  }

  // Starts the worker with a fresh cancellation source and all flags cleared. Does
  // nothing while a worker is running or being started by another call; a worker that
  // is ending (stopped, or after a fatal failure) is waited for and replaced, so a
  // start never leaves the queue without one. Commands queued while the dispatcher was
  // stopped run now. Throws std::system_error when the thread cannot be created.
  void run() {
    std::lock_guard<std::mutex> lifecycle(_lifecycleMutex);
    if (_running && ((!_stopping && !_forced) || isWorkerThread())) return;
    joinWorker();
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _cancellation = ov::OVCancellationTokenSource();
    }
    _closed = false;
    _cleared = false;
    _paused = false;
    _stopping = false;
    _forced = false;
    // Counted after the flags are cleared: a stop that set its flag before they were
    // (and took the generation before that) then finds a new one and leaves this worker
    // alone. Counted first, such a stop would have joined a worker that never learns of
    // it, and waited for it for good.
    ++_generation;
    _running = true;
    try {
      _worker = std::thread([this] { workerMain(); });
    } catch (...) {
      _running = false;
      throw;
    }
  }

  // Gentle stop: refuses new commands, lets the worker run what is queued (a paused
  // worker ends without it), joins it, then drops what is left. Acts once per run.
  void stop() {
    // Already under way (also after a fatal failure, from the worker's own handler).
    if (_stopping) return;
    refuseWorkerThread();
    const uint64_t generation = _generation;
    if (_stopping.exchange(true)) return;
    closeQueue();
    std::lock_guard<std::mutex> lifecycle(_lifecycleMutex);
    // A run since then has already waited for the worker this stop ended; the new one
    // is not this stop's to end.
    if (_generation != generation) return;
    joinWorker();
    _forced = true;
    clear();
  }

  // Forced stop: cancels the executing command's token, drops what is queued and
  // joins the worker, which ends when the current command returns. Commands pushed
  // afterwards wait for the next run(). Acts once per run.
  void forceStop() {
    if (_forced) return;
    refuseWorkerThread();
    const uint64_t generation = _generation;
    if (_forced.exchange(true)) return;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_cancellation.canBeCanceled()) _cancellation.cancel();
    }
    clear();
    notifyEveryone();
    // Waits for a stop or run on another thread to finish with the worker first; the
    // cancellation above already reached the executing command. A worker started by a
    // run since then is not this stop's to end.
    std::lock_guard<std::mutex> lifecycle(_lifecycleMutex);
    if (_generation != generation) return;
    joinWorker();
  }

  // While paused the worker is handed no command (the executing one goes on).
  void pause() {
    _paused = true;
    wakeAll();
  }
  void resume() {
    _paused = false;
    wakeAll();
  }

  // The commands refused for access rights, each with its exception, in the order of
  // refusal; the list is left empty.
  // Takes the commands that failed for any other reason than access rights (dropped
  // from the queue), each with its exception, oldest first; at most the last 10,000.
  Rejected takeFailed() {
    std::lock_guard<std::mutex> lock(_mutex);
    Rejected taken;
    taken.swap(_failed);
    return taken;
  }
  Rejected takeRejected() {
    std::lock_guard<std::mutex> lock(_mutex);
    Rejected taken;
    taken.swap(_rejected);
    return taken;
  }

  bool isRunning() const { return _running; }
  bool isStopping() const { return _stopping; }
  bool isForced() const { return _forced; }
  bool isPaused() const { return _paused; }
  bool isStopped() const { return !_running; }
  bool canBeCanceled() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _cancellation.canBeCanceled();
  }

 private:
  // One queued command; `id` tells apart two entries of the same command. `paths` are
  // the items it acts on; `long_` marks a transfer for the side lane, `side` one the
  // side lane holds.
  struct Entry {
    uint64_t id;
    CommandPtr command;
    std::vector<std::string> paths;
    bool long_;
    bool side;
    // Run in the open batch, waiting for its commit.
    bool settling = false;
  };
  // A command of the open batch that has run.
  struct Settling {
    uint64_t id;
    CommandPtr command;
  };
  static constexpr std::size_t kBatchCommands = 256;
  static constexpr std::chrono::milliseconds kBatchTime{50};

  // Every waiter looks again: the worker, the side lane and producers waiting for room.
  // The commands' own comings and goings wake only those they may let go on.
  void notifyEveryone() {
    _condition.notify_all();
    _sideCondition.notify_all();
    _roomCondition.notify_all();
  }

  void wakeAll() {
    { std::lock_guard<std::mutex> lock(_mutex); }
    notifyEveryone();
  }

  void closeQueue() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _closed = true;
    }
    notifyEveryone();
  }

  // A stop from the worker itself could never join it; refused before any flag changes,
  // so a later stop from another thread still does its whole work.
  void refuseWorkerThread() const {
    if (isWorkerThread())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  // The worker records its own id first thing, so this holds even before run() has
  // finished storing the thread object.
  bool isWorkerThread() const {
    const std::thread::id self = std::this_thread::get_id();
    return _workerId.load() == self || _sideId.load() == self;
  }

  // Under _lifecycleMutex.
  void joinWorker() {
    if (!_worker.joinable()) return;
    refuseWorkerThread();
    _worker.join();
    _worker = std::thread();
  }

  // Removes the entry `id` when it is still queued: a clear may have dropped it
  // meanwhile, and then the commands pushed since stay.
  void pop(uint64_t id) {
    CommandPtr head;
    bool room = false;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        if (it->id != id) continue;
        if (it->side) _sideHeld = false;
        head = std::move(it->command);
        _queue.erase(it);
        break;
      }
      room = _roomWaiters > 0 && _queue.size() < _roomWanted;
    }
    _condition.notify_all();
    if (room) _roomCondition.notify_all();
  }

  // Whether `entry` acts on an item the side lane is busy with. Under _mutex.
  bool blockedBySide(const Entry& entry) const {
    if (_sideEntry == 0) return false;
    for (const std::string& mine : entry.paths) {
      for (const std::string& theirs : _sidePaths) {
        if (internal::pathsOverlap(mine, theirs)) return true;
      }
    }
    return false;
  }

  // Hands out the head (it stays queued) once the queue has one and no pause holds
  // it back. False when the worker should give up waiting: a forced stop, or a stop
  // with nothing it may run (queue empty or paused). A clear alone does not end the
  // wait, so a worker never spins on an emptied queue.
  //
  // On the way, a long transfer at the front is handed to a free side lane; the first
  // command blocked by the side lane's item holds back itself and all behind it.
  //
  // Without `wait`, returns false at once when no command may run now.
  bool waitAndPeek(CommandPtr& out, uint64_t& id, bool wait = true) {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
      if (_forced) return false;
      if (!_paused) {
        for (Entry& entry : _queue) {
          if (entry.side || entry.settling) continue;
          if (blockedBySide(entry)) break;
          if (entry.long_ && _sideLane && _sideEntry == 0) {
            entry.side = true;
            _sideHeld = true;
            _sideEntry = entry.id;
            _sidePaths = entry.paths;
            _sideCommand = entry.command;
            notifyEveryone();
            continue;
          }
          out = entry.command;
          id = entry.id;
          return true;
        }
      }
      if (!wait) return false;
      if ((_stopping || _closed) && (_queue.empty() || _paused)) return false;
      _condition.wait(lock);
    }
  }

  // The side lane: runs each long transfer the worker hands it, until the worker ends.
  // Command references are let go outside the mutex: a command's end may close files
  // and join its stream's thread.
  void sideMain() {
    _sideId = std::this_thread::get_id();
    for (;;) {
      CommandPtr command;
      CommandPtr released;
      uint64_t id = 0;
      {
        std::unique_lock<std::mutex> lock(_mutex);
        // While free, the lane waits for a command handed to it; while the worker runs a
        // content transfer that is not aside yet, only until the moment it will be, to
        // take the commands behind it then. With no transfer on the worker nothing is
        // timed: a lane at rest sleeps until a command comes.
        const auto ready = [this] {
          return _sideEnd || (_sideEntry != 0 && !_sideStarted) || takeBehindLocked();
        };
        while (!ready()) {
          if (_mainEntry != 0 && _mainTransfer && !_mainAside && !_paused && !_forced) {
            _sideUntimed = false;
            _sideCondition.wait_until(lock,
                                      _mainSince + std::chrono::milliseconds(_asideAfter.load()));
          } else {
            _sideUntimed = true;
            _sideCondition.wait(lock);
            _sideUntimed = false;
          }
          ++_sideWakeups;
        }
        if (_sideEnd || _forced) {
          // Handed but not begun: it stays queued, for the next run.
          released = releaseSideLocked();
          if (_sideEnd) break;
          continue;
        }
        bool queued = false;
        for (const Entry& entry : _queue) queued = queued || entry.id == _sideEntry;
        if (!queued) {  // cleared meanwhile
          released = releaseSideLocked();
          continue;
        }
        _sideStarted = true;
        command = _sideCommand;
        id = _sideEntry;
      }
      try {
        execute(command, id, false);
      } catch (...) {
        // what execute lets through (a listener's or the counter's own failure) ends
        // this lane's command as it ends the worker's, never the process
        exceptionForwarder.forward(std::current_exception());
      }
      std::lock_guard<std::mutex> lock(_mutex);
      released = releaseSideLocked();
    }
    _sideId = std::thread::id();
  }

  // Once the worker's content transfer has run asideAfter(), marks it aside and hands
  // the free side lane the first command behind it that may run now: none past the first
  // one that acts on the transfer's item (or one the side lane holds), so that the
  // order of commands on one item never changes. True when it handed one. Under _mutex.
  bool takeBehindLocked() {
    if (_mainEntry == 0 || _sideEntry != 0 || _sideEnd || _paused || _forced) return false;
    if (!_mainAside) {
      if (!_mainTransfer || std::chrono::steady_clock::now() - _mainSince <
                                std::chrono::milliseconds(_asideAfter.load())) {
        return false;
      }
      _mainAside = true;
      OV_LOG(ov::OV_LOG_INFO, "A transfer has run {0} ms on the main lane: it goes on aside\n",
             _asideAfter.load());
    }
    for (Entry& entry : _queue) {
      if (entry.id == _mainEntry || entry.settling) continue;
      if (entry.side) return false;
      for (const std::string& mine : entry.paths) {
        for (const std::string& theirs : _mainPaths) {
          if (internal::pathsOverlap(mine, theirs)) return false;
        }
      }
      // A command with no item could touch any: it waits for the worker.
      if (entry.paths.empty()) return false;
      entry.side = true;
      _sideHeld = true;
      _sideEntry = entry.id;
      _sidePaths = entry.paths;
      _sideCommand = entry.command;
      return true;
    }
    return false;
  }

  // Frees the side lane and hands back its command reference; the command, when still
  // queued (canceled), runs again on whichever lane takes it. Under _mutex.
  CommandPtr releaseSideLocked() {
    for (Entry& entry : _queue) {
      if (entry.id == _sideEntry) entry.side = false;
    }
    _sideHeld = false;
    _sideEntry = 0;
    _sideStarted = false;
    _sidePaths.clear();
    CommandPtr released = std::move(_sideCommand);
    _sideCommand = CommandPtr();
    notifyEveryone();
    return released;
  }

  // Starts the side lane for this worker; without one the worker runs every command.
  std::thread startSideLane() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _sideEnd = false;
      _sideLane = false;
    }
    std::thread side;
    try {
      side = std::thread([this] { sideMain(); });
    } catch (const std::system_error&) {
      OV_LOG(ov::OV_LOG_ERROR, "No side lane: {0}\n", "thread not created");
      return side;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _sideLane = true;
    return side;
  }

  // Ends the side lane after its current command and waits for it.
  void endSideLane(std::thread& side) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _sideEnd = true;
      _sideLane = false;
    }
    notifyEveryone();
    if (side.joinable()) side.join();
  }

  void stopOnFatal() {
    _forced = true;
    _stopping = true;
    closeQueue();
    clear();
  }

  void workerMain() {
    _workerId = std::this_thread::get_id();
    std::thread side = startSideLane();
    try {
      workerLoop();
    } catch (...) {
      exceptionForwarder.forward(std::current_exception());
    }
    try {
      settleBatch();
    } catch (...) {
      exceptionForwarder.forward(std::current_exception());
    }
    endSideLane(side);
    _workerId = std::thread::id();
    _running = false;
    wakeAll();
  }

  void workerLoop() {
    const auto threadStart = std::chrono::steady_clock::now();
    internal::logBlockLine('/', "{0}\n", "ProcessThread");
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      CommandPtr command;
      uint64_t id = 0;
      internal::logBlockLine('/', "{0}\n", "ProcessCommand");
      // The open batch goes on with a command that is ready now, while it has room;
      // otherwise it is stored and its commands reported before anything waits.
      bool ready = false;
      if (_batchVisitor) {
        if (_batch.size() < kBatchCommands &&
            std::chrono::steady_clock::now() - _batchStart < kBatchTime) {
          ready = waitAndPeek(command, id, false);
        }
        if (!ready) settleBatch();
      }
      if (!ready && _stopping && size() == 0) {
        internal::logBlockLine('\\', "{0}: Process total {1}s\n", "ProcessCommand",
                               internal::secondsSince(start));
        internal::logBlockLine('\\', "{0}: Process thread total {1}s -> gentle\n", "ProcessThread",
                               internal::secondsSince(threadStart));
        return;
      }
      if (ready || waitAndPeek(command, id)) {
        internal::logBlockLine('|', "{0}: Start after {1}s\n", "ProcessCommand",
                               internal::secondsSince(start));
        execute(command, id, true);
      }
      internal::logBlockLine('\\', "{0}: Process total {1}s\n", "ProcessCommand",
                             internal::secondsSince(start));
      if (_stopping && _paused) settleBatch();
      if (_stopping && (size() == 0 || _paused)) {
        internal::logBlockLine('\\', "{0}: Process thread total {1}s -> gentle\n", "ProcessThread",
                               internal::secondsSince(threadStart));
        return;
      }
      if (_forced) {
        settleBatch();
        internal::logBlockLine('\\', "{0}: Process thread total {1}s -> force\n", "ProcessThread",
                               internal::secondsSince(threadStart));
        return;
      }
    }
  }

  std::shared_ptr<Visitor> visitor() const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _visitors.find("");
    if (it == _visitors.end()) throw std::out_of_range("invalid map<K, T> key");
    return it->second;
  }

  // Whether `executor` takes batches.
  static bool batchesOf(Visitor& executor) {
    if constexpr (internal::HasBatches<Visitor>::value) {
      return executor.batches();
    } else {
      return false;
    }
  }

  // Stores the open batch (the visitor's endBatch) and reports its commands done, in
  // their order; when the store fails they are reported failed instead, and their rows
  // are left to the next pass. Worker thread only.
  void settleBatch() {
    if (std::this_thread::get_id() != _workerId.load() || !_batchVisitor) return;
    std::shared_ptr<Visitor> executor = std::move(_batchVisitor);
    _batchVisitor = nullptr;
    std::vector<Settling> done;
    done.swap(_batch);
    try {
      if constexpr (internal::HasBatches<Visitor>::value) executor->endBatch();
    } catch (const std::exception& error) {
      for (const Settling& entry : done)
        failed(entry.command, entry.id, "Batch: {0}!\n", error.what());
      for (std::size_t i = 0; i < done.size() && settled; ++i) settled();
      return;
    } catch (...) {
      for (const Settling& entry : done)
        failed(entry.command, entry.id, "Batch: {0}!\n", "not a std::exception");
      for (std::size_t i = 0; i < done.size() && settled; ++i) settled();
      return;
    }
    for (const Settling& entry : done) {
      pop(entry.id);
      if (stateListener) stateListener->commandFinished(entry.command);
      if (settled) settled();
    }
  }

  // Marks the entry `id` as run in the open batch.
  void markSettling(uint64_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (Entry& entry : _queue) {
      if (entry.id != id) continue;
      entry.settling = true;
      break;
    }
  }

  // `mayBatch`: the worker's own call, which may join the open batch or begin one.
  void execute(const CommandPtr& command, uint64_t id, bool mayBatch) {
    // The worker's command, while under way, with its items and since when. Its end wakes
    // nobody: the worker is the one waiter of `_condition` and runs it, and once no
    // command runs on the worker the side lane has nothing to take behind it.
    struct MainCommand {
      PVQueueDispatcherBase* self;
      bool main;
      ~MainCommand() {
        if (!main) return;
        std::lock_guard<std::mutex> lock(self->_mutex);
        self->_mainEntry = 0;
        self->_mainAside = false;
        self->_mainTransfer = false;
        self->_mainPaths.clear();
      }
    } mainCommand{this, mayBatch};
    if (mayBatch) {
      bool timeSide = false;
      {
        std::lock_guard<std::mutex> lock(_mutex);
        _mainEntry = id;
        _mainSince = std::chrono::steady_clock::now();
        _mainAside = false;
        _mainPaths = internal::lanePathsOf(command);
        _mainTransfer = !_mainPaths.empty() && command->getType() == "ud";
        // A side lane asleep without a time learns when this transfer goes aside; one
        // already timed looks again when its time comes.
        timeSide = _mainTransfer && _sideUntimed;
      }
      if (timeSide) _sideCondition.notify_all();
    }
    if (stateListener) stateListener->commandStarted(command);
    try {
      ov::OVAutoPtr<StateListener> listener = stateListener;
      command->setSlotProgress([listener, command](double fraction) {
        if (listener) listener->commandProgress(command, fraction);
      });
      ov::OVSharedPtr<ov::OVCancellationToken> token;
      {
        std::lock_guard<std::mutex> lock(_mutex);
        token = _cancellation.token();
      }
      std::shared_ptr<Visitor> executor = visitor();
      // A batch is the one visitor's: another one (the module replaced) stores it first.
      if (mayBatch && _batchVisitor && _batchVisitor != executor) settleBatch();
      const bool batched = mayBatch && batchesOf(*executor);
      if (batched && !_batchVisitor) {
        if constexpr (internal::HasBatches<Visitor>::value) executor->beginBatch();
        _batchVisitor = executor;
        _batchStart = std::chrono::steady_clock::now();
      }
      command->accept(executor.get(), token);
      command->setSlotProgress(nullptr);
      if (batched) {
        markSettling(id);
        _batch.push_back(Settling{id, command});
        return;
      }
      pop(id);
      if (stateListener) stateListener->commandFinished(command);
    } catch (const ov::OVOperationCanceledException&) {
      settleBatch();
      command->setSlotProgress(nullptr);
      OV_LOG(ov::OV_LOG_INFO, "Processing canceled\n");
      if (stateListener) stateListener->commandFinished(command);
    } catch (const PVAuthenticationException&) {
      settleBatch();
      command->setSlotProgress(nullptr);
      OV_LOG(ov::OV_LOG_INFO, "Processing auth exception -> stopping\n");
      stopOnFatal();
      exceptionForwarder.forward(std::current_exception());
    } catch (const PVException& error) {
      settleBatch();
      command->setSlotProgress(nullptr);
      if (internal::isAccessRefusal(error)) {
        OV_LOG(ov::OV_LOG_INFO, "Processing ACL exception\n");
        {
          std::lock_guard<std::mutex> lock(_mutex);
          _rejected.emplace_back(command, std::current_exception());
        }
        pop(id);
        if (stateListener) stateListener->commandDropped(command);
      } else {
        failed(command, id, "Exception: {0}!\n", error.what());
      }
    } catch (const ov::OVOutOfStorageException& error) {
      // The disk is short of space for this command alone: it waits for room (its
      // owner tries it again), and the rest of the queue goes on.
      settleBatch();
      command->setSlotProgress(nullptr);
      failed(command, id, "Out of storage: {0}!\n", error.what());
    } catch (const PVNotSettledException& error) {
      // Nothing was done: the item is handed on again shortly, which is no error.
      settleBatch();
      command->setSlotProgress(nullptr);
      failed(command, id, "Left for a later pass: {0}\n", error.what(), ov::OV_LOG_INFO);
    } catch (const std::exception& error) {
      settleBatch();
      command->setSlotProgress(nullptr);
      failed(command, id, "Unknown exception: {0}!\n", error.what());
    } catch (...) {
      settleBatch();
      command->setSlotProgress(nullptr);
      failed(command, id, "Unknown exception: {0}!\n", "not a std::exception");
    }
    if (settled) settled();
  }

  // Drops the command and reports it failed. The failure is this command's alone: the
  // engine goes on, so it is not forwarded as a fatal one.
  void failed(const CommandPtr& command, uint64_t id, const char* pattern, const char* what,
              ov::OVLogType level = ov::OV_LOG_ERROR) {
    OV_LOG(level, pattern, what);
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_failed.size() >= kFailedKept) _failed.pop_front();
      _failed.emplace_back(command, std::current_exception());
    }
    pop(id);
    if (stateListener) stateListener->commandFailed(command);
  }

  mutable std::mutex _mutex;
  // The worker's: woken when a command comes, goes or may run again.
  std::condition_variable _condition;
  // The side lane's: woken when a command may go aside, and by notifyEveryone.
  std::condition_variable _sideCondition;
  // Producers waiting for room: woken once the queue holds fewer than the most any of
  // them waits for, and by notifyEveryone. Both counts under _mutex.
  std::condition_variable _roomCondition;
  uint64_t _roomWanted = 0;
  int _roomWaiters = 0;
  std::deque<Entry> _queue;
  uint64_t _lastEntryId = 0;  // under _mutex
  std::atomic<bool> _closed{false};
  std::atomic<bool> _cleared{false};
  std::atomic<bool> _paused{false};
  std::atomic<bool> _stopping{false};
  std::atomic<bool> _forced{false};
  std::atomic<bool> _running{false};
  // Counts the runs; changed under _lifecycleMutex.
  std::atomic<uint64_t> _generation{0};
  std::map<std::string, std::shared_ptr<Visitor>> _visitors;
  Rejected _rejected;
  // Commands that failed (other than refused), for their owner to try again; the
  // oldest go first beyond kFailedKept.
  static constexpr std::size_t kFailedKept = 10000;
  Rejected _failed;
  // Serialises starting, joining and replacing `_worker`; never taken by the worker.
  std::mutex _lifecycleMutex;
  std::thread _worker;
  std::atomic<std::thread::id> _workerId{std::thread::id()};
  // The side lane; the members below are under _mutex.
  std::atomic<std::thread::id> _sideId{std::thread::id()};
  std::atomic<uint64_t> _sideLaneBytes{4 * 1024 * 1024};
  bool _sideLane = false;     // a side lane runs beside the worker
  bool _sideEnd = false;      // the side lane ends
  uint64_t _sideEntry = 0;    // the entry handed to the side lane, 0 when free
  bool _sideStarted = false;  // ... and whether it has begun
  bool _sideHeld = false;     // the queue holds an entry marked `side` (at most one)
  std::vector<std::string> _sidePaths;
  CommandPtr _sideCommand;
  ov::OVCancellationTokenSource _cancellation;  // replaced and canceled under _mutex
  // The worker's command under way (0: none), since when, its items, whether it is a
  // content transfer and whether it has run long enough to be aside.
  uint64_t _mainEntry = 0;
  std::chrono::steady_clock::time_point _mainSince;
  std::vector<std::string> _mainPaths;
  bool _mainTransfer = false;
  bool _mainAside = false;
  std::atomic<int64_t> _asideAfter{5000};  // milliseconds
  // The side lane waits with no time set: a transfer starting on the worker wakes it.
  bool _sideUntimed = false;
  uint64_t _sideWakeups = 0;
  // The open batch (worker thread only): its visitor (null when none is open), when it
  // began and the commands it has run.
  std::shared_ptr<Visitor> _batchVisitor;
  std::chrono::steady_clock::time_point _batchStart;
  std::vector<Settling> _batch;
};

}  // namespace pv
