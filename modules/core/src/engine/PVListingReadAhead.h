#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Reads the folders of a walk ahead of it, on a thread of its own, so that the walk
// compares one folder while the listings of the next ones are being read. The walk
// names the folders in the order it will take them (request) and takes their listings
// in that same order (take); nothing is read that was not requested.
//
// Reading a folder earlier than the walk would have is only sound for a `read` that
// looks at the disk alone: the walk's own work between the two moments (comparing the
// folders before, writing the store) never changes the disk, so an early listing shows
// a state the disk could have shown at the later moment too. Whatever depends on the
// store or on other state the walk changes belongs after take, on the walk's thread.
//
// Threads: request and take are called by one thread (the walk's); `read` runs on the
// reading thread only, one folder at a time. The destructor stops the reading thread:
// a read in progress finishes, requested folders not read yet are dropped.
class OV_API PVListingReadAhead {
 public:
  using Read = std::function<ov::OVAutoPtr<PVIDirectoryList>(const ov::fs::OVPath& folder)>;

  // Starts the reading thread. It holds at most `depth` (at least 1) listings read and
  // not taken yet, so that a walk far behind does not keep the whole tree in memory.
  PVListingReadAhead(Read read, std::size_t depth);
  ~PVListingReadAhead();
  PVListingReadAhead(const PVListingReadAhead&) = delete;
  PVListingReadAhead& operator=(const PVListingReadAhead&) = delete;

  // Adds `folder` to the folders to read, after those requested before.
  void request(const ov::fs::OVPath& folder);
  // The listing of the earliest requested folder not taken yet, waiting for its read;
  // what that read threw is thrown here instead. Throws ov::OVException when every
  // requested folder was taken already.
  ov::OVAutoPtr<PVIDirectoryList> take();

 private:
  // One requested folder and, once read, its listing or the read's failure.
  struct Slot {
    ov::fs::OVPath folder;
    bool done = false;
    ov::OVAutoPtr<PVIDirectoryList> listing;
    std::exception_ptr failure;
  };

  void run();

  // Constant after construction.
  const Read _read;
  const std::size_t _depth;

  // Guarded by `_mutex`: the requested folders not taken yet, in request order (the
  // first `_readCount` of them read), and whether the reading thread is to end.
  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<std::shared_ptr<Slot>> _slots;
  std::size_t _readCount = 0;
  bool _stopping = false;

  std::thread _thread;
};

}  // namespace pv
