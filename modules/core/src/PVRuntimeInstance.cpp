/*
 * Runs the life of the sync engine: sign-in, start, pause, stop, moving the sync folder and
 * clearing the account. login builds the comparison pool and schedules the connectivity task; its
 * reports reach onConnectivity, which starts the engine after a delay when the network is up and
 * pauses it at once when it is down. _stateMutex guards the engine and the modules, _delayMutex
 * the delay threads; where both are held, the state mutex is taken first. The task manager is
 * stopped without the state mutex, because a running task may be waiting for it. Failures of the
 * pool and the queues are handed to a thread of their own, so that a handler may take the engine
 * down.
 */
#include "modules/core/src/PVRuntimeInstance.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/engine/PVDiffPool.h"
#include "modules/core/src/storage/PVFirstRowMapExtraction.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/fs/OVRecursiveDirectoryIterator.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/platform/OVFreeMemory.h"
#include "runtime/platform/desktops/OVDesktops.h"
#include "webdav/PVException.h"

// C linkage keeps the exported name unmangled, so a loader can look it up by exactly this text.
extern "C" OV_API int get_module_parvel_core_version() { return 0x10000; }

namespace pv {
namespace {

// The one key for the task: login removes and adds it under this name and a network notice wakes
// it by it, so the three uses must agree.
constexpr const char* kConnectivityTask = "_connection_state_notifier";
// The connectivity task's delay while it waits for a notice: as long as the task
// manager takes (about 24 days).
constexpr int32_t kAwaitNotice = INT32_MAX;
// The start delay is cut into this many waits so that a newer report can end it between two of
// them.
constexpr int kStartDelaySteps = 5;
constexpr const char* kFileSystemRootFolder = "lost+found/";

// Guards g_factory, which is shared by the whole process.
std::mutex g_factoryMutex;
PVRuntimeInstance::ModuleFactory g_factory;

using internal::secondsSince;

// The path as a directory path.
ov::fs::OVPath asDirectory(ov::fs::OVPath path) {
  if (path.isFile()) path.makeDirectory();
  return path;
}

}  // namespace

// Has to run before an instance is constructed: the constructor reads the factory once, and a
// later change does not reach instances that already exist.
void PVRuntimeInstance::setModuleFactory(ModuleFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

// Returns a copy, so the factory's functions are called without the lock held.
PVRuntimeInstance::ModuleFactory PVRuntimeInstance::moduleFactory() {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  return g_factory;
}

// Wires up the context and loads the modules, but starts nothing: login makes the pool and starts
// the task manager. The modules come last because they are given the finished context.
PVRuntimeInstance::PVRuntimeInstance(const ov::fs::OVPath& settingsPath,
                                     ov::OVAutoPtr<PVIContextNotificationListener> listener)
    : _settingsPath(settingsPath),
      _settings(settingsPath),
      _taskManager(new ov::threads::OVBackgroundTaskManager()) {
  // A large folder's listing is read into buffers of many megabytes while its records
  // are made: freed, they go back to the system instead of staying beside the records.
  ov::platform::OVFreeMemory::mapLargeBlocksApart();
  _outputCounter = new OutputCounter();
  _inputCounter = new InputCounter();
  _context = new PVContextInstance(_settings.getAppWritablePath());
  _context->setNotificationListener(listener);
  _context->outputQueue().stateListener =
      ov::OVAutoPtr<PVOutputQueue::StateListener>(_outputCounter);
  _context->inputQueue().stateListener = ov::OVAutoPtr<PVInputQueue::StateListener>(_inputCounter);
  _context->threadException().setHandler(
      [this](std::exception_ptr error) { forwardEngineFault(std::move(error)); });
  // The placeholder is a singleton and its listener can outlive this object. The listener
  // therefore holds only a weak reference to the guard, and reaches the runtime through `owner`,
  // which the destructor sets to null.
  _mountGuard = std::make_shared<MountGuard>();
  _mountGuard->owner = this;
  std::weak_ptr<MountGuard> guard = _mountGuard;
  ov::fs::OVPlaceholder::instance().setMountListener(
      [guard](const std::string&, bool mountedAgain, const std::string& reason) {
        // Declared before the lock, so it is released after it: the mutex cannot disappear while
        // it is still held.
        std::shared_ptr<MountGuard> held = guard.lock();
        if (!held) return;
        std::lock_guard<std::mutex> lock(held->mutex);
        if (held->owner != nullptr) held->owner->onMountTaken(mountedAgain, reason);
      });
  try {
    loadModules("modules");
  } catch (...) {
    // The members' destructors run, this destructor does not: undo what points here.
    _context->threadException().clear();
    // Cleared only when it is still this context, so that a storage registered by another instance
    // stays in place.
    if (ov::fs::OVPlaceholder::instance().fileStorage() == _context.get()) {
      ov::fs::OVPlaceholder::instance().setFileStorage(nullptr);
    }
    throw;
  }
}

PVRuntimeInstance::~PVRuntimeInstance() {
  {
    // A reaction to a lost mount under way ends first; none comes later.
    std::lock_guard<std::mutex> lock(_mountGuard->mutex);
    // Taking the guard's mutex waits for a running onMountTaken; once the owner is null, later
    // notices return without touching this object.
    _mountGuard->owner = nullptr;
  }
  // stop can throw, for example when a module fails to stop, and an exception must not leave a
  // destructor. Each failure is logged and the teardown goes on.
  try {
    stop();
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Runtime stop failed while closing: {0}\n", error.message());
  } catch (const std::exception& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Runtime stop failed while closing: {0}\n", error.what());
  } catch (...) {
    OV_LOG(ov::OV_LOG_ERROR, "Runtime stop failed while closing\n");
  }
  // A failed stop may have left the connectivity task and delay threads behind.
  _connectivityEnded = true;
  // The notices of network changes wake the task manager: they end first.
  if (_failureListener != 0) ov::net::removeRequestFailureListener(_failureListener);
  _routeWatch.reset();
  {
    // Set under the mutex that spawnStartDelay holds while it adds a thread: a new thread is
    // either in the list before this point and joined below, or not created at all.
    std::lock_guard<std::mutex> lock(_delayMutex);
    _closing = true;
  }
  _delayWake.notify_all();
  try {
    _taskManager->stop(true);
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the task manager");
  }
  // Takes the unfinished threads too; the wake above ends their waits, so the join does not last a
  // whole start delay.
  joinDelayThreads(false);
  // A handler still busy with an engine failure finishes first; later ones are dropped.
  closeEngineFaults();
  try {
    if (_diffPool) _diffPool->stop(true);
    if (_context) _context->wait();
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "stopping the comparisons");
  }
  if (_context) _context->threadException().clear();
  if (_diffPool) _diffPool->exceptionHandler.clear();
  if (ov::fs::OVPlaceholder::instance().fileStorage() == _context.get()) {
    ov::fs::OVPlaceholder::instance().setFileStorage(nullptr);
  }
  // The pool holds the modules and the context; it goes first.
  _diffPool.reset();
  _context = nullptr;
  _taskManager.reset();
}

// Runs with the guard's mutex held and then takes _stateMutex, so nothing may take the guard's
// mutex while it holds the state mutex. A folder mounted again gets a silent stop and a fresh
// start; a lost one gets a pause that the listener is told about.
void PVRuntimeInstance::onMountTaken(bool mountedAgain, const std::string& reason) {
  try {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    if (!_loggedIn) return;
    if (mountedAgain) {
      // Paused, the next start passes over the whole folder anyway.
      if (!_engineRunning) return;
      OV_LOG(ov::OV_LOG_INFO, "The sync folder was mounted again: passing over it in full\n");
      // The listener is not told of this pause, because the start on the next line follows at once
      // and sends its own notices.
      pauseLocked(true, false);
      protectedStartLocked();
      return;
    }
    pauseLocked(true, true);
    if (auto target = listener()) {
      target->notify(2, "The sync folder " + _settings.syncPath() +
                            " was unmounted and cannot be mounted again (" + reason +
                            "). Synchronization is paused.");
    }
  } catch (const std::exception& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot take up the sync folder mounted again: {0}\n", error.what());
  } catch (...) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot take up the sync folder mounted again\n");
  }
}

