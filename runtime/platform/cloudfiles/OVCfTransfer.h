#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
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
// The content is fetched into a file of its own beside the placeholder, one without a
// name (O_TMPFILE) that no other program can open and that goes with the process when
// it is killed. Only once every byte is there is it copied into the placeholder
// (which is synced then; the nameless file itself never needs to reach the disk),
// which is unreadable meanwhile (mode 0, its own mode kept in its record
// with the mark of the fetch, see OVCfRootSweep): the placeholder keeps its inode, and
// a program of the user never reads part of the content from it, mounted or not.
//
// Shared (std::shared_ptr) between the registry, the callback's thread and the waiting
// openers. The keys, path, file identity, size and modified time are constant once the
// transfer is in the registry; everything else, and each method, is guarded by
// `mutex`. Where the registry's mutex is held too, it is taken first. No method throws.
struct OVCfTransfer {
  OVCfConnectionKey connection = 0;
  OVCfTransferKey key = 0;
  std::string path;
  // The placeholder, open to read only until its content is put in place: a file closed
  // after a write open is a change to whoever watches its folder, and a look at the first
  // block (a file manager telling the file's type) must change nothing they see.
  OVCfFd fd;
  OVCfFd staged;       // the fetched content, in a file without a name
  off_t heldSize = 0;  // the placeholder's size on the disk when the transfer began
  std::pair<dev_t, ino_t> file{0, 0};
  uint64_t size = 0;            // the server's size, as stamped before the transfer
  struct timespec modified {};  // the server's modified time, as stamped
  // The placeholder's modified time when the transfer began. A placeholder whose size or
  // modified time differs since was changed by someone else meanwhile: the fetched
  // content is not put in its place.
  struct timespec written {};
  bool changedLocally = false;
  // The record says the file is being fetched: once the fetch goes on past the first
  // block. A fetch of the first block alone leaves the placeholder as it was (no write
  // to it, no mark), so that looking at a file tells nobody that it changed.
  bool marked = false;
  std::mutex mutex;  // serialises writes, completion and the end
  std::condition_variable changed;
  std::map<uint64_t, uint64_t> ranges;  // start -> end of the bytes received
  bool complete = false;
  bool ended = false;             // no more data is taken
  bool callbackReturned = false;  // the fetch-data callback is done
  int waiters = 0;                // callers of hydrate waiting for it
  // Programs that opened the file to read it and read what has arrived, each range as
  // soon as it is there (OVCfHydration::openToRead); `waitingReaders` of them wait now.
  int readers = 0;
  int waitingReaders = 0;
  // The fetch delivers the first block, then stops until someone wants more: a program
  // that looks at the first bytes (a file manager telling the file's type) costs that
  // much. Once a reader asks past it, or a caller of hydrate waits for the whole file,
  // the fetch goes on to the end (`goingOn`).
  uint64_t firstBlock = 0;
  bool goingOn = false;
  // A transfer that serves a first block kept from an earlier look (OVCfFirstBlocks),
  // not in the registry and fetching nothing; a read past it starts the file's fetch
  // (`fetch`, this reader's).
  bool kept = false;
  std::shared_ptr<OVCfTransfer> fetch;
  // The kept first block such a transfer serves; and on a fetch that a reader of one
  // goes on with, the bytes its first block must be (that reader has them): a fetch
  // whose first bytes differ is of another version and fails, and it takes no other
  // version of the file (OVCfHydration::transferAnotherVersion).
  std::shared_ptr<const std::string> keptBytes;
  std::shared_ptr<const std::string> mustBegin;

  // Adds [start, end) to the bytes received; true when [0, size) is covered.
  bool addRange(uint64_t start, uint64_t end);
  // The end of the bytes received from offset 0 on without a gap.
  uint64_t received() const;
  // Lets the fetch go on past the first block (and wakes it).
  void goOn();

  // Whether the placeholder is still as the transfer found it; reads its state into
  // `st`. A file changed by someone else is remembered as such (and logged once).
  bool onlyTransferred(struct stat& st);

  // Before the first byte of content is written: makes the nameless file the content
  // goes to (once). False when it cannot be made.
  bool stage();
  // Before a byte past the first block is written: stage, and marks the placeholder's
  // record (kStateFetching), which says it is being fetched.
  void markFetching();

  // Called once every byte of [0, size) has arrived: syncs the content and copies it
  // into the placeholder (unreadable meanwhile), gives it the server's modified time,
  // clears partial, marks it in sync with a fresh stamp and lets the file go. False
  // (nothing marked) when the content has another size, the placeholder was changed
  // meanwhile, or a step fails.
  bool completeTransfer();

  // Ends a transfer that did not complete: later data is refused, the fetched part goes
  // and the placeholder loses its mark, its stamp renewed unless someone else changed
  // it meanwhile; the file is let go. Does nothing once ended.
  void failTransfer();

 private:
  void putBack();
  // Opens the placeholder again to write (the same file), for putting the content in
  // place. False when it cannot be.
  bool openForWriting();
};

// Restores `modified` as the modified time of the open file `fd`, access time untouched.
bool restoreModified(int fd, const struct timespec& modified);

// Frees the content of the open file `fd`: it becomes empty, with `modified` as its
// modified time (a placeholder whose content is not on the disk, see
// OVCfEntryAttribute::heldEmpty).
bool dropContent(int fd, const struct timespec& modified);

// A placeholder (open as `fd`, read and writable) whose record holds the mark of a fetch
// that no longer runs, one cut off with its process: loses the mark, and the part an
// older fetch wrote into the file itself goes. True when the file is such a placeholder
// and now marked no longer; false otherwise or when a step failed.
bool clearCutFetch(int fd);

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
