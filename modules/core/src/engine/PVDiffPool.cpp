#include "modules/core/src/engine/PVDiffPool.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/diff/PVQueueDispatcherBase.h"
#include "modules/core/src/engine/PVCommandGeneration.h"
#include "modules/core/src/engine/PVDirtyPass.h"
#include "modules/core/src/engine/PVFullPasses.h"
#include "modules/core/src/engine/PVRepairPasses.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVFile.h"
#include "runtime/platform/OVFreeMemory.h"
#include "webdav/PVException.h"

namespace pv {

namespace {

const char* const kNoSpace = "Not enought space to run runtime.";
const char* const kMissingRootTitle = "Error";
const char* const kMissingRoot = "Sync directory not found, closing program.";

}  // namespace

PVDiffPool::PVDiffPool(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                       ov::OVAutoPtr<PVISyncModule> serverModule,
                       ov::OVAutoPtr<PVContextInstance> context)
    : serverModule(std::move(serverModule)),
      localModule(std::move(localModule)),
      context(std::move(context)),
      freeSpace(
          [](const ov::fs::OVPath& folder) { return ov::fs::OVFile(folder).getUsableFreeSpace(); }),
      commands(this->localModule, this->serverModule, this->context,
               [this] { notifyProgressStart(); }),
      rejected(this->localModule, this->serverModule, this->context),
      dirty(
          this->localModule, this->serverModule, this->context, commands, rejected, stopRequested,
          [this] { scheduleRetries(); },
          // A short disk holds back the downloads alone (each waits for room): the pass
          // goes on for the uploads, which need no local space.
          [this] {
            checkFreeSpace();
            return true;
          }) {
  dirty.setDiskQuiet(kDiskQuiet, kLongestDiskWait, kOwnDiskEcho);
}

PVDiffPool::~PVDiffPool() {
  try {
    stop(true);
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "stopping the comparison pool");
  }
  std::lock_guard<std::mutex> lock(control);
  if (worker && worker->joinable()) {
    if (isWorkerThread()) {
      worker->detach();
    } else {
      worker->join();
    }
  }
}

bool PVDiffPool::isWorkerThread() const {
  return workerAlive && std::this_thread::get_id() == workerId;
}

bool PVDiffPool::isRunning() const { return workerAlive && !stopRequested; }

void PVDiffPool::start() {
  if (isWorkerThread()) return;
  std::lock_guard<std::mutex> guard(control);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (workerAlive && !stopRequested) return;
  }
  // A worker that is ending is let finish first (never joined under `mutex`).
  if (worker && worker->joinable()) worker->join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = false;
    dirty.reset();
    rejected.resetNotice();
    retries.clear();
    retryNoticeGiven = false;
    // What waited is handed on by the new start's passes.
    if (waitingTold != 0) {
      waitingTold = 0;
      ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
      if (target) target->onChangesWaiting(0);
    }
    fullServerNoticeGiven = false;
    serverRefused.clear();
    spaceShort = false;
    workerAlive = true;
  }
  // A mark or an ended command ends the worker's rest.
  context->activity().setWaker(this, [this] {
    std::lock_guard<std::mutex> lock(mutex);
    wakeUp.notify_all();
  });
  try {
    worker.reset(new std::thread([this] {
      workerId = std::this_thread::get_id();
      try {
        run(true);
      } catch (...) {
        OV_LOG(ov::OV_LOG_ERROR, "Diff pool worker ended by an exception\n");
      }
      workerAlive = false;
    }));
  } catch (...) {
    workerAlive = false;
    stopRequested = true;
    throw;
  }
}

void PVDiffPool::stop(bool join) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopRequested) return;
    stopRequested = true;
    wakeUp.notify_all();
  }
  if (join && !isWorkerThread()) {
    std::lock_guard<std::mutex> guard(control);
    if (worker && worker->joinable()) worker->join();
  }
  context->activity().clearWaker(this);
  // The stop itself has happened: a failure while closing the batch (the listener, the
  // store, a file move) is logged, so that the caller goes on pausing or stopping.
  try {
    onQueuesIdle();
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot close the batch at the stop: {0}\n", error.message());
  } catch (...) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot close the batch at the stop\n");
  }
  OV_LOG(ov::OV_LOG_INFO, "Stopped diff pool.\n");
}

