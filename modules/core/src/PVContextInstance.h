#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "modules/core/src/common/PVEngineActivity.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/diff/PVCommandQueues.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "modules/core/src/storage/PVMapStorage.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVThreadException.h"
#include "runtime/fs/OVPath.h"

// The program reaches the state store, the folder map, the two queues and the ignore list
// through one door of its own (main/src/services/PVSyncIndex): its other sources are
// built with PARVEL_STORE_CLOSED, under which naming the context's accessors of them does
// not compile.
#if defined(PARVEL_STORE_CLOSED)
#define PV_STORE_ACCESSOR \
  __attribute__((unavailable("the program reaches the store only through services/PVSyncIndex")))
#else
#define PV_STORE_ACCESSOR
#endif

namespace pv {

// The per-account context of the sync core: owns the two command queues, the state
// database, the ignore list and the folder map on "filecache.db" in the writable data
// folder, holds the notification listener and knows the writable and cache folders.
//
// The queues guard their own state; the context adds no lock. start, wait,
// forceStopAndClear and destroy are called by the runtime, one at a time, never on a
// queue's worker thread (they throw std::system_error there).
class OV_API PVContextInstance : public ov::OVRef {
 public:
  // The names the ignore list always skips, in this order.
  static const char* const kSystemPatterns[6];

  // Opens the three stores over "filecache.db" in `writablePath` (their failures pass
  // out) and creates both queues, stopped. Failures of the queues' commands are
  // forwarded to threadException().
  explicit PVContextInstance(const ov::fs::OVPath& writablePath);
  PVContextInstance(const PVContextInstance&) = delete;
  PVContextInstance& operator=(const PVContextInstance&) = delete;
  ~PVContextInstance() override;

  // Starts one worker per queue, output queue first. Throws std::system_error when a
  // thread cannot be created.
  void start();
  // Gentle stop of the output queue, then the input queue: each runs what it holds.
  void wait();
  // Forced stop of the output queue, then the input queue: the running command's token
  // is canceled, what is queued is dropped, each worker is joined.
  void forceStopAndClear();
  // Stops and releases both queues (also run by the destructor). Logs when another
  // holder still references a queue.
  void destroy();

  // Throw ov::OVNullPointerException after destroy.
  PV_STORE_ACCESSOR PVOutputQueue& outputQueue();
  PV_STORE_ACCESSOR PVInputQueue& inputQueue();
  PV_STORE_ACCESSOR PVFileStorage& files();
  PV_STORE_ACCESSOR PVMapStorage& maps();
  PV_STORE_ACCESSOR std::shared_ptr<PVBlacklist> getBlacklist() const { return _blacklist; }
  // A lookup of stored records in `context`'s state database (true and `stored` filled
  // when it holds the probe's record), for the diff database; it keeps `context`. A
  // null context gives a lookup that throws OVNullPointerException.
  static std::function<bool(const PVFile& probe, PVFile& stored)> recordLookup(
      ov::OVAutoPtr<PVContextInstance> context);

  // Counts the change marks and the ended commands, for the engine's worker to wait on.
  PVEngineActivity& activity() { return *_activity; }

  // Where the queues' failures go: set its handler to receive them (on the worker).
  ov::OVThreadException& threadException() { return _threadException; }

  // Replaces the listener. Set it before the threads that report to it start.
  void setNotificationListener(ov::OVAutoPtr<PVIContextNotificationListener> listener);
  // The listener; empty when none is set.
  ov::OVAutoPtr<PVIContextNotificationListener> notification() const { return _listener; }

  ov::fs::OVPath getWritablePath() const { return _writablePath; }
  // Sets the folder for temporary download files (kept in directory form).
  void setCacheDir(const ov::fs::OVPath& directory);
  // The cache folder's file named after sha256Hex(`name`).
  ov::fs::OVPath getCacheDir(const std::string& name) const;
  // The SHA-256 digest of `text` as 64 upper-case hexadecimal digits. Throws
  // ov::crypto::OVInvalidHashException (code 0) when it cannot be computed.
  static std::string sha256Hex(const std::string& text);

  // Pause / resume the input queue, then the output queue.
  void pauseQueueProcessing() const;
  void resumeQueueProcessing() const;
  // The share of the current batch done: the mean of both queues' shares when both
  // have a batch, the one queue's share when only one has, 1 when neither has.
  double getQueueProcessingProgress() const;
  // Per queue, its remaining KiB over the speed (KiB/s; 0 when the speed is not
  // positive), truncated, plus its queued commands; the larger of the two.
  int64_t getQueueProcessingRemainTime(double uploadSpeed, double downloadSpeed) const;
  // Whether a queue's running commands have moved nothing for a good while (see
  // PVQueueCounter): the sync waits for the other side, and a time left says nothing.
  bool isQueueProcessingStalled() const;
  // Starts a new batch on both counters, output queue first.
  void resetQueueProcessingProgress() const;

 private:
  ov::OVThreadException _threadException;
  // Shared with the store's and the queues' notices, which may outlive this object.
  std::shared_ptr<PVEngineActivity> _activity = std::make_shared<PVEngineActivity>();
  ov::OVAutoPtr<PVOutputQueue> _outputComandsQueue;
  ov::OVAutoPtr<PVInputQueue> _inputComandsQueue;
  ov::OVAutoPtr<PVFileStorage> _files;
  std::shared_ptr<PVBlacklist> _blacklist;
  ov::OVAutoPtr<PVMapStorage> _maps;
  ov::OVAutoPtr<PVIContextNotificationListener> _listener;
  ov::fs::OVPath _writablePath;
  ov::fs::OVPath _cacheDir;
};

}  // namespace pv
