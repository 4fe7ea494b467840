#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/engine/PVCommandGeneration.h"
#include "modules/core/src/engine/PVDirtyPass.h"
#include "modules/core/src/engine/PVListingComparer.h"
#include "modules/core/src/engine/PVRejectedCommandRecovery.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVThreadException.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The sync engine's worker. A started pool owns one thread that first checks the sync
// folder (it must exist, and the full passes wait while its volume has less than 100 MiB
// free; later the downloads wait for that space while the uploads go on: the shortage
// is told, and the sync resumes by itself when space returns), runs the full passes
// (database against the server tree, the three repair passes, local disk against the
// database), and then cycles until stopped: it reports the queues' progress to the
// listener and, whenever both queues are empty, closes the previous batch and runs one
// dirty pass, which replays the folders marked as changed, settles collisions and turns
// changed records into commands; then it waits up to one cycle period (5 s), less when
// what the cycle left behind can go on at once: as soon as both queues have drained and
// either the cycle queued commands (whose outcomes may bring work: a folder made on the
// server, whose files can go up now) or something happened since its pass (a change
// mark, a command that ended), though never sooner after a pass than the pass took (at
// least kQuickCycle), so that passes take at most half of the worker's time. When two
// cycles in a row found nothing to do and nothing is pending (no batch open, no failed
// full pass, no shortage of space, no failed command waiting for room) and the local
// module reports the disk's changes as marks, the worker rests after the period: until a
// change mark, a command that ended, the next failed command due again, or the rest period
// (5 min), whichever comes first.
//
// The pool holds the worker's life, the progress and the retries of failed commands;
// the passes are their own classes (PVFullPasses, PVRepairPasses, PVDirtyPass,
// PVCommandGeneration, PVRejectedCommandRecovery), which the pool owns and runs.
//
// Threads: start and stop(true) come from the runtime's threads; the worker runs every
// pass and is the only thread that pushes commands. stop(false) is for the worker
// itself (and for handlers it calls). A start while the worker runs does nothing.
class OV_API PVDiffPool {
 public:
  // Bytes the sync folder's volume must keep free.
  static constexpr uint64_t kRequiredFreeSpace = 104857600;
  // The back-off of failed commands unless set otherwise (setRetryDelays).
  static constexpr std::chrono::milliseconds kFirstRetryDelay{30000};
  static constexpr std::chrono::milliseconds kLongestRetryDelay{3600000};
  // The first wait of a command that found its local file unreadable or gone.
  static constexpr std::chrono::milliseconds kFirstSettleDelay{2000};

  // Reads the bytes free on the volume of a folder.
  using FreeSpaceProbe = std::function<uint64_t(const ov::fs::OVPath& folder)>;
  // What one turn of the loop saw: whether both queues were empty (an idle cycle) and
  // how many commands the cycle's dirty pass queued.
  struct Cycle {
    bool idle = false;
    uint64_t queued = 0;
    // The time of the cycle's own work (the idle handling and the dirty pass).
    std::chrono::microseconds took{0};
    // The pass waited for the disk to be quiet: it read nothing.
    bool heldForDisk = false;
  };

  PVDiffPool(ov::OVAutoPtr<PVILocalSyncModule> localModule,
             ov::OVAutoPtr<PVISyncModule> serverModule, ov::OVAutoPtr<PVContextInstance> context);
  PVDiffPool(const PVDiffPool&) = delete;
  PVDiffPool& operator=(const PVDiffPool&) = delete;
  ~PVDiffPool();

  // Starts a fresh worker; nothing happens while one runs. Throws std::system_error
  // when the thread cannot be created.
  void start();
  // The seconds a queue still needs: its remaining KiB at `speed` KiB/s (nothing when
  // the speed is not positive), plus one second per queued command; saturated at the
  // largest int64 rather than wrapping.
  static int64_t estimateRemainingSeconds(double remainingKiB, double speed, uint64_t queued);

  // Asks the worker to end (once per run); with `join` waits for it, except on the
  // worker itself. Then closes the open batch and handles refused commands.
  void stop(bool join);
  // A worker exists and no stop has been asked for.
  bool isRunning() const;

  // Receives the worker's failures: a refused sign-in (the worker ends). Too little free
  // space is no failure of the worker: it is told to the listener and waited for.
  ov::OVThreadException exceptionHandler;