ov::OVAutoPtr<PVIContextNotificationListener> PVDiffPool::listener() const {
  return context->notification();
}

bool PVDiffPool::rootExists() const {
  return ov::fs::OVFile(localModule->getRootDirectory()).directoryExists();
}

void PVDiffPool::reportMissingRoot() {
  stop(false);
  ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
  if (target) target->fatalError(kMissingRootTitle, kMissingRoot);
}

bool PVDiffPool::checkFreeSpace() {
  const ov::fs::OVPath root = localModule->getRootDirectory();
  const uint64_t available = freeSpace(root);
  if (available >= kRequiredFreeSpace) {
    if (spaceShort) {
      OV_LOG(ov::OV_LOG_INFO, "Free space in the sync folder again: syncing\n");
      ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
      if (target) {
        target->notify(2, "There is free space in the sync folder again: syncing.");
        target->onFreeSpaceWait(false);
      }
    }
    spaceShort = false;
    return true;
  }
  // The worker stays and looks again each cycle (it does not rest meanwhile), so that
  // the sync goes on by itself once space returns; the shortage is told once until then.
  // Nothing is forwarded to exceptionHandler: a pause there would wait for a start that
  // nobody gives.
  if (!spaceShort) {
    spaceShort = true;
    OV_LOG(ov::OV_LOG_ERROR, "{0} {1} bytes free, {2} needed\n", kNoSpace, available,
           kRequiredFreeSpace);
    ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
    if (target) {
      target->notify(2,
                     "The disk of the sync folder is full: downloads wait until 100 MB are "
                     "free; uploads go on.");
      target->onFreeSpaceWait(true);
    }
  }
  return false;
}

bool PVDiffPool::waitCycle() {
  std::unique_lock<std::mutex> lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(cyclePeriod);
  const auto deadline = (std::chrono::steady_clock::time_point::max() - now < period)
                            ? std::chrono::steady_clock::time_point::max()
                            : now + period;
  return !wakeUp.wait_until(lock, deadline, [this] { return stopRequested.load(); });
}

void PVDiffPool::waitAfterCycle(uint64_t seen, bool queued, std::chrono::microseconds took) {
  PVEngineActivity& activity = context->activity();
  const auto now = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(cyclePeriod);
  const auto deadline = (std::chrono::steady_clock::time_point::max() - now < period)
                            ? std::chrono::steady_clock::time_point::max()
                            : now + period;
  const auto earliest =
      std::min(deadline, now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::max<std::chrono::microseconds>(took, kQuickCycle)));
  const auto drained = [this] {
    return context->inputQueue().waiting() == 0 && context->outputQueue().waiting() == 0;
  };
  std::unique_lock<std::mutex> lock(mutex);
  activity.setResting(true);
  const bool workLeft = wakeUp.wait_until(lock, deadline, [&] {
    return stopRequested.load() || ((queued || activity.count() != seen) && drained());
  });
  activity.setResting(false);
  // What is left goes on no sooner than `earliest`: a wait with no work left has no
  // second wake-up.
  if (workLeft) wakeUp.wait_until(lock, earliest, [this] { return stopRequested.load(); });
}

bool PVDiffPool::mayRest(const Cycle& cycle, bool fullPassPending) const {
  if (!cycle.idle || cycle.queued != 0 || fullPassPending || spaceShort || idle.load() != 1) {
    return false;
  }
  if (!localModule->reportsChanges()) return false;  // the disk is looked at by the clock
  for (const auto& entry : retries) {
    if (entry.second.room > 0) return false;  // the free space is looked at each cycle
  }
  return true;
}

