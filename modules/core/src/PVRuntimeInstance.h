#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/PVSyncRootMarker.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/diff/PVCommandQueues.h"
#include "modules/core/src/diff/PVQueueCounter.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVThreadException.h"
#include "runtime/fs/OVPath.h"
#include "runtime/platform/OVRouteWatch.h"
#include "runtime/threads/OVBackgroundTaskManager.h"

// The version of the sync core's library interface, 0x10000; looked up by name.
extern "C" OV_API int get_module_parvel_core_version();

namespace pv {

class PVDiffPool;

// The spine of the sync core: one object per run of the program. It reads the
// settings, owns the context (queues and state database), the two built-in modules, the
// diff pool and the task manager, signs the account in, follows connectivity and drives
// the engine through its states, telling the core listener about each transition.
//
// Threads: the shell calls it from its GUI thread and from worker threads, the
// connectivity task from the task manager's thread, and a start after regained
// connectivity from a start-delay thread. One mutex serialises every change of the run
// state (login, start, pause, stop and the maintenance operations), so overlapping calls
// never start a second worker for a queue or the diff pool; the state queries read
// atomics and never wait. Listener calls run on the thread of the operation.
class OV_API PVRuntimeInstance : public ov::OVRef {
 public:
  enum PVRuntimeState : int32_t {
    PVRuntimeStateStarting = 2,
    PVRuntimeStateRunning = 3,
    PVRuntimeStatePausing = 4,
    PVRuntimeStatePaused = 5,
    PVRuntimeStateStopping = 8,
    PVRuntimeStateStopped = 9,
    PVRuntimeStateWaitingForNetwork = 10,
  };

  // How the two built-in modules are made. The composition root (the program, a test)
  // installs both creators with setModuleFactory; no module installs itself. A creator
  // that is missing or gives nothing makes the construction fail with
  // ov::OVNullPointerException.
  struct ModuleFactory {
    std::function<ov::OVAutoPtr<PVILocalSyncModule>()> createLocal;
    std::function<ov::OVAutoPtr<PVISyncModule>()> createServer;
  };
  // Process-wide; used by every instance constructed afterwards. Thread-safe.
  static void setModuleFactory(ModuleFactory factory);
  static ModuleFactory moduleFactory();

  // Whether the host can be reached (see ov::net::OVInternetConnectionStateNotifier).
  using ConnectivityProbe = std::function<bool(const std::string& host)>;

  // Reads the settings at `settingsPath`, creates the task manager, the two queue
  // counters, the context over the settings' folder (its failures pass out) and the two
  // built-in modules. `listener` receives the core's events.
  PVRuntimeInstance(const ov::fs::OVPath& settingsPath,
                    ov::OVAutoPtr<PVIContextNotificationListener> listener);
  PVRuntimeInstance(const PVRuntimeInstance&) = delete;
  PVRuntimeInstance& operator=(const PVRuntimeInstance&) = delete;
  // Stops everything and joins every thread it started; never throws (a failing stop is
  // logged and the teardown goes on).
  ~PVRuntimeInstance() override;

  // Receives the fatal failures of the start, the diff pool and the dispatchers;
  // dropped while no handler is set. A failure of the start arrives on the thread that
  // started. One of the diff pool's or a dispatcher's thread arrives, in order, on a
  // thread of the runtime's own: a handler that pauses or resets the engine from there
  // never waits for the very thread that a pause on another thread is waiting to end.
  ov::OVThreadException exceptionHandler;

  // Creates and registers the two built-in modules (the argument is not used).
  void loadModules(const std::string& unused);
  // Registers a server-side module: appended to modules(), and found by its name unless
  // an earlier module has that name. Throws ov::OVNullPointerException for null.
  void addModule(PVISyncModule* module);
  // The module registered under `name`; empty when there is none.
  ov::OVAutoPtr<PVISyncModule> getModuleByName(const std::string& name) const;

  // Signs in: checks the settings (ov::OVInvalidArgumentException when their state is
  // not 0), prepares the sync folder's markers (ov::OVException from the folder,
  // PVMismatchUserException for a folder of another user), initialises the modules
  // (PVRuntimeException when one cannot be set up: no connection, or no account root),
  // makes a new diff pool, leaves the engine paused and (re)starts the connectivity
  // task: a report of "connected" starts the engine after the start delay. A second
  // login replaces the connectivity task. On failure nothing is signed in.
  void login(bool unused = false);
  bool isLoggedIn() const { return _loggedIn; }