// Makes the local module and one server module through the factory. The local one is kept apart
// from _modules, so start, pause and stop handle it in steps of their own. A missing factory
// function or a null local module throws, which ends the constructor.
void PVRuntimeInstance::loadModules(const std::string& /*unused*/) {
  ModuleFactory factory = moduleFactory();
  if (!factory.createLocal) throw ov::OVNullPointerException(0);
  _localModule = factory.createLocal();
  if (!_localModule) throw ov::OVNullPointerException(0);
  _localModule->setContext(_context);
  ov::fs::OVPlaceholder::instance().setFileStorage(_context.get());
  if (!factory.createServer) throw ov::OVNullPointerException(0);
  ov::OVAutoPtr<PVISyncModule> server = factory.createServer();
  addModule(server.get());
}

// Module names have to be unique: emplace keeps the first module under a name, and login sets up
// only what the map holds, while start and stop walk the vector.
void PVRuntimeInstance::addModule(PVISyncModule* module) {
  if (!module) throw ov::OVNullPointerException(0);
  module->setContext(_context);
  // The caller keeps its own reference; this one belongs to `held`, which takes the pointer over
  // without adding one.
  module->retain();
  ov::OVAutoPtr<PVISyncModule> held(module);
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  _modules.push_back(held);
  _moduleMap.emplace(held->name(), held);
}

// An unknown name gives an empty pointer, not an exception.
ov::OVAutoPtr<PVISyncModule> PVRuntimeInstance::getModuleByName(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  auto found = _moduleMap.find(name);
  return found == _moduleMap.end() ? ov::OVAutoPtr<PVISyncModule>() : found->second;
}

// Returns an owning pointer, so the listener stays alive during the call made on it. It is empty
// when no listener is set, which is why callers test it first.
ov::OVAutoPtr<PVIContextNotificationListener> PVRuntimeInstance::listener() const {
  return _context ? _context->notification() : ov::OVAutoPtr<PVIContextNotificationListener>();
}

// login copies the probe into its notifier, so a new probe counts from the next sign-in on.
void PVRuntimeInstance::setConnectivityProbe(ConnectivityProbe probe) {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  _probe = std::move(probe);
}

void PVRuntimeInstance::setConnectivityInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  _interval = interval;
}

// Uses _delayMutex, not the state mutex, because startAfterDelay reads the step under it; a delay
// already under way takes the new value with its next wait.
void PVRuntimeInstance::setStartDelayStep(std::chrono::milliseconds step) {
  std::lock_guard<std::mutex> lock(_delayMutex);
  _delayStep = step;
}

// Reaches the pool only when login builds one, and only when it is above zero; otherwise the pool
// keeps its own period.
void PVRuntimeInstance::setCyclePeriod(std::chrono::milliseconds period) {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  _cyclePeriod = period;
}

// Applied at the next login. A delay that is not positive stands for the pool's own constant.
void PVRuntimeInstance::setRetryDelays(std::chrono::milliseconds first,
                                       std::chrono::milliseconds longest) {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  _firstRetryDelay = first;
  _longestRetryDelay = longest;
}

