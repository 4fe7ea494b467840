#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "modules/core/src/common/PVQueueProgress.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"

namespace pv {

struct PVFile;

// How the sync core reports what the user should see: messages, progress, items,
// runtime states, questions and fatal errors. Implemented by the desktop program.
//
// Every operation may be called on any of the core's threads (engine, queue workers,
// module threads), several at once; an implementation marshals to its own thread.
// Records are passed by constant reference and are only valid during the call.
class PVIContextNotificationListener : public ov::OVRef {
 public:
  ~PVIContextNotificationListener() override = default;

  // A message with its importance; the core's errors and collisions use level 2.
  virtual void notify(int level, const std::string& message) = 0;
  virtual void onProgressStarted() = 0;
  // `total` is the overall share done; upload is the output queue, download the input.
  virtual void onProgressChanged(double total, const PVQueueProgress& upload,
                                 const PVQueueProgress& download) = 0;
  virtual void onProgressFinished() = 0;
  virtual void onInternetConnectionChanged(bool connected) = 0;
  // Downloads wait for free space on the sync folder's disk (true, told once when the
  // free space falls below the margin) or go on again (false, once it is back). Uploads
  // go on meanwhile; a new start of the engine tells again what it finds.
  virtual void onFreeSpaceWait(bool waiting) { (void)waiting; }
  // How many changes wait to be tried again after their command failed (the server out
  // of reach or refusing, a file busy, no room): told whenever the count changes, before
  // the end of the batch that left them waiting; 0 once none waits. A new start of the
  // engine tells again what it finds.
  virtual void onChangesWaiting(int32_t count) { (void)count; }
  // Hands over a function for the listener to call (or drop).
  virtual void offerCallback(std::function<void()> callback) = 0;
  virtual void onNetworkChanged(bool connected) = 0;
  virtual void onRuntimeStarting() = 0;
  virtual void onRuntimeStarted() = 0;
  virtual void onRuntimeSuspending() = 0;
  virtual void onRuntimeSuspended() = 0;
  virtual void onItemBegin(const PVFile& file) = 0;
  // `progress` from 0 to 1.
  virtual void onItemProgress(const PVFile& file, double progress) = 0;
  virtual void onItemEnd(const PVFile& file) = 0;
  virtual void onItemChanged(const PVFile& file) = 0;
  virtual void onItemDeleted(const PVFile& file) = 0;
  virtual void onDirectoryCreated(const PVFile& file) = 0;
  virtual void onDirectoryUpdated(const PVFile& file) = 0;
  virtual void onDirectoryDeleted(const PVFile& file) = 0;
  // Whether a directory shared with the user by `sharer` is to be synchronised.
  virtual bool askSyncSharedDirectory(const ov::fs::OVPath& directory,
                                      const std::string& sharer) = 0;
  // Lets the user decide per root directory on a deletion; the decisions are written
  // back into `decisions`.
  virtual int solveRootDeletion(std::map<std::string, int>& decisions) = 0;
  // An exception caught on a background thread.
  virtual void onException(std::exception_ptr error) = 0;
  // A condition that ends synchronisation.
  virtual bool fatalError(const std::string& title, const std::string& message) = 0;
  virtual void quitApplication() = 0;
  virtual void restartApplication() = 0;
};

}  // namespace pv
