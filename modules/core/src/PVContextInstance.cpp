/*
 * Holds together what one sync context works with: an output and an input command queue, the file,
 * map and blacklist stores on one database path, and the cache directory. The constructor ties
 * both queues and the file store to a shared activity object and passes the queues' exceptions on
 * to _threadException. start() runs the queues, wait() stops them but keeps them, and destroy()
 * stops and releases them. After destroy() the queue accessors, start() and wait() must not be
 * used, while the pause, progress and time functions skip a released queue.
 */
#include "modules/core/src/PVContextInstance.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/crypto/OVInvalidHashException.h"

namespace pv {

namespace {

// An error line without the usual prefix, for the sole-ownership checks.
void logNotLast(const char* what, const char* check, uint32_t count) {
  ov::internal::OVLogWin::log(
      ov::OV_LOG_ERROR, __FILE__, __LINE__,
      fmt::format("Not last instance of {0} {1} -> {2}\n", what, check, count));
}

// Another holder of the queue is only logged, not waited for. The forwarder is cleared before
// stop() because its handler points at the context, which may be gone while that other holder
// keeps the queue alive.
template <class Queue>
void releaseQueue(ov::OVAutoPtr<Queue>& queue, const char* what, const char* check) {
  if (!queue) return;
  const uint32_t count = queue->getReferenceCount();
  if (count != 1) logNotLast(what, check, count);
  queue->exceptionForwarder.clear();
  queue->stop();
  queue = nullptr;
}

// processed / total of one queue's counter, or nothing when it has no batch.
template <class Queue>
bool share(const ov::OVAutoPtr<Queue>& queue, double& out) {
  if (!queue || !queue->stateListener) return false;
  const double total = queue->stateListener->totalKiB();
  // Besides avoiding a division by zero, this lets the caller leave a queue without a batch out of
  // the average.
  if (total == 0.0) return false;
  // The two figures are read one after the other while the queue's thread goes on
  // counting: commands finished in between would make the share more than whole.
  out = std::min(1.0, std::max(0.0, queue->stateListener->processedKiB() / total));
  return true;
}

// Estimates seconds as the remaining KiB divided by the speed, plus one second for each queued
// command: 1000 KiB at 250 KiB/s with 3 commands queued gives 4 + 3 = 7. With a speed of zero or
// less, only the commands count.
template <class Queue>
int64_t remainTime(const ov::OVAutoPtr<Queue>& queue, double speed) {
  if (!queue) return 0;
  // A speed close to none gives an estimate beyond any count: it stops at the largest.
  constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();
  int64_t seconds = 0;
  if (speed > 0.0 && queue->stateListener) {
    const double estimate = queue->stateListener->remainingKiB() / speed;
    // 2^63 is the first double beyond the int64 range.
    if (estimate >= 9223372036854775808.0) return kLongest;
    // The limit is tested before this cast because converting a double beyond the int64 range is
    // undefined. A negative or NaN estimate fails both comparisons and leaves 0.
    if (estimate > 0.0) seconds = static_cast<int64_t>(estimate);
  }
  const uint64_t queued = queue->size();
  // Comparing against the room that is left, instead of adding first, keeps the sum from
  // overflowing.
  return queued > static_cast<uint64_t>(kLongest - seconds)
             ? kLongest
             : seconds + static_cast<int64_t>(queued);
}

// Works on a copy, so the caller's path is unchanged. The three stores all get their path from
// here and so share one file.
ov::fs::OVPath databaseFile(const ov::fs::OVPath& writablePath) {
  ov::fs::OVPath file = writablePath;
  file.setFileName("filecache.db");
  return file;
}

}  // namespace

// ".directory" holds the sync folder's icon for the KDE file manager (as "desktop.ini"
// does on Windows); it belongs to this machine and is never synchronised.
const char* const PVContextInstance::kSystemPatterns[6] = {
    ".parvel.cache/", "desktop.ini", "Icon\r", ".parvel", ".DS_Store", ".directory"};

PVContextInstance::PVContextInstance(const ov::fs::OVPath& writablePath)
    : _outputComandsQueue(new PVOutputQueue()),
      _inputComandsQueue(new PVInputQueue()),
      _files(new PVFileStorage(databaseFile(writablePath))),
      _blacklist(std::make_shared<PVBlacklist>(databaseFile(writablePath))),
      _maps(new PVMapStorage(databaseFile(writablePath))),
      _writablePath(writablePath),
      _cacheDir(ov::fs::OVPath::temp()) {
  for (const char* pattern : kSystemPatterns) _blacklist->prefixPatterns.emplace_back(pattern);
  // The callbacks hold the activity object itself and not the context, so a queue or store kept
  // alive by someone else can still notify after the context is gone.
  std::shared_ptr<PVEngineActivity> activity = _activity;
  _files->setMarkListener([activity] { activity->notify(); });
  _outputComandsQueue->settled = [activity] { activity->notify(); };
  _inputComandsQueue->settled = [activity] { activity->notify(); };
  // Unlike the callbacks above, these handlers capture this, which is why releaseQueue() has to
  // clear them.
  _outputComandsQueue->exceptionForwarder.setHandler(
      [this](std::exception_ptr error) { _threadException.forward(error); });
  _inputComandsQueue->exceptionForwarder.setHandler(
      [this](std::exception_ptr error) { _threadException.forward(error); });
}

PVContextInstance::~PVContextInstance() {
  // An exception leaving a destructor would end the program, so it is logged, and the file store
  // below is still released.
  try {
    destroy();
  } catch (const std::exception&) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "releasing the sync context");
  }
  // Comes after destroy(), so the queues have been let go before the remaining references to the
  // store are counted.
  if (_files) {
    const uint32_t count = _files->getReferenceCount();
    if (count != 1) logNotLast("files", "_files->getReferenceCount() != 1", count);
    _files = nullptr;
  }
}