void PVDiffPool::rest(uint64_t seen) {
  PVEngineActivity& activity = context->activity();
  const auto now = std::chrono::steady_clock::now();
  auto deadline = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(restPeriod);
  for (const auto& entry : retries) {
    if (entry.second.room == 0 && !entry.second.handedOn) {
      deadline = std::min(deadline, entry.second.due);
    }
  }
  // A comparison of the server's tree asked for later ends the rest when it is due.
  if (const auto requested = activity.serverPassDue()) {
    deadline = std::max(now, std::min(deadline, *requested));
  }
  std::unique_lock<std::mutex> lock(mutex);
  activity.setResting(true);
  wakeUp.wait_until(lock, deadline,
                    [&] { return stopRequested.load() || activity.count() != seen; });
  activity.setResting(false);
}

PVDiffPool::FullPassResult PVDiffPool::runFullPasses() {
  try {
    if (!rootExists()) {
      reportMissingRoot();
      return FullPassResult::Done;
    }
    // The full passes wait for the space they may need.
    while (!checkFreeSpace()) {
      if (!waitCycle()) return FullPassResult::Stopped;
    }
    if (stopRequested) return FullPassResult::Stopped;
    context->files().clearMemdb();
    if (!stopRequested) {
      // A stop is looked at between the passes as well as inside them.
      // Each pass lets go of its listings; what they took goes back to the system
      // before the next pass, whose listings are read on other threads.
      // What asked for the server's tree again before this pass began is answered by it.
      context->activity().takeServerPassRequest();
      PVFullPasses full(context, stopRequested);
      full.RefreshModuleJournal(serverModule);
      ov::platform::OVFreeMemory::release();
      PVRepairPasses repair(context);
      if (!stopRequested) repair.refreshFilesName(localModule);
      if (!stopRequested) repair.refreshFilesUID(localModule);
      if (!stopRequested) repair.refreshPlaceholders(localModule);
      ov::platform::OVFreeMemory::release();
      if (!stopRequested) full.RefreshJournal(localModule);
      ov::platform::OVFreeMemory::release();
    }
    return FullPassResult::Done;
  } catch (const PVAuthenticationException&) {
    exceptionHandler.forward(std::current_exception());
    return FullPassResult::Done;
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Exception in the recursive diff: {0}\n", error.message());
  } catch (...) {
    OV_LOG(ov::OV_LOG_ERROR, "Exception in the recursive diff\n");
  }
  // Only the full passes bring what changed while the program was not running (a first
  // sync brings everything): a failed one (a busy database, a server out of reach) is
  // run again, never given up.
  return FullPassResult::Failed;
}

