#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// One running hydration of one placeholder file. The file is kept open until the
// transfer ends; every opener of the same file waits on the one transfer.
//
// Shared (std::shared_ptr) between the registry, the callback's thread and the waiting
// openers. The keys, path, file identity, size and modified time are constant once the
// transfer is in the registry; everything else, and each method, is guarded by
// `mutex`. Where the registry's mutex is held too, it is taken first. No method throws.
struct OVCfTransfer {
  OVCfConnectionKey connection = 0;
  OVCfTransferKey key = 0;
  std::string path;
  OVCfFd fd;
  std::pair<dev_t, ino_t> file{0, 0};
  uint64_t size = 0;            // the server's size, as stamped before the transfer
  struct timespec modified {};  // the server's modified time, as stamped
  // The modified time the file had after this transfer's last own change. A file whose
  // size or modified time differs from it was changed by someone else meanwhile: what
  // it holds is no longer only the server's bytes, and none of it is taken back.
  struct timespec written {};
  bool changedLocally = false;
  bool marked = false;  // the record says that content of this fetch may be on the disk
  std::mutex mutex;  // serialises writes, completion and the end
  std::condition_variable changed;
  std::map<uint64_t, uint64_t> ranges;  // start -> end of the bytes received
  bool complete = false;
  bool ended = false;             // no more data is taken
  bool callbackReturned = false;  // the fetch-data callback is done
  int waiters = 0;                // callers of hydrate waiting for it

  // Adds [start, end) to the bytes received; true when [0, size) is covered.
  bool addRange(uint64_t start, uint64_t end);

  // Whether the file holds only what this transfer put there; reads its state into
  // `st`. A file changed by someone else is remembered as such (and logged once).
  bool onlyTransferred(struct stat& st);

  // Marks the record before the first byte of content is written (kStateFetching).
  void markFetching();

  // Called once every byte of [0, size) has arrived: syncs the file, restores the
  // server's modified time, clears partial, marks it in sync with a fresh stamp and
  // lets the file go. False (nothing marked) when the file was cut or grown meanwhile
  // or a step fails.
  bool completeTransfer();

  // Ends a transfer that did not complete: later data is refused, the file is put back
  // as it was before (no content, the server's modified time, a fresh stamp) unless
  // someone else changed it meanwhile, and let go. Does nothing once ended.
  void failTransfer();

 private:
  void putBack();
};

// Restores `modified` as the modified time of the open file `fd`, access time untouched.
bool restoreModified(int fd, const struct timespec& modified);

// Frees the content of the open file `fd`: it becomes empty, with `modified` as its
// modified time (a placeholder whose content is not on the disk, see
// OVCfEntryAttribute::heldEmpty).
bool dropContent(int fd, const struct timespec& modified);

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