void PVContextInstance::start() {
  outputQueue().run();
  inputQueue().run();
}

// The queues are stopped one after the other, and the input queue is not told to stop until the
// output queue's stop() has returned. Both objects stay in place.
void PVContextInstance::wait() {
  outputQueue().stop();
  inputQueue().stop();
}

// Checks for null, so unlike wait() it may also be called after destroy().
void PVContextInstance::forceStopAndClear() {
  if (_outputComandsQueue) _outputComandsQueue->forceStop();
  if (_inputComandsQueue) _inputComandsQueue->forceStop();
}

// Can be repeated: releaseQueue() returns at once for a queue already released. The stores are
// left alone.
void PVContextInstance::destroy() {
  releaseQueue(_outputComandsQueue, "outputComandsQueue",
               "_outputComandsQueue->getReferenceCount() != 1");
  releaseQueue(_inputComandsQueue, "inputComandsQueue",
               "_inputComandsQueue->getReferenceCount() != 1");
}

// Neither queue accessor checks for null, and a reference taken from one must not be used after
// destroy().
PVOutputQueue& PVContextInstance::outputQueue() { return *_outputComandsQueue; }
PVInputQueue& PVContextInstance::inputQueue() { return *_inputComandsQueue; }
PVFileStorage& PVContextInstance::files() { return *_files; }
PVMapStorage& PVContextInstance::maps() { return *_maps; }

void PVContextInstance::setNotificationListener(
    ov::OVAutoPtr<PVIContextNotificationListener> listener) {
  _listener = std::move(listener);
}

void PVContextInstance::setCacheDir(const ov::fs::OVPath& directory) {
  _cacheDir = directory;
  if (_cacheDir.isFile()) _cacheDir.makeDirectory();
}

// Hashing the name gives a file name of 64 hexadecimal digits whatever characters or length the
// name has, and the same name leads to the same path as long as the cache directory is unchanged.
ov::fs::OVPath PVContextInstance::getCacheDir(const std::string& name) const {
  ov::fs::OVPath file = _cacheDir;
  file.setFileName(sha256Hex(name));
  return file;
}

std::string PVContextInstance::sha256Hex(const std::string& text) {
  ov::crypto::OVHash hash;
  if (!ov::crypto::sha256(text, hash)) throw ov::crypto::OVInvalidHashException(0);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(hash.size * 2);
  for (uint64_t i = 0; i < hash.size; ++i) {
    // The high half of the byte comes first: 0xAF becomes "AF". The digits are upper case, and
    // changing that would change the cache file names.
    hex.push_back(kDigits[hash.data[i] >> 4]);
    hex.push_back(kDigits[hash.data[i] & 0x0F]);
  }
  return hex;
}

void PVContextInstance::pauseQueueProcessing() const {
  if (_inputComandsQueue) _inputComandsQueue->pause();
  if (_outputComandsQueue) _outputComandsQueue->pause();
}

void PVContextInstance::resumeQueueProcessing() const {
  if (_inputComandsQueue) _inputComandsQueue->resume();
  if (_outputComandsQueue) _outputComandsQueue->resume();
}

double PVContextInstance::getQueueProcessingProgress() const {
  double output = 0.0;
  double input = 0.0;
  const bool hasOutput = share(_outputComandsQueue, output);
  const bool hasInput = share(_inputComandsQueue, input);
  if (hasOutput && hasInput) return (output + input) / 2.0;
  if (hasOutput) return output;
  if (hasInput) return input;
  return 1.0;
}

int64_t PVContextInstance::getQueueProcessingRemainTime(double uploadSpeed,
                                                        double downloadSpeed) const {
  // The queues work side by side, so the longer estimate counts and not the sum: 40 s and 10 s
  // give 40 s.
  return std::max(remainTime(_outputComandsQueue, uploadSpeed),
                  remainTime(_inputComandsQueue, downloadSpeed));
}

bool PVContextInstance::isQueueProcessingStalled() const {
  const auto stalled = [](const auto& queue) {
    return queue && queue->stateListener && queue->stateListener->stalled();
  };
  return stalled(_outputComandsQueue) || stalled(_inputComandsQueue);
}

void PVContextInstance::resetQueueProcessingProgress() const {
  if (_outputComandsQueue && _outputComandsQueue->stateListener)
    _outputComandsQueue->stateListener->resetTotal();
  if (_inputComandsQueue && _inputComandsQueue->stateListener)
    _inputComandsQueue->stateListener->resetTotal();
}

// The returned function holds its own reference, so the context lives at least as long as the
// function does. A null context is noticed only when the function is called, not when it is made.
std::function<bool(const PVFile&, PVFile&)> PVContextInstance::recordLookup(
    ov::OVAutoPtr<PVContextInstance> context) {
  return [context](const PVFile& probe, PVFile& stored) {
    if (!context) throw ov::OVNullPointerException(0);
    return context->files().tryGetRecord(probe, stored);
  };
}

}  // namespace pv