  // Set before start. The period between cycles (5 s); the free-space probe (the
  // volume's usable space); a callback after each cycle of the loop, on the worker.
  void setCyclePeriod(std::chrono::milliseconds period) { cyclePeriod = period; }
  // The longest rest between two cycles while nothing happens (5 min); set before start.
  void setRestPeriod(std::chrono::milliseconds period) { restPeriod = period; }
  void setFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace = std::move(probe); }
  std::function<void(const Cycle&)> cycleObserver;

  // A command that failed (for any reason but access rights) leaves its record changed
  // and is made again after a wait: `first` after the first failure, twice as long
  // after each further failure of the same change, at most `longest`. A success or a
  // new change of the item starts over. Set before start; 30 s and 1 h by default.
  void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    firstRetryDelay = first;
    longestRetryDelay = longest;
  }

 private:
  void run(bool initial);
  enum class FullPassResult { Done, Failed, Stopped };
  // The full passes of a start: Done (also for a missing root or a refused sign-in,
  // which are reported), Failed (logged; run again later), Stopped (a stop came first).
  FullPassResult runFullPasses();
  // Most idle cycles between two attempts of a full pass that keeps failing.
  static constexpr int kLongestFullPassBackOff = 12;
  // A dirty pass that held at least this many records gives the free memory back.
  static constexpr uint64_t kReleaseAfterRecords = 5000;
  void reportProgress();
  bool isWorkerThread() const;
  bool rootExists() const;
  void reportMissingRoot();
  // False when the sync folder's volume has less than kRequiredFreeSpace free: the
  // shortage is told to the listener once until space returns (and its return then);
  // the worker keeps running, the full passes of a start wait for the space, the dirty
  // passes go on while the downloads wait for room. Worker thread.
  bool checkFreeSpace();
  // Waits one cycle period or until a stop is asked for; false on a stop.
  bool waitCycle();
  // The wait after a cycle (see the class): `seen` is the activity count its pass ended
  // with, `queued` whether it queued commands, `took` how long it ran.
  void waitAfterCycle(uint64_t seen, bool queued, std::chrono::microseconds took);
  // The least wait after a pass that left work behind.
  static constexpr std::chrono::milliseconds kQuickCycle{100};
  // A pass waits until the disk has been quiet this long, and never longer in a row
  // than kLongestDiskWait (see PVDirtyPass::setDiskQuiet).
  static constexpr std::chrono::milliseconds kDiskQuiet{150};
  static constexpr std::chrono::milliseconds kLongestDiskWait{2000};
  // How long after the engine's own work on the disk what the watcher hears may still
  // be that work (its notices come a moment later).
  static constexpr std::chrono::milliseconds kOwnDiskEcho{1000};
  // Whether the worker may rest after a cycle that found nothing, the second in a row
  // (see the class).
  bool mayRest(const Cycle& cycle, bool fullPassPending) const;
  // Waits until the engine's activity counts past `seen` (a mark, an ended command),
  // the next failed command is due, the rest period ends or a stop is asked for.
  void rest(uint64_t seen);

  void notifyProgressStart();
  bool onQueuesIdle();

  // Failed commands tried again. Takes the failures of both queues into `retries`, then
  // hands on again (a new `updated` time) the records whose wait is over, with their
  // folders marked changed, forgets those in step again or changed since, and tells the
  // listener how many wait when that changed. Worker thread (or the stopping thread once
  // the worker has ended), with both queues empty.
  void scheduleRetries();

  ov::OVAutoPtr<PVIContextNotificationListener> listener() const;

  ov::OVAutoPtr<PVISyncModule> serverModule;
  ov::OVAutoPtr<PVILocalSyncModule> localModule;
  ov::OVAutoPtr<PVContextInstance> context;
  std::unique_ptr<std::thread> worker;
  std::mutex mutex;
  std::condition_variable wakeUp;
  std::atomic<int32_t> idle{1};
  std::atomic<bool> stopRequested{true};

  std::atomic<bool> workerAlive{false};
  std::atomic<std::thread::id> workerId{};
  // Serialises start and the joining stop of the runtime's threads.
  std::mutex control;
  std::chrono::milliseconds cyclePeriod{5000};
  std::chrono::milliseconds restPeriod{300000};
  FreeSpaceProbe freeSpace;

  // One record whose command failed (keyed by stored path in `retries`).
  struct Retry {
    std::string change;  // states, tag and hash of the record that failed
    std::chrono::milliseconds delay{0};
    std::chrono::steady_clock::time_point due;
    // The free bytes a download waits for (then `due` does not count); 0 for none.
    uint64_t room = 0;
    bool handedOn = false;
    // The command found its local file unreadable or gone: nothing failed to reach the
    // server, so the user is not told of it as of a change that could not be sent.
    bool settling = false;
  };
  std::chrono::milliseconds firstRetryDelay{kFirstRetryDelay};
  std::chrono::milliseconds longestRetryDelay{kLongestRetryDelay};
  // Worker thread only.
  std::map<std::string, Retry> retries;
  bool retryNoticeGiven = false;
  // The count of waiting changes the listener was told last (onChangesWaiting).
  int32_t waitingTold = 0;
  // The files the server had no room for (stored path -> its answer, 507 or 413, and
  // the path shown), while they wait; whether the user was told of them.
  std::map<std::string, std::pair<int, std::string>> serverRefused;
  bool fullServerNoticeGiven = false;
  // The last free-space check found too little (reported once).
  bool spaceShort = false;
  // Turns the dirty pass's records into commands; counts what it queued this cycle.
  // Worker thread only (built last: it shares the modules and the context above).
  PVCommandGeneration commands;
  // Moves aside what the server refused and the stray root files; its missing-folder
  // notice is given once per start.
  PVRejectedCommandRecovery rejected;
  // The dirty pass of each idle cycle, with its cursor and what it has compared.
  PVDirtyPass dirty;
};

}  // namespace pv