void PVDiffPool::run(bool initial) {
  notifyProgressStart();
  bool firstIdleCycle = true;
  // Commands the local queue had taken when the worker last looked.
  uint64_t localPushesSeen = 0;
  // A failed full pass is run again at an idle cycle: the next one, then after twice as
  // many idle cycles each time it fails again, at most kLongestFullPassBackOff.
  bool fullPassPending = false;
  int fullPassBackOff = 0;
  // Idle cycles in a row that queued nothing: after two the tree has settled.
  int quietCycles = 0;
  int idleCyclesToWait = 0;
  const auto fullPassFailed = [&]() {
    fullPassPending = true;
    idleCyclesToWait = fullPassBackOff;
    fullPassBackOff = std::min(std::max(1, fullPassBackOff * 2), kLongestFullPassBackOff);
    OV_LOG(ov::OV_LOG_INFO, "The full pass runs again in {0} idle cycles\n", idleCyclesToWait);
  };
  if (initial) {
    const FullPassResult result = runFullPasses();
    if (result == FullPassResult::Stopped) return;
    if (result == FullPassResult::Failed) fullPassFailed();
  }

  for (;;) {
    if (stopRequested) break;
    reportProgress();
    Cycle cycle;
    commands.resetQueued();
    const auto cycleStart = std::chrono::steady_clock::now();
    // What the cycle itself marks counts too: a cycle that leaves work behind is
    // followed by another.
    const uint64_t activityBefore = context->activity().count();
    // A change heard from outside after this point may come after the pass read the
    // marks: the next pass then follows as after queued work, not a cycle period later.
    const uint64_t heardBefore = context->activity().heard();
    // A full pass writes rows and queues nothing: the dirty passes after it turn them
    // into commands, so the worker does not rest right after one.
    bool ranFullPass = false;
    // A pass that failed (the state database on a full disk) left its marks and rows for
    // the next one: the worker goes on by the cycle period and never rests on them.
    bool diffFailed = false;
    try {
      if (!rootExists()) {
        reportMissingRoot();
      } else if (context->inputQueue().waiting() == 0 && context->outputQueue().waiting() == 0) {
        // Only long transfers left on the side lanes: the dirty pass goes on beside them
        // (it leaves their items alone); the batch closes once they are done too.
        const bool drained =
            context->inputQueue().size() == 0 && context->outputQueue().size() == 0;
        cycle.idle = drained;
        if (drained) {
          // The batch is not over while a pass waits for the disk to be quiet: its
          // changes are still to come.
          if (firstIdleCycle) {
            firstIdleCycle = false;
          } else if (!dirty.waitedForDisk()) {
            onQueuesIdle();
          }
          if (context->outputQueue().stateListener)
            context->outputQueue().stateListener->resetTotal();
          if (context->inputQueue().stateListener)
            context->inputQueue().stateListener->resetTotal();
        }
        // A missed change notice is caught up by a full pass at the next idle cycle once
        // the request is due (a failed full pass already pending keeps its back-off).
        const auto requested = context->activity().serverPassDue();
        if (!fullPassPending && requested && *requested <= std::chrono::steady_clock::now()) {
          OV_LOG(ov::OV_LOG_INFO, "The server's tree is compared again\n");
          fullPassPending = true;
          idleCyclesToWait = 0;
        }
        if (drained && fullPassPending && idleCyclesToWait-- <= 0) {
          fullPassPending = false;
          ranFullPass = true;
          const FullPassResult result = runFullPasses();
          if (result == FullPassResult::Stopped) continue;
          if (result == FullPassResult::Failed) fullPassFailed();
        } else {
          // Local commands queued since the last look, or still queued: the engine has
          // been working on the disk until now.
          const uint64_t localPushes = context->inputQueue().pushedSoFar();
          if (localPushes != localPushesSeen || context->inputQueue().size() != 0) {
            localPushesSeen = localPushes;
            dirty.noteOwnDiskWork(std::chrono::steady_clock::now());
          }
          dirty.run();
          cycle.heldForDisk = dirty.waitedForDisk();
          // A pass that held many records in its tree gives back what they took (a
          // release walks every free block of the heap: a small pass is not worth it).
          if (dirty.recordsHeld() >= kReleaseAfterRecords) ov::platform::OVFreeMemory::release();
        }
      }
    } catch (const PVAuthenticationException&) {
      stop(false);
      exceptionHandler.forward(std::current_exception());
    } catch (const ov::OVException& error) {
      OV_LOG(ov::OV_LOG_ERROR, "Exception in the dirty diff: {0}\n", error.message());
      diffFailed = true;
    } catch (...) {
      OV_LOG(ov::OV_LOG_ERROR, "Exception in the dirty diff\n");
      diffFailed = true;
    }
    cycle.took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - cycleStart);
    reportProgress();
    cycle.queued = commands.queued();
    if (cycleObserver) cycleObserver(cycle);
    if (stopRequested) continue;
    // A pass that waited for the disk comes again after the least wait, and so does one
    // during which a change was heard.
    const bool heardSince = context->activity().heard() != heardBefore;
    quietCycles = cycle.idle && cycle.queued == 0 && !cycle.heldForDisk && !ranFullPass &&
                          !heardSince && !diffFailed
                      ? quietCycles + 1
                      : 0;
    waitAfterCycle(context->activity().count(),
                   cycle.queued != 0 || cycle.heldForDisk || heardSince, cycle.took);
    if (!stopRequested && quietCycles >= 2 && mayRest(cycle, fullPassPending)) {
      rest(activityBefore);
    }
  }
  OV_LOG(ov::OV_LOG_INFO, "Stopping diff pool.\n");
}