  // Starts the engine with every failure handled; true when it went through. Offline it
  // pauses and waits for the network. An authentication failure is forwarded to
  // exceptionHandler (no pause); any other failure pauses, then goes to
  // exceptionHandler (PVRuntimeException) or to the listener's notice (level 2).
  // Throws only what the pause after a failure throws. A start while running does
  // nothing and gives true.
  bool protectedStart();
  bool start() { return protectedStart(); }
  // Starts without failure handling: the queues, the local module, the modules in
  // order, then the diff pool. Does nothing before login or while running.
  void startUnguarded();
  // Stops the diff pool, the queues, the local module and the modules (each with
  // `stopModules`). A module that fails to stop throws PVRuntimeException and leaves
  // the state Pausing.
  void pause(bool stopModules, bool notifyListener);
  // Stops the diff pool, the queues, the modules and the connectivity task (for the
  // rest of the instance's life) and removes a drive letter of the folder. A module
  // that fails to stop throws PVRuntimeException and leaves the state Stopping.
  void stop();
  // Gentle stop of the output queue's worker, then the input queue's.
  void wait();

  bool isRunning() const;
  bool isNotRunning() const;
  PVRuntimeState getState() const { return static_cast<PVRuntimeState>(_state.load()); }
  // Shows a transition at once (the shell sets Pausing or Starting before it hands the
  // operation to a worker thread).
  void setState(PVRuntimeState state) { _state = state; }
  bool isConnectedToInternet() const { return _connected; }

  const PVSettings& getSettings() const { return _settings; }
  PVSettings& getSettingsWritable() { return _settings; }
  ov::OVAutoPtr<PVContextInstance> getContext() const { return _context; }
  PVContextInstance* context() const { return _context.get(); }
  std::vector<ov::OVAutoPtr<PVISyncModule>>& modules() { return _modules; }
  ov::OVAutoPtr<PVILocalSyncModule> localModule() const { return _localModule; }
  ov::threads::OVBackgroundTaskManager* taskManager() const { return _taskManager.get(); }

  // The shell's Explorer-verb callables, kept until destruction and never invoked.
  void addRegister(std::function<void()> callback) { _registerCallback = std::move(callback); }
  void removeRegister(std::function<void()> callback) { _unregisterCallback = std::move(callback); }

  // Connectivity, set before login: how the probe host is asked (the system's view by
  // default), how often (1000 ms), and the wait before a start once connected (five
  // steps of one second; the wait ends early when the connection is lost).
  // The built-in check is asked at sign-in, after the system reports a change of its
  // links, addresses or routes, after a request to a server failed for want of a
  // connection (ov::net::reportRequestFailure), and every interval while offline; online
  // and unchanged it asks nothing. A probe set here is asked every interval: nothing
  // tells when its answer changes. So is the built-in one where the system's changes
  // cannot be followed.
  void setConnectivityProbe(ConnectivityProbe probe);
  void setConnectivityInterval(std::chrono::milliseconds interval);
  void setStartDelayStep(std::chrono::milliseconds step);
  // The engine's cycle between passes (5000 ms), set before login; 0 keeps the default.
  void setCyclePeriod(std::chrono::milliseconds period);
  // The back-off of failed commands (PVDiffPool::setRetryDelays): the wait after the
  // first failure, doubled after each further one up to `longest`; 30 s and 1 h by
  // default. Set before login; a value of 0 keeps that default.
  void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest);

  // Maintenance.
  //
  // Moves the sync folder to `target` (which must not exist: ov::OVInvalidArgumentException
  // "Destination path '...' exists", nothing stopped) and restarts the engine there.
  // Within one volume the folder is renamed; across volumes its tree is recreated, the
  // files moved and the old folder removed. Failed file operations throw
  // ov::OVInvalidArgumentException, a failed preparation of the new folder
  // PVRuntimeException "Cannot initialize sync path.", unsaved settings
  // PVRuntimeException "Cannot store settings."; the steps done stay done.
  void move(ov::fs::OVPath target);
  // Stops the diff pool and the queues, deletes the settings, clears the sync state and
  // asks the listener for a restart.
  void logout();
  // Stops the diff pool and the queues, forgets the password and saves the settings;
  // with `restart` asks the listener for a restart.
  void resetAccountAndReload(bool restart);
  // resetSyncState, then empties the folder map, the ignore rules and the reply cache.
  // Never throws: a failure is logged.
  void clearState();
  // Empties the file journal (the database gets a new uuid) and writes that uuid into
  // the sync folder's marker, when this instance has prepared one.
  void resetSyncState();
  // Re-reads the settings file and returns its state (PVSettings::State bits); with
  // `notifyModules` and a state of 0, hands each module its section.
  uint32_t reloadSettings(bool notifyModules);

 private:
  using OutputCounter = PVOutputQueueCounter;
  using InputCounter = PVInputQueueCounter;