// Sign-in

void PVRuntimeInstance::login(bool /*unused*/) {
  // Declared outside the locked block because the task that copies it is made after the state
  // mutex has been released.
  ov::net::OVInternetConnectionStateNotifier notifier;
  {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    if (_settings.getSettingsState() != 0) throw ov::OVInvalidArgumentException(0);
    // Must come before the next line, as it sets _cachePath. It throws when the folder's marker
    // belongs to another user, and the sign-in then ends before any module is set up.
    initSyncPath();
    _context->setCacheDir(_cachePath);
    const ov::fs::OVPath root = asDirectory(ov::fs::OVPath::parse(_settings.syncPath()));
    if (!_localModule) throw ov::OVNullPointerException(0);
    _localModule->setRootDirectory(root);
    // A sync folder at the top of a file system holds the system's "lost+found" there:
    // the file system's own, never the user's, so it is neither uploaded nor watched.
    if (ov::fs::OVFile(root).isFileSystemRoot()) {
      if (auto blacklist = _context->getBlacklist()) {
        blacklist->addPrefixPattern(ov::fs::OVPath(kFileSystemRootFolder));
      }
    }
    // Converts seconds to milliseconds: a setting of 30 is passed on as 30000.
    ov::fs::OVPlaceholder::instance().setFetchTimeout(_settings.fetchTimeoutSeconds() * 1000);
    for (auto& entry : _moduleMap) {
      const PVSettings::Section section = _settings.getSection(entry.first);
      // A module that could not be set up (the server refused the connection, timed
      // out, or named no user principal) holds no usable connection: signing in on it
      // would send the engine's first listing nowhere.
      if (!entry.second->init(section, _settings.syncPath())) {
        OV_LOG(ov::OV_LOG_ERROR, "Sign-in failed: module {0} could not be set up.\n", entry.first);
        throw PVRuntimeException(
            "Cannot sign in: the server could not be reached or did not "
            "name the account's folders.",
            0);
      }
    }
    // front() on an empty vector is undefined, so the empty case throws before it is reached.
    if (_modules.empty()) throw std::out_of_range("invalid vector subscript");
    // A sign-in while the engine runs takes it down first: the new pool starts with
    // the next start, which would otherwise find the engine running.
    if (_engineUp) pauseLocked(true, false);
    // The pool pairs the local module with the first server module only.
    std::unique_ptr<PVDiffPool> pool(new PVDiffPool(_localModule, _modules.front(), _context));
    if (_cyclePeriod.count() > 0) pool->setCyclePeriod(_cyclePeriod);
    // One positive value is enough to set both: with first = 100 ms and longest = 0, the pool gets
    // 100 ms and its own kLongestRetryDelay.
    if (_firstRetryDelay.count() > 0 || _longestRetryDelay.count() > 0) {
      pool->setRetryDelays(
          _firstRetryDelay.count() > 0 ? _firstRetryDelay : PVDiffPool::kFirstRetryDelay,
          _longestRetryDelay.count() > 0 ? _longestRetryDelay : PVDiffPool::kLongestRetryDelay);
    }
    pool->exceptionHandler.setHandler(
        [this](std::exception_ptr error) { forwardEngineFault(std::move(error)); });
    // The earlier pool is stopped and joined by its destructor.
    std::unique_ptr<PVDiffPool> previous = std::move(_diffPool);
    _diffPool = std::move(pool);
    // Cleared before the old pool is destroyed, so that failures during its shutdown are not
    // reported as failures of the new sign-in.
    if (previous) previous->exceptionHandler.clear();
    previous.reset();

    // The engine waits for the first connectivity report. Only a pause the user chose
    // is told as one: a newcomer reads "Paused" with its Resume button as a sync that
    // will not start by itself.
    _state = PVRuntimeStatePaused;
    if (auto target = listener()) {
      if (_settings.isRuntimePaused()) {
        target->onRuntimeSuspended();
      } else {
        target->onRuntimeStarting();
      }
    }

    notifier = ov::net::OVInternetConnectionStateNotifier(
        [this](bool connected) { onConnectivity(connected); },
        static_cast<int32_t>(_interval.count()), _settings.probeHost());
    notifier.setProbe(_probe);
  }
  followNetworkChanges();
  // The built-in check follows notices; an injected probe is asked every interval.
  const bool follow = !notifier.hasProbe() && _routeWatch && _routeWatch->watching();
  const int32_t interval = static_cast<int32_t>(_interval.count());
  // The task and the network notices share this flag by reference count. It is reset here so that
  // a notice from before this sign-in does not count; the first run checks anyway, because nothing
  // is known to be connected yet.
  std::shared_ptr<std::atomic<bool>> notice = _connectivityNotice;
  notice->store(false);
  // The value returned is the delay in milliseconds before the next run. With notices followed and
  // the network up, the task sleeps for kAwaitNotice until runNow wakes it; offline, or with an
  // injected probe, it comes back after `interval`.
  ov::threads::OVBackgroundTaskManager::Task task =
      [notifier, notice, follow, interval](ov::threads::OVSystemTime now) mutable -> int32_t {
    // Reads and clears the flag in one step before the check, so a notice that arrives during the
    // check is kept for the next run.
    const bool noticed = notice->exchange(false);
    // Offline (or not checked yet) it looks every interval: a server that comes back
    // sends no notice.
    if (!follow || noticed || !notifier.isConnectedToInternet()) notifier(now);
    return follow && notifier.isConnectedToInternet() ? kAwaitNotice : interval;
  };
  // Outside the state mutex: removing a task waits for a run of it, which may be
  // waiting for that mutex. One connectivity task per instance, the newest.
  _taskManager->removeTask(kConnectivityTask);
  // A delay of 0 makes the first check run at once; its report is what lets the engine start.
  _taskManager->addTask(kConnectivityTask, task, 0);
  if (!_connectivityEnded) _taskManager->start();
  // Until this is set, startUnguardedLocked returns without starting anything.
  _loggedIn = true;
}