int64_t PVDiffPool::estimateRemainingSeconds(double remainingKiB, double speed, uint64_t queued) {
  constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();
  uint64_t estimate = 0;
  if (speed > 0 && remainingKiB > 0) {
    const double seconds = remainingKiB / speed;
    // A measured speed near zero (or an infinite amount) would not fit: the estimate
    // stays the longest time instead of turning negative.
    if (!(seconds < 9223372036854775808.0)) return kLongest;
    estimate = static_cast<uint64_t>(seconds);
  }
  if (queued > static_cast<uint64_t>(kLongest) - estimate) return kLongest;
  return static_cast<int64_t>(estimate + queued);
}

void PVDiffPool::reportProgress() {
  auto figures = [](auto& queue, double speed) {
    PVProgressFigures result;
    result.speed = speed;
    if (queue.stateListener) {
      result.amount = queue.stateListener->remainingKiB();
      result.count = queue.stateListener->pendingTransfers();
      result.stalled = queue.stateListener->stalled();
    }
    result.remainingSeconds = estimateRemainingSeconds(result.amount, speed, queue.size());
    return result;
  };
  const PVProgressFigures upload = figures(context->outputQueue(), serverModule->getUploadSpeed());
  const PVProgressFigures download =
      figures(context->inputQueue(), serverModule->getDownloadSpeed());
  ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
  if (target) target->onProgressChanged(0.0, upload, download);
}

void PVDiffPool::notifyProgressStart() {
  int32_t expected = 1;
  if (!idle.compare_exchange_strong(expected, 0)) return;
  ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
  if (target) target->onProgressStarted();
}

bool PVDiffPool::onQueuesIdle() {
  if (context->outputQueue().stateListener) context->outputQueue().stateListener->resetTotal();
  if (context->inputQueue().stateListener) context->inputQueue().stateListener->resetTotal();
  // The failures of the batch are counted before its end is told: a batch that leaves
  // changes waiting is not a completed sync.
  scheduleRetries();
  int32_t expected = 0;
  if (idle.compare_exchange_strong(expected, 1)) {
    ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
    if (target) target->onProgressFinished();
  }
  return rejected.run();
}

// --- Failed commands ---------------------------------------------------------------

namespace {

// The record a command carries; null for a command of another kind.
template <class Command>
const PVFile* recordOf(Command* command) {
  if (auto* c = dynamic_cast<cmd::PVCCreateFile*>(command)) return &c->file;
  if (auto* c = dynamic_cast<cmd::PVCUpdateFile*>(command)) return &c->file;
  if (auto* c = dynamic_cast<cmd::PVCDeleteFile*>(command)) return &c->file;
  if (auto* c = dynamic_cast<cmd::PVCCreateDir*>(command)) return &c->file;
  if (auto* c = dynamic_cast<cmd::PVCUpdateDir*>(command)) return &c->file;
  if (auto* c = dynamic_cast<cmd::PVCDeleteDir*>(command)) return &c->file;
  if (auto* c = dynamic_cast<cmd::PVCMoveFile*>(command)) return &c->file;
  if (auto* c = dynamic_cast<cmd::PVCMovePath*>(command)) return &c->file;
  return nullptr;
}

// What a retry compares to tell a new change of the item from the one that failed.
std::string changeOf(const PVFile& record) {
  return std::to_string(record.localState) + ',' + std::to_string(record.remoteState) + '\n' +
         record.etag.packedHash() + '\n' + record.hash.packedHash() + '\n' + record.pathRename;
}

// The server's answer when it has no room for an upload: 507 (Insufficient Storage)
// or 413 (the file is larger than it takes); 0 for any other failure.
int serverRefusal(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    const std::string what = failure.what();
    for (int status : {507, 413}) {
      if (what.find("[" + std::to_string(status) + "]") != std::string::npos) return status;
    }
  } catch (...) {
  }
  return 0;
}