  struct DelayThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The failures of the engine's threads, handed to exceptionHandler on a thread of
  // their own (started with the first one).
  struct EngineFaults {
    std::mutex mutex;
    std::condition_variable wake;
    std::list<std::exception_ptr> pending;
    bool closed = false;
    std::thread thread;
    std::thread::id threadId;
  };
  void forwardEngineFault(std::exception_ptr error);
  void closeEngineFaults();

  // The sync folder's mount was taken away by another program. Mounted again: a running
  // engine is paused and started again, so that its full passes take up what was done
  // in the bare folder meanwhile and the watcher watches the new mount. Not mounted
  // again: the engine is paused and the listener told. The layer's thread; never throws.
  void onMountTaken(bool mountedAgain, const std::string& reason);
  // Guards the layer's calls of onMountTaken against the destruction.
  struct MountGuard {
    std::mutex mutex;
    PVRuntimeInstance* owner = nullptr;
  };
  std::shared_ptr<MountGuard> _mountGuard;

  bool initSyncPath();
  void onConnectivity(bool connected);
  // Starts following the notices that connectivity may have changed (once per instance):
  // each marks the connectivity task and runs it at once.
  void followNetworkChanges();
  void spawnStartDelay(uint64_t generation);
  void startAfterDelay(uint64_t generation);
  void joinDelayThreads(bool onlyFinished);
  bool protectedStartLocked();
  void startUnguardedLocked();
  void pauseLocked(bool stopModules, bool notifyListener);
  // The steps of stop before the task manager; under the state mutex.
  void stopEngineLocked();
  void stopLocalModule(const char* logLine);
  void stopModules(bool force, bool logSteps);
  void forwardCurrent();
  void moveAcrossVolumes(const ov::fs::OVPath& from, const ov::fs::OVPath& to);
  ov::OVAutoPtr<PVIContextNotificationListener> listener() const;

  ov::OVAutoPtr<OutputCounter> _outputCounter;
  ov::OVAutoPtr<InputCounter> _inputCounter;
  std::atomic<bool> _connected{false};
  ov::fs::OVPath _settingsPath;
  ov::fs::OVPath _cachePath;
  PVSettings _settings;
  std::unique_ptr<PVDiffPool> _diffPool;
  std::vector<ov::OVAutoPtr<PVISyncModule>> _modules;
  std::map<std::string, ov::OVAutoPtr<PVISyncModule>> _moduleMap;
  ov::OVAutoPtr<PVILocalSyncModule> _localModule;
  ov::OVAutoPtr<PVContextInstance> _context;
  std::unique_ptr<ov::threads::OVBackgroundTaskManager> _taskManager;
  PVSyncRootMarker _marker;
  std::atomic<int32_t> _state{PVRuntimeStateStopped};
  std::atomic<bool> _loggedIn{false};
  std::function<void()> _registerCallback;
  std::function<void()> _unregisterCallback;

  // Serialises the changes of the run state; recursive so that a maintenance operation
  // can run its parts as one. Never held while the task manager is stopped or a
  // start-delay thread joined (both may wait for it).
  mutable std::recursive_mutex _stateMutex;

  // Connectivity and the start-delay threads.
  ConnectivityProbe _probe;
  std::chrono::milliseconds _interval{1000};
  std::chrono::milliseconds _cyclePeriod{0};        // under _stateMutex; 0: the pool's own
  std::chrono::milliseconds _firstRetryDelay{0};    // under _stateMutex; 0: the pool's own
  std::chrono::milliseconds _longestRetryDelay{0};  // under _stateMutex; 0: the pool's own
  std::chrono::milliseconds _delayStep{1000};
  // Set by the first stop: connectivity reports change nothing afterwards.
  std::atomic<bool> _connectivityEnded{false};
  // Set by a notice that connectivity may have changed (the system's network, a failed
  // request) until the connectivity task's next run takes it.
  std::shared_ptr<std::atomic<bool>> _connectivityNotice =
      std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<ov::platform::OVRouteWatch> _routeWatch;  // made at the first login
  uint64_t _failureListener = 0;                            // 0: none
  // Each report counts up; a start-delay thread ends when a newer report came.
  std::atomic<uint64_t> _generation{0};
  std::mutex _delayMutex;
  std::condition_variable _delayWake;
  bool _closing = false;  // under _delayMutex
  std::list<DelayThread> _delayThreads;

  std::shared_ptr<EngineFaults> _engineFaults = std::make_shared<EngineFaults>();

  // Under _stateMutex: a start has begun and no pause or stop has ended it since;
  // and a start went all the way through.
  bool _engineUp = false;
  bool _engineRunning = false;
};

}  // namespace pv