// Connectivity

void PVRuntimeInstance::followNetworkChanges() {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  // A second sign-in keeps the watch of the first: it wakes the task by name, and so reaches
  // whichever task is the newest.
  if (_routeWatch || _connectivityEnded) return;
  std::shared_ptr<std::atomic<bool>> notice = _connectivityNotice;
  ov::threads::OVBackgroundTaskManager* manager = _taskManager.get();
  // Both end before the task manager does (destructor).
  auto wake = [notice, manager] {
    // The flag has to be set before the task is woken. The other way round, the run could find no
    // notice, skip the check and sleep for kAwaitNotice again.
    notice->store(true);
    manager->runNow(kConnectivityTask);
  };
  _routeWatch = std::make_unique<ov::platform::OVRouteWatch>(wake);
  // A failed request asks for a check as well, so a lost connection is noticed even when the route
  // watch reports nothing.
  _failureListener = ov::net::addRequestFailureListener(wake);
}

// Each report takes a new generation number, which makes older delayed starts void. If an online
// report gets 4 and an offline one gets 5 during the delay, the thread waiting for 4 sees the
// difference and quits.
void PVRuntimeInstance::onConnectivity(bool connected) {
  if (_connectivityEnded) return;
  _connected = connected;
  const uint64_t generation = ++_generation;
  OV_LOG(ov::OV_LOG_INFO, "Network changed {0}\n", connected ? "true" : "false");
  if (auto target = listener()) {
    target->onInternetConnectionChanged(connected);
    target->onNetworkChanged(connected);
  }
  if (connected) {
    spawnStartDelay(generation);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  // Checked again because a stop or a newer report may have come in while this thread waited for
  // the mutex.
  if (_connectivityEnded || _generation != generation) return;
  try {
    // Despite its name this starts nothing here: with _connected false it pauses the engine and
    // sets the state to waiting for the network.
    protectedStartLocked();
  } catch (...) {
    // The offline path pauses outside protectedStartLocked's own try block, so a module that fails
    // to stop throws as far as here.
    forwardCurrent();
  }
}

void PVRuntimeInstance::spawnStartDelay(uint64_t generation) {
  // Clears away finished threads so that the list does not grow with each report. It locks
  // _delayMutex itself, so it has to run before the lock below.
  joinDelayThreads(true);
  std::lock_guard<std::mutex> lock(_delayMutex);
  // The destructor joins the list only once after setting _closing; a thread added later would be
  // left unjoined.
  if (_closing) return;
  DelayThread entry;
  // Set as the thread's last act, so joinDelayThreads(true) can tell which threads it can join
  // with hardly any wait.
  entry.done = std::make_shared<std::atomic<bool>>(false);
  auto done = entry.done;
  entry.thread = std::thread([this, generation, done] {
    startAfterDelay(generation);
    *done = true;
  });
  _delayThreads.push_back(std::move(entry));
}

// Waits kStartDelaySteps times _delayStep, so a step of 1000 ms delays the start by 5 seconds.
// After each step it gives up if the network is gone or a newer report has come.
void PVRuntimeInstance::startAfterDelay(uint64_t generation) {
  for (int step = 0; step < kStartDelaySteps; ++step) {
    std::unique_lock<std::mutex> lock(_delayMutex);
    // wait_for returns the predicate's value: true means the runtime is stopping or closing, false
    // means that the step simply ran out.
    const bool interrupted = _delayWake.wait_for(
        lock, _delayStep, [this] { return _closing || _connectivityEnded.load(); });
    if (interrupted) return;
    if (!_connected || _generation != generation) return;
  }
  try {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    // The conditions are tested once more under the state mutex, since acquiring it may have taken
    // long enough for any of them to change.
    if (_connectivityEnded || !_connected || _generation != generation) return;
    {
      std::lock_guard<std::mutex> closing(_delayMutex);
      if (_closing) return;
    }
    protectedStartLocked();
  } catch (...) {
    // Nothing leaves a thread: what the pause after a failed start throws goes on.
    forwardCurrent();
  }
}

// Moves the chosen entries to a local list under the lock and joins them after releasing it: a
// delay thread needs _delayMutex to finish, so joining under it would deadlock.
void PVRuntimeInstance::joinDelayThreads(bool onlyFinished) {
  std::list<DelayThread> ended;
  {
    std::lock_guard<std::mutex> lock(_delayMutex);
    for (auto it = _delayThreads.begin(); it != _delayThreads.end();) {
      if (!onlyFinished || *it->done) {
        // Taken before the splice, after which `it` belongs to the other list.
        auto next = std::next(it);
        ended.splice(ended.end(), _delayThreads, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (DelayThread& entry : ended) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

// Call it only inside a catch block; elsewhere std::current_exception is null.
void PVRuntimeInstance::forwardCurrent() { exceptionHandler.forward(std::current_exception()); }

// Engine failures

void PVRuntimeInstance::forwardEngineFault(std::exception_ptr error) {
  // The handler runs on a separate thread because this one may be a queue's worker, and stopping
  // the queues from their own worker throws std::system_error. The local reference keeps the
  // shared state alive apart from this object.
  std::shared_ptr<EngineFaults> faults = _engineFaults;
  std::lock_guard<std::mutex> lock(faults->mutex);
  if (faults->closed) return;
  faults->pending.push_back(std::move(error));
  // The thread is made at the first failure and serves all later ones, so failures are handled one
  // at a time and in order of arrival.
  if (!faults->thread.joinable()) {
    // Only the shared state is touched once a handler has returned: the handler may
    // have released the last reference to this runtime.
    faults->thread = std::thread([this, faults] {
      std::unique_lock<std::mutex> guard(faults->mutex);
      faults->threadId = std::this_thread::get_id();
      for (;;) {
        faults->wake.wait(guard, [&] { return faults->closed || !faults->pending.empty(); });
        // Closing wins over waiting failures: what is still pending is dropped.
        if (faults->closed) return;
        std::exception_ptr next = std::move(faults->pending.front());
        faults->pending.pop_front();
        // The lock is released during the handler so that new failures can be queued, and so that
        // a handler which destroys the runtime can take the mutex in closeEngineFaults.
        guard.unlock();
        try {
          exceptionHandler.forward(std::move(next));
        } catch (...) {
          OV_LOG_IGNORED(ov::OV_LOG_ERROR, "handling a sync failure");
        }
        guard.lock();
      }
    });
  }
  faults->wake.notify_all();
}

void PVRuntimeInstance::closeEngineFaults() {
  std::shared_ptr<EngineFaults> faults = _engineFaults;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(faults->mutex);
    faults->closed = true;
    faults->pending.clear();
    // Moved out so that the join happens without the mutex, which the thread needs in order to see
    // `closed` and end.
    thread = std::move(faults->thread);
    // A thread that joins itself would deadlock, so on the handler's own thread it is detached
    // instead.
    if (thread.joinable() && faults->threadId == std::this_thread::get_id()) {
      // Destroyed from within the handler: the thread ends on its own.
      thread.detach();
    }
  }
  faults->wake.notify_all();
  if (thread.joinable()) thread.join();
}

// Start, pause, stop

bool PVRuntimeInstance::protectedStart() {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  return protectedStartLocked();
}

// The caller holds _stateMutex. Returns true when nothing failed, which does not mean that the
// engine runs: offline, before sign-in or paused by the user it is true as well. False means that
// the start failed and that the handler or the listener was told.
bool PVRuntimeInstance::protectedStartLocked() {
  if (!_connected) {
    pauseLocked(true, false);
    _state = PVRuntimeStateWaitingForNetwork;
    return true;
  }
  try {
    startUnguardedLocked();
    return true;
  } catch (const PVAuthenticationException&) {
    // Here the engine is not paused first: _engineUp stays true, and the next start takes down
    // whatever had been started.
    forwardCurrent();
  } catch (const PVRuntimeException&) {
    const std::exception_ptr error = std::current_exception();
    // The pause comes before the report, so the handler finds the engine already down.
    pauseLocked(true, true);
    exceptionHandler.forward(error);
  } catch (const ov::OVException& error) {
    const std::string message = error.message();
    pauseLocked(true, true);
    if (auto target = listener()) target->notify(2, "Start exception: " + message);
  } catch (...) {
    // Whatever it was, the half-started engine does not stay up.
    pauseLocked(true, true);
    if (auto target = listener()) target->notify(2, "Start exception!");
  }
  return false;
}

// Lets a failure out to the caller and does not undo a half-finished start; _engineUp records it
// for the next one.
void PVRuntimeInstance::startUnguarded() {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  startUnguardedLocked();
}

// The caller holds _stateMutex. Starts the queues, the local module, the server modules and last
// the pool, so comparisons begin only when everything they work with is up. Not signed in, paused
// by the user, offline and already running are ordinary returns, not failures.
void PVRuntimeInstance::startUnguardedLocked() {
  if (!_loggedIn) return;
  if (_settings.isRuntimePaused()) {
    _state = PVRuntimeStatePaused;
    if (auto target = listener()) target->onRuntimeSuspended();
    return;
  }
  if (!_connected) {
    _state = PVRuntimeStateWaitingForNetwork;
    if (auto target = listener()) target->onInternetConnectionChanged(false);
    return;
  }
  // The state alone does not tell: the shell sets it ahead of its own calls.
  if (_engineRunning) {
    _state = PVRuntimeStateRunning;
    return;
  }
  // What an earlier, failed start left running goes down before it starts again.
  if (_engineUp) pauseLocked(true, false);
  _state = PVRuntimeStateStarting;
  // Set before the first step, while _engineRunning is set after the last. If a step between them
  // throws, the pair reads up but not running, which marks a half-started engine.
  _engineUp = true;
  const auto started = std::chrono::steady_clock::now();
  internal::logBlockLine('/', "{0}\n", "PVRuntimeInstanceStart");
  if (auto target = listener()) target->onRuntimeStarting();

  _context->start();
  try {
    _localModule->start();
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot start local module!\n");
    // Wrapped in PVRuntimeException so that protectedStartLocked pauses the engine and passes the
    // error to the handler.
    throw PVRuntimeException("Cannot start local module!", error, 0);
  } catch (...) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot start local module!\n");
    throw PVRuntimeException("Cannot start local module!", 0);
  }
  double moduleSeconds = 0;
  for (auto& module : _modules) {
    const auto moduleStart = std::chrono::steady_clock::now();
    const std::string name = module->name();
    try {
      module->start();
    } catch (const PVAuthenticationException&) {
      OV_LOG(ov::OV_LOG_ERROR, "Cannot authenticate module {0}\n", name);
      // Rethrown unchanged, because protectedStartLocked treats a failed authentication
      // differently from other start failures.
      throw;
    } catch (const ov::OVException& error) {
      OV_LOG(ov::OV_LOG_ERROR, "Cannot start module {0}\n", name);
      throw PVRuntimeException("Cannot start module " + name, error, 0);
    } catch (...) {
      OV_LOG(ov::OV_LOG_ERROR, "Cannot start module {0}\n", name);
      throw PVRuntimeException("Cannot start module " + name, 0);
    }
    moduleSeconds += secondsSince(moduleStart);
  }
  if (_diffPool) _diffPool->start();
  _engineRunning = true;
  internal::logBlockLine('\\', "{0}: Total time {1}s\n", "ModulesStart", moduleSeconds);
  internal::logBlockLine('\\', "{0}: Total time {1}s\n", "PVRuntimeInstanceStart",
                         secondsSince(started));
  _state = PVRuntimeStateRunning;
  if (auto target = listener()) target->onRuntimeStarted();
}

void PVRuntimeInstance::pause(bool stopModules, bool notifyListener) {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  pauseLocked(stopModules, notifyListener);
}

// The caller holds _stateMutex. Stops the pool first, then the queues, the local module and the
// server modules, so no new comparison runs while the rest goes down. If a module fails to stop,
// _engineUp stays true and the next start tries the takedown again.
void PVRuntimeInstance::pauseLocked(bool stopModulesToo, bool notifyListener) {
  _state = PVRuntimeStatePausing;
  const auto started = std::chrono::steady_clock::now();
  internal::logBlockLine('/', "{0}\n", "PVRuntimeInstancePause");
  if (notifyListener) {
    if (auto target = listener()) target->onRuntimeSuspending();
  }
  _engineRunning = false;
  if (_diffPool) _diffPool->stop(true);
  _context->forceStopAndClear();
  stopLocalModule("Cannot pause local module!");
  // The flag does not choose whether the modules are stopped: they are stopped either way, and it
  // is passed to each of them as `force`.
  stopModules(stopModulesToo, false);
  _engineUp = false;
  internal::logBlockLine('\\', "{0}: Total time {1}s\n", "PVRuntimeInstancePause",
                         secondsSince(started));
  _state = PVRuntimeStatePaused;
  if (notifyListener) {
    if (auto target = listener()) target->onRuntimeSuspended();
  }
}

// A failure leaves as PVRuntimeException with the same text for both callers; only the log line
// differs.
void PVRuntimeInstance::stopLocalModule(const char* logLine) {
  if (!_localModule) throw ov::OVNullPointerException(0);
  try {
    _localModule->stop(true);
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "{0}\n", logLine);
    throw PVRuntimeException("Cannot stop local module!", error, 0);
  } catch (...) {
    throw PVRuntimeException("Cannot stop local module!", 0);
  }
}

// The first failure ends the loop and leaves as PVRuntimeException, so the caller does not reach
// the line that clears _engineUp.
void PVRuntimeInstance::stopModules(bool force, bool logSteps) {
  for (auto& module : _modules) {
    const std::string name = module->name();
    if (logSteps) OV_LOG(ov::OV_LOG_INFO, "Stopping module {0}\n", name);
    try {
      module->stop(force);
    } catch (const ov::OVException& error) {
      OV_LOG(ov::OV_LOG_ERROR, "Cannot stop module {0}\n", name);
      throw PVRuntimeException("Cannot stop module!", error, 0);
    } catch (...) {
      throw PVRuntimeException("Cannot stop module!", 0);
    }
    if (logSteps) OV_LOG(ov::OV_LOG_INFO, "Stopped module {0}\n", name);
  }
}

// Takes the engine down, then the task manager, then the mount point. The state mutex is released
// in the middle and taken again, so other calls can get in while the task manager is stopping.
void PVRuntimeInstance::stop() {
  const auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    // From here on connectivity reports and pending delayed starts change nothing.
    _connectivityEnded = true;
    { std::lock_guard<std::mutex> delays(_delayMutex); }
    // The empty lock just before this matters: a delay thread that has already tested its
    // condition is by then truly waiting, so the wake is not lost and the thread does not sleep
    // out its step.
    _delayWake.notify_all();
    _state = PVRuntimeStateStopping;
    internal::logBlockLine('/', "{0}\n", "PVRuntimeInstanceStop");
    stopEngineLocked();
  }
  // Not under the state mutex: the task's current run may be waiting for it.
  OV_LOG(ov::OV_LOG_INFO, "Stopping task manager\n");
  _taskManager->stop(true);
  OV_LOG(ov::OV_LOG_INFO, "Stopped task manager\n");
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  // Unmounted only after the engine is down, because its modules and queues work inside this
  // folder.
  if (_settings.shouldMountDir()) {
    ov::fs::OVPath::deleteMountPoint(std::string(), _settings.syncPath());
  }
  internal::logBlockLine('\\', "{0}: Total time {1}s\n", "PVRuntimeInstanceStop",
                         secondsSince(started));
  _state = PVRuntimeStateStopped;
}

// Takes the same steps in the same order as pauseLocked, but sends no listener notices, leaves
// _state to the caller and logs the module steps.
void PVRuntimeInstance::stopEngineLocked() {
  _engineRunning = false;
  if (_diffPool) _diffPool->stop(true);
  if (!_context) throw ov::OVNullPointerException(0);
  _context->forceStopAndClear();
  OV_LOG(ov::OV_LOG_INFO, "Stopping local module\n");
  stopLocalModule("Cannot stop local module!");
  OV_LOG(ov::OV_LOG_INFO, "Stopped local module\n");
  stopModules(true, true);
  _engineUp = false;
}

// Lets the queues run what they hold and then ends their workers; the pool and the modules are
// left as they are.
void PVRuntimeInstance::wait() {
  if (!_context) throw ov::OVNullPointerException(0);
  _context->wait();
}

bool PVRuntimeInstance::isRunning() const {
  // Read once, so that both comparisons see the same value even if the state changes in between.
  const int32_t state = _state;
  return state == PVRuntimeStateStarting || state == PVRuntimeStateRunning;
}

// Not the opposite of isRunning: while pausing, stopping or waiting for the network, both return
// false.
bool PVRuntimeInstance::isNotRunning() const {
  const int32_t state = _state;
  return state == PVRuntimeStatePaused || state == PVRuntimeStateStopped;
}

// Sync-folder markers

bool PVRuntimeInstance::initSyncPath() {
  const ov::fs::OVPath cacheFolder(
      (std::string(PVSyncRootMarker::kCacheFolderName) + "\\").c_str());
  const ov::fs::OVPath root = asDirectory(ov::fs::OVPath::parse(_settings.syncPath()));
  PVSyncRootMarker marker(root, cacheFolder);
  if (!_context) throw ov::OVNullPointerException(0);
  const std::string uuid = _context->files().metadata().get("uuid", "");
  const std::string user = _settings.userName();
  // Stored before the checks below, so that after a mismatch resetSyncState still knows which
  // marker file to rewrite.
  _marker = marker;

  if (!ov::fs::OVFile(_marker.cachePath).directoryExists()) _marker.createCacheFolder();
  // The folder is read-only in the attribute layer only; its entries stay writable.
  ov::fs::OVFile(root).setAttributes(ov::fs::OVFile::ReadOnly);
  try {
    ov::platform::desktops::OVDesktops::setFolderIcon(root);
  } catch (const ov::OVException& error) {
    // The icon is only decoration, so a failure is logged and the sign-in goes on.
    OV_LOG(ov::OV_LOG_ERROR, "Cannot set the folder icon: {0}\n", error.message());
  }
  // An existing marker is never overwritten here; otherwise the check below would be comparing
  // values that were just written.
  if (!_marker.markerFile.exists()) _marker.createMarkerFile(user, uuid);
  _marker.read();
  if (_marker.check(user, uuid) == PVSyncRootMarker::MarkerOfOtherUser) {
    OV_LOG(ov::OV_LOG_ERROR, "Sync dir does not belong to the current user.\n");
    throw PVMismatchUserException(0);
  }
  // Reached only when the marker has passed the check; login and move hand this path to the
  // context right afterwards.
  _cachePath = _marker.cachePath;
  return true;
}

// Maintenance

void PVRuntimeInstance::move(ov::fs::OVPath target) {
  target = asDirectory(target);
  const std::string targetText = target.toString();
  // The destination must not exist yet, and this is tested while the engine still runs, so a
  // refusal changes nothing.
  if (ov::fs::OVFile(target).exists()) {
    throw ov::OVInvalidArgumentException("Destination path '" + targetText + "' exists", 0);
  }
  const ov::fs::OVPath old = asDirectory(ov::fs::OVPath::parse(_settings.syncPath()));
  // A folder cannot go inside itself: refused before anything is stopped, like a taken
  // destination, instead of after the engine and the connectivity task have ended.
  const std::string oldText = old.toString();
  // Both paths were put in directory form first, so a sibling is not mistaken for a subfolder:
  // "Sync/" is a prefix of "Sync/old/" but not of "Sync2/". The same folder as target is refused
  // as well.
  if (!oldText.empty() && targetText.compare(0, oldText.size(), oldText) == 0) {
    throw ov::OVInvalidArgumentException("Cannot move '" + oldText + "' to '" + targetText + "'",
                                         0);
  }
  // Called before the state mutex is taken, because stop waits for the connectivity task, whose
  // current run may need that mutex.
  stop();

  {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    ov::fs::OVPath parent = target;
    parent.removeLastDir();
    // The parent is compared because the target itself does not exist yet. On one volume the
    // folder moves in a single step; otherwise its entries are moved one by one.
    if (ov::fs::OVFile(old).onSameVolume(ov::fs::OVFile(parent))) {
      if (!ov::fs::OVPath::move(old, target)) {
        throw ov::OVInvalidArgumentException(
            "Cannot move '" + old.toString() + "' to '" + targetText + "'", 0);
      }
    } else {
      moveAcrossVolumes(old, target);
    }
    // Must come before initSyncPath, which reads the path from the settings. It is written to disk
    // only at the end of this block, once the new folder has been accepted.
    _settings.setSyncPath(targetText);
    try {
      initSyncPath();
    } catch (const ov::OVException& error) {
      throw PVRuntimeException("Cannot initialize sync path.", error, 0);
    }
    _context->setCacheDir(_cachePath);
    _localModule->setRootDirectory(target);
    if (!_settings.serialize()) throw PVRuntimeException("Cannot store settings.", 0);
  }
  // The old folder is removed only after a start without failure. protectedStart takes the state
  // mutex itself, and the block above has released it by now.
  if (protectedStart() && ov::fs::OVFile(old).exists()) {
    ov::fs::OVFile leftover(old);
    // initSyncPath made the old root read-only, so that attribute is lifted before the folder is
    // deleted.
    leftover.setAttributes(ov::fs::OVFile::Normal);
    if (!leftover.rmdir()) throw ov::OVInvalidArgumentException("Delete old sync root failed.", 0);
  }
}

// Recreates each folder at the destination and moves files and links into it, which relies on the
// iterator giving a folder before its contents. Nothing is rolled back: after a throw, entries
// already moved stay at the destination.
void PVRuntimeInstance::moveAcrossVolumes(const ov::fs::OVPath& from, const ov::fs::OVPath& to) {
  if (!ov::fs::OVFile(to).mkdir()) {
    throw ov::OVInvalidArgumentException("Destination path '" + to.toString() + "' is not writable",
                                         0);
  }
  for (ov::fs::OVRecursiveDirectoryIterator it(from), end; it != end; it.next()) {
    const ov::fs::OVFile& entry = it.get();
    // A link to a folder counts as a plain entry: the link itself is moved, and no real folder is
    // created for it.
    const bool directory = entry.isDirectory() && !entry.isLink();
    ov::fs::OVPath relative(entry.path().c_str());
    if (directory) relative = asDirectory(relative);
    // With `from` = "/a/Sync/" and `to` = "/b/New/", the entry "/a/Sync/docs/x.txt" becomes
    // "docs/x.txt" here and "/b/New/docs/x.txt" after the join.
    relative.relative(from);
    const ov::fs::OVPath placed = ov::fs::OVPath::join({to, relative});
    if (directory) {
      if (!ov::fs::OVFile(placed).mkdir()) {
        throw ov::OVInvalidArgumentException("Create dir failed", 0);
      }
    } else if (!ov::fs::OVPath::move(ov::fs::OVPath::parse(entry.path()), placed)) {
      throw ov::OVInvalidArgumentException("Move dir failed", 0);
    }
  }
  ov::fs::OVFile old(from);
  old.setAttributes(ov::fs::OVFile::Normal);
  if (!old.rmdir()) throw ov::OVInvalidArgumentException("Delete old sync root failed.", 0);
}

void PVRuntimeInstance::logout() {
  {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    // The pool and the queues stop before the data is cleared, so that nothing writes to the state
    // database while it is being emptied.
    if (_diffPool) _diffPool->stop(true);
    if (!_context) throw ov::OVNullPointerException(0);
    _context->forceStopAndClear();
    _settings.clearAllData();
    clearState();
  }
  // Called after the state mutex has been released, so a listener that reacts from another thread
  // does not block on it.
  if (auto target = listener()) target->restartApplication();
}

// Unlike logout it replaces only the stored password; the sync state and the other settings stay
// as they are.
void PVRuntimeInstance::resetAccountAndReload(bool restart) {
  {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    if (_diffPool) _diffPool->stop(true);
    if (!_context) throw ov::OVNullPointerException(0);
    _context->forceStopAndClear();
    _settings.setUserPass(std::string());
    _settings.serialize();
  }
  if (restart) {
    if (auto target = listener()) target->restartApplication();
  }
}

// Empties the state as far as it can: a failure is logged and not passed on, so logout still gets
// to its restart.
void PVRuntimeInstance::clearState() {
  try {
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    resetSyncState();
    ov::fs::OVPath file = _settings.getAppWritablePath();
    file.setFileName("filecache.db");
    // Opens a session of its own on the same file that the context's stores use; its callers have
    // stopped the queues by then.
    ov::db::OVDBSession session(ov::db::OVDBSQLiteConnector::NAME, file.toString(), 0);
    // The reply cache's table exists only once its module has run; a missing table has
    // nothing to empty.
    std::map<std::string, std::string> tables;
    ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> extraction(new PVFirstRowMapExtraction(tables));
    // Fills `tables` with name and type of each table, so the loop below can skip those that do
    // not exist.
    PVSqlRunner::run(session, "SELECT name, type FROM sqlite_master WHERE type = 'table'", {},
                     extraction);
    for (const char* table : {"folders_map", "path_ignore", "pv_cache"}) {
      if (tables.count(table) == 0) continue;
      PVSqlRunner::run(session, std::string("delete from ") + table, {});
    }
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "emptying the state tables");
  }
}

void PVRuntimeInstance::resetSyncState() {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  if (!_context) throw ov::OVNullPointerException(0);
  _context->files().deleteAll();
  // Read after deleteAll, so that the marker gets the uuid that holds for the state after the
  // reset.
  const std::string uuid = _context->files().metadata().get("uuid", "");
  // Before the first initSyncPath the marker has no path, and then there is no file to bring up to
  // date.
  if (_marker.markerFile.path().empty() || !_marker.markerFile.exists()) return;
  // A marker that names no user is taken over with the new state: the sign-in answers
  // its mismatch by resetting the state and signing in again, which would otherwise
  // meet the same marker for ever. A marker of another user keeps its user.
  auto user = _marker.stamp.find("user");
  // A missing "user" entry and an empty text both count as naming no user; any other value is left
  // untouched.
  if (user == _marker.stamp.end() || (user->is_string() && user->get<std::string>().empty())) {
    _marker.stamp["user"] = _settings.userName();
  }
  // The database has already been reset at this point, so a failed write is logged instead of
  // thrown.
  if (!_marker.rewriteUuid(uuid)) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot write the new uuid into {0}\n", _marker.markerFile.path());
  }
}

// Returns the state that deserialize reports, where 0 is the value login also requires. On any
// other value the modules are not told and keep the settings they have.
uint32_t PVRuntimeInstance::reloadSettings(bool notifyModules) {
  std::lock_guard<std::recursive_mutex> lock(_stateMutex);
  const uint32_t state = _settings.deserialize();
  if (state != 0 || !notifyModules) return state;
  for (auto& entry : _moduleMap) {
    if (!entry.second) throw ov::OVNullPointerException(0);
    const PVSettings::Section section = _settings.getSection(entry.first);
    entry.second->onSettingsChanged(section);
  }
  return 0;
}

}  // namespace pv