// Whether a command failed with an `Exception`.
template <class Exception>
bool failedWith(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Exception&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

void PVDiffPool::scheduleRetries() {
  PVFileStorage& store = context->files();
  const auto now = std::chrono::steady_clock::now();
  // A refusal for want of room among the failures taken now.
  bool refusedNow = false;
  auto take = [&](const PVFile* record, const std::exception_ptr& error) {
    if (!record || record->path.empty()) return;
    if (const int status = serverRefusal(error)) {
      refusedNow = true;
      std::string named = record->pathOrig.empty() ? record->path : record->pathOrig;
      std::replace(named.begin(), named.end(), '\\', '/');
      serverRefused[record->path] = {status, named};
    } else {
      serverRefused.erase(record->path);
    }
    PVFile row;
    PVFile probe = *record;
    const std::string change = changeOf(store.tryGetRecord(probe, row) ? row : *record);
    auto found = retries.find(record->path);
    const bool again = found != retries.end() && found->second.change == change;
    Retry& retry = retries[record->path];
    const std::string& shown = record->pathOrig.empty() ? record->path : record->pathOrig;
    // A download refused because the disk is below the margin the engine keeps free.
    if (failedWith<ov::OVOutOfStorageException>(error)) {
      // Tried again once the disk is above the margin with room for the file; the
      // shortage itself is told once (checkFreeSpace), not file by file.
      const uint64_t size = record->size > 0 ? static_cast<uint64_t>(record->size) : 0;
      retry.room = std::max<uint64_t>(size + kDownloadSpareBytes, kRequiredFreeSpace);
      retry.change = change;
      retry.due = std::chrono::steady_clock::time_point::max();
      retry.handedOn = false;
      OV_LOG(ov::OV_LOG_INFO, "Waits for {0} bytes of free space: {1}\n", retry.room,
             pv::shownRecordPath(shown));
      return;
    }
    // A download larger than the free space of a disk that is not full.
    if (failedWith<PVFileTooLargeException>(error)) {
      // Tried again once the disk has room for it, not by the clock; the user hears of
      // each such file once.
      const uint64_t size = record->size > 0 ? static_cast<uint64_t>(record->size) : 0;
      if (!again || retry.room == 0) {
        ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
        if (target) {
          target->notify(2, fmt::format("{0} ({1:.3f} MB) is larger than the free space of the "
                                        "sync folder's disk: it is downloaded once there is room.",
                                        shown, static_cast<double>(size) / 1048576.0));
        }
      }
      retry.room = size + kDownloadSpareBytes;
      retry.change = change;
      retry.due = std::chrono::steady_clock::time_point::max();
      retry.handedOn = false;
      OV_LOG(ov::OV_LOG_INFO, "Waits for {0} bytes of free space: {1}\n", size, shown);
      return;
    }
    // A command that found its local file unreadable or gone and did nothing.
    retry.settling = failedWith<PVNotSettledException>(error);
    if (again) {
      retry.delay = std::min(retry.delay * 2, longestRetryDelay);
    } else if (retry.settling) {
      // Mostly a file in the middle of being replaced or removed: looked at again soon,
      // and less often while it stays unreadable.
      retry.delay = std::min(firstRetryDelay, kFirstSettleDelay);
    } else {
      retry.delay = firstRetryDelay;
    }
    retry.room = 0;
    retry.change = change;
    retry.due = now + retry.delay;
    retry.handedOn = false;
    OV_LOG(ov::OV_LOG_INFO, "Tried again in {0} s: {1}\n", retry.delay.count() / 1000,
           pv::shownRecordPath(shown));
  };
  for (auto& failed : context->outputQueue().takeFailed()) {
    take(recordOf(failed.first.get()), failed.second);
  }
  for (auto& failed : context->inputQueue().takeFailed()) {
    take(recordOf(failed.first.get()), failed.second);
  }
  // The user hears once which files wait for room on the server, and why (again only
  // after a refusal that came once the notice was cleared).
  if (refusedNow && !serverRefused.empty() && !fullServerNoticeGiven) {
    fullServerNoticeGiven = true;
    std::vector<std::string> full;
    std::vector<std::string> tooLarge;
    for (const auto& entry : serverRefused) {
      (entry.second.first == 507 ? full : tooLarge).push_back(entry.second.second);
    }
    std::string notice;
    if (!full.empty()) {
      notice = fmt::format("The server has no room left: {0} {1} here until there is ({2}).",
                           full.size(), full.size() == 1 ? "file waits" : "files wait",
                           shownNames(full));
    }
    if (!tooLarge.empty()) {
      notice += fmt::format(
          "{0}The server refuses {1} as too large: {2} here and {3} tried "
          "again later.",
          notice.empty() ? "" : " ", shownNames(tooLarge),
          tooLarge.size() == 1 ? "it waits" : "they wait", tooLarge.size() == 1 ? "is" : "are");
    }
    OV_LOG(ov::OV_LOG_INFO, "{0}\n", notice);
    ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
    if (target) target->notify(2, notice);
  }
  // One of them went through: the server takes uploads again.
  bool refusedWentThrough = false;
  // Read once, and only when a file waits for room.
  std::optional<uint64_t> freeNow;
  const auto roomFor = [&](uint64_t bytes) {
    if (!freeNow) freeNow = freeSpace(localModule->getRootDirectory());
    return *freeNow >= bytes;
  };
  bool waitingForClock = false;
  for (auto it = retries.begin(); it != retries.end();) {
    PVFile probe;
    probe.path = it->first;
    probe.isDirectory = !it->first.empty() && it->first.back() == '\\';
    PVFile row;
    const bool stored = store.tryGetRecord(probe, row);
    const bool inStep = stored && row.localState == PVFile::ON_LOCAL &&
                        row.remoteState == PVFile::ON_REMOTE && row.pathRename.empty();
    // Gone, in step again, or changed since (handed on by that change itself).
    if (!stored || inStep || (!it->second.handedOn && changeOf(row) != it->second.change)) {
      if (serverRefused.erase(it->first) != 0 && inStep) refusedWentThrough = true;
      it = retries.erase(it);
      continue;
    }
    // What the server had no room for is told as such, not as a change that failed.
    if (it->second.room == 0 && !it->second.settling && serverRefused.count(it->first) == 0) {
      waitingForClock = true;
    }
    const bool due = it->second.room > 0 ? roomFor(it->second.room) : it->second.due <= now;
    if (!it->second.handedOn && due) {
      it->second.handedOn = true;
      dirty.forgetHandled(row);
      store.update(
          row, [](PVFile&) {}, true);
      // The failure may come from the server's tree changing under the item (a folder
      // deleted there refuses what goes into it): the item's folder is listed again
      // before the item is handed on, so that such a change is seen and settled.
      if (const std::optional<PVRecordPath> shown = PVItemPaths::displayOf(row, "retry")) {
        store.updateMemdb(shown->parent(), std::string());
      }
    }
    ++it;
  }
  ov::OVAutoPtr<PVIContextNotificationListener> target = listener();
  if (fullServerNoticeGiven && (refusedWentThrough || serverRefused.empty())) {
    // Told again should the server run out of room once more.
    fullServerNoticeGiven = false;
    if (refusedWentThrough) {
      OV_LOG(ov::OV_LOG_INFO, "The server takes uploads again\n");
      if (target) target->notify(2, "The server has room again: the files that waited are sent.");
    }
  }
  if (waitingForClock && !retryNoticeGiven) {
    retryNoticeGiven = true;
    if (target) target->notify(2, "Some changes could not be sent; they are tried again later.");
  } else if (!waitingForClock) {
    retryNoticeGiven = false;
  }
  const int32_t waiting = static_cast<int32_t>(retries.size());
  if (waiting != waitingTold) {
    waitingTold = waiting;
    OV_LOG(ov::OV_LOG_INFO, "Changes waiting to be tried again: {0}\n", waiting);
    if (target) target->onChangesWaiting(waiting);
  }
}

}  // namespace pv
