#include "runtime/platform/cloudfiles/OVCfHydration.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/fs/OVShownPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCfFirstBlocks.h"
#include "runtime/platform/cloudfiles/OVCfRegistry.h"
#include "runtime/platform/cloudfiles/OVCfReportChange.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfTime.h"
#include "runtime/platform/cloudfiles/OVCfTransfer.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

using Attribute = OVCfEntryAttribute;
using Paths = OVCfRootPaths;

OVCfCallback findFetchData(const OVCfCallbackRegistration* table) {
  if (table == nullptr) return nullptr;
  for (const OVCfCallbackRegistration* entry = table; entry->type != OVCfCallbackType::None;
       ++entry) {
    if (entry->type == OVCfCallbackType::FetchData) return entry->callback;
  }
  return nullptr;
}

// A wait longer than any transfer (a setting meaning "no limit") would overflow the
// clock's deadline and end at once; none is shorter than nothing.
std::chrono::milliseconds bounded(std::chrono::milliseconds timeout) {
  return std::clamp(timeout, std::chrono::milliseconds::zero(),
                    std::chrono::milliseconds(std::chrono::hours(24 * 3650)));
}

// Whether `length` bytes at `offset` of a fetch are, where they overlap its `mustBegin`,
// those bytes (always, for a fetch without). Called under the transfer's mutex.
bool beginsAsKept(const OVCfTransfer& transfer, const char* data, uint64_t offset,
                  uint64_t length) {
  if (!transfer.mustBegin || offset >= transfer.mustBegin->size()) return true;
  const uint64_t count = std::min<uint64_t>(length, transfer.mustBegin->size() - offset);
  return std::memcmp(data, transfer.mustBegin->data() + offset, static_cast<size_t>(count)) == 0;
}

// The same for what a fetch has received already. Called under the transfer's mutex.
bool beginsAsKept(const OVCfTransfer& transfer) {
  if (!transfer.mustBegin) return true;
  const uint64_t have = std::min<uint64_t>(transfer.received(), transfer.mustBegin->size());
  if (have == 0) return true;
  if (!transfer.staged.valid()) return false;
  std::string bytes(static_cast<size_t>(have), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(transfer.staged.get(), &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return beginsAsKept(transfer, bytes.data(), 0, have);
}

// Whether the file a transfer serving a kept first block stands for is, on the disk now,
// whole and of that block's version: the same file, of the size the block's version has,
// beginning with the block.
bool holdsKept(const OVCfTransfer& transfer) {
  if (!transfer.keptBytes) return false;
  OVCfFd fd(::open(Paths::real(transfer.path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 ||
      std::make_pair(st.st_dev, st.st_ino) != transfer.file ||
      static_cast<uint64_t>(st.st_size) != transfer.size) {
    return false;
  }
  std::string bytes(transfer.keptBytes->size(), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return bytes == *transfer.keptBytes;
}

}  // namespace

OVCfHydration::Start OVCfHydration::start(const std::string& path, uint64_t offset, uint64_t length,
                                          bool whole, std::shared_ptr<OVCfTransfer>& transfer) {
  OVCfRegistry& reg = OVCfRegistry::instance();
  reg.reapFinished();

  std::string resolved;
  struct stat st {};
  if (!Paths::resolve(path, resolved) || ::lstat(Paths::real(resolved).c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return Start::Failed;
  }
  OVCfEntryRecord entry;
  if (!Attribute::read(resolved, entry) || (entry.state & OVCfEntryRecord::kStatePartial) == 0)
    return Start::Present;
  // Open to read only: a placeholder that is only looked at is not written to, and is
  // not seen as changed by whoever watches its folder (see OVCfTransfer::fd).
  OVCfFd fd(::open(Paths::real(resolved).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !Attribute::read(fd.get(), entry)) {
    return Start::Failed;
  }
  if ((entry.state & OVCfEntryRecord::kStatePartial) == 0) return Start::Present;

  transfer.reset();
  auto info = std::make_shared<OVCfCallbackInfo>();
  auto parameters = std::make_shared<OVCfCallbackParameters>();
  OVCfCallback callback = nullptr;
  std::string shown;  // the file's path below the root as the connection names it
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto running = reg.byFile.find({st.st_dev, st.st_ino});
    // A transfer that has ended (complete or failed) but whose callback is still winding
    // up says nothing about the file any more: it may have been freed up again since.
    bool joinable = false;
    if (running != reg.byFile.end()) {
      std::lock_guard<std::mutex> transferLock(running->second->mutex);
      joinable = !running->second->ended;
    }
    if (joinable) {
      transfer = running->second;
    } else {
      // What was read above may predate a transfer that ended meanwhile: one that ends
      // writes the file's state before it leaves the registry, so it is read again here.
      if (::fstat(fd.get(), &st) != 0 || !Attribute::read(fd.get(), entry)) return Start::Failed;
      if ((entry.state & OVCfEntryRecord::kStatePartial) == 0) return Start::Present;
      // No fetch of this process runs: one that left this mark was cut off with its
      // process. The file is still online only.
      if ((entry.state & OVCfEntryRecord::kStateFetching) != 0) {
        OV_LOG(OV_LOG_INFO, "{0} was left marked by a cut fetch\n",
               ov::platform::fs::shownPath(resolved));
        OVCfFd writable(
            ::open(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), O_RDWR | O_CLOEXEC));
        if (!writable.valid() || !clearCutFetch(writable.get()) || ::fstat(fd.get(), &st) != 0 ||
            !Attribute::read(fd.get(), entry)) {
          return Start::Failed;
        }
      }
      // A placeholder written to or cut since its stamp holds local data that the
      // server's bytes would replace: it is left alone.
      if (!Attribute::stampMatches(st, entry) && !Attribute::stillEmpty(fd.get(), st, entry)) {
        OV_LOG(OV_LOG_ERROR, "Cannot hydrate {0}: it was changed locally\n",
               ov::platform::fs::shownPath(resolved));
        return Start::Failed;
      }
      OVCfConnectionKey bestKey = 0;
      const OVCfConnection* best = reg.connectionHolding(resolved, bestKey);
      if (best == nullptr || (callback = findFetchData(best->table)) == nullptr) {
        return Start::Failed;
      }
      // The callback reads the path in the Windows form: a name holding "\" would name
      // another file there, and one that is not UTF-8 none at all.
      if (!Paths::portableBelow(best->root, resolved)) {
        OV_LOG(OV_LOG_ERROR, "Cannot hydrate {0}: its name cannot be carried to the server\n",
               ov::platform::fs::shownPath(resolved));
        return Start::Failed;
      }
      const std::string below = best->root == "/" ? resolved : resolved.substr(best->root.size());
      shown = (best->shown == "/" ? std::string() : best->shown) + below;
      transfer = std::make_shared<OVCfTransfer>();
      transfer->connection = bestKey;
      transfer->key = reg.nextTransfer++;
      transfer->path = resolved;
      transfer->fd = std::move(fd);
      transfer->file = {st.st_dev, st.st_ino};
      transfer->heldSize = st.st_size;
      transfer->size = entry.stampSize;
      transfer->modified = fromNs(entry.stampModifiedNs);
      transfer->written = st.st_mtim;
      transfer->firstBlock = std::min(kFirstBlock, transfer->size);
      // Fetched for a caller that waits for the whole file: marked from its first byte.
      transfer->goingOn = whole;
      reg.transfers[transfer->key] = transfer;
      reg.byFile[transfer->file] = transfer;
      info->connectionKey = bestKey;
      info->transferKey = transfer->key;
    }
  }

  if (callback != nullptr) {
    info->normalizedPath = Paths::toWindowsText(shown);
    info->fileSize = transfer->size;
    info->fileIdentity = entry.identity;
    // The range the opener asked for, within the file.
    const uint64_t start = std::min(offset, transfer->size);
    const uint64_t count = std::min(length, transfer->size - start);
    parameters->fetchData.requiredFileOffset = start;
    parameters->fetchData.requiredLength = count;
    parameters->fetchData.optionalFileOffset = start;
    parameters->fetchData.optionalLength = count;

    auto done = std::make_shared<std::atomic<bool>>(false);
    auto body = [callback, info, parameters, transfer, done]() {
      try {
        callback(info.get(), parameters.get());
      } catch (...) {
        // The callback is foreign code: nothing may leave the platform's thread.
      }
      {
        std::lock_guard<std::mutex> lock(transfer->mutex);
        if (!transfer->ended && transfer->size == 0) transfer->completeTransfer();
        transfer->failTransfer();
        transfer->callbackReturned = true;
        transfer->changed.notify_all();
      }
      OVCfRegistry::instance().forget(transfer);
      done->store(true);
    };
    try {
      std::thread thread(body);
      std::lock_guard<std::mutex> lock(reg.mutex);
      reg.lingering.push_back(OVCfLingering{std::move(thread), done});
    } catch (const std::exception& error) {
      OV_LOG(OV_LOG_ERROR, "Cannot start hydrating {0}: {1}\n",
             ov::platform::fs::shownPath(resolved), error.what());
      {
        std::lock_guard<std::mutex> lock(transfer->mutex);
        transfer->failTransfer();
      }
      reg.forget(transfer);
      transfer.reset();
      return Start::Failed;
    }
  }
  // Whoever waits for the whole file lets the fetch go on to its end; a reader counts
  // from the start, so that the fetch never ends between its start and the reader.
  std::lock_guard<std::mutex> lock(transfer->mutex);
  if (transfer->ended) {
    const bool complete = transfer->complete;
    transfer.reset();
    return complete ? Start::Present : Start::Failed;
  }
  if (whole) {
    transfer->waiters += 1;
    transfer->goOn();
  } else {
    transfer->readers += 1;
  }
  return Start::Running;
}

bool OVCfHydration::hydrate(const std::string& path, uint64_t offset, uint64_t length,
                            std::chrono::milliseconds timeout) {
  OVCfReportChange report(path, false);
  timeout = bounded(timeout);
  std::shared_ptr<OVCfTransfer> transfer;
  switch (start(path, offset, length, true, transfer)) {
    case Start::Present:
      return true;
    case Start::Failed:
      return false;
    case Start::Running:
      break;
  }
  OVCfRegistry& reg = OVCfRegistry::instance();

  bool complete;
  {
    std::unique_lock<std::mutex> lock(transfer->mutex);
    transfer->changed.wait_for(lock, timeout, [&] {
      return transfer->callbackReturned || (transfer->ended && !transfer->complete);
    });
    transfer->waiters -= 1;
    complete = transfer->complete;
    if (!transfer->ended) {
      OV_LOG(OV_LOG_ERROR, "Hydration of {0} timed out\n",
             ov::platform::fs::shownPath(transfer->path));
      transfer->failTransfer();
    }
  }
  if (!complete) reg.forget(transfer);
  return complete;
}

bool OVCfHydration::transferData(const OVCfCallbackInfo& info, const void* data, uint64_t offset,
                                 uint64_t length) {
  std::shared_ptr<OVCfTransfer> transfer;
  {
    OVCfRegistry& reg = OVCfRegistry::instance();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.connections.count(info.connectionKey) == 0) {
      errno = ENOTCONN;
      return false;
    }
    if (data == nullptr) return true;  // a deletion is acknowledged
    auto it = reg.transfers.find(info.transferKey);
    if (it == reg.transfers.end() && info.transferKey != 0 && info.transferKey < reg.nextTransfer) {
      // One this layer began and has forgotten since it ended (every reader left, it
      // failed or timed out, each told where it ended): the request is over.
      errno = ECANCELED;
      return false;
    }
    if (it == reg.transfers.end() || it->second->connection != info.connectionKey) {
      errno = ENOENT;
      return false;
    }
    transfer = it->second;
  }
  std::unique_lock<std::mutex> lock(transfer->mutex);
  if (transfer->ended) {
    errno = ECANCELED;
    return false;
  }
  if (offset > transfer->size || length > transfer->size - offset) {
    errno = EINVAL;
    return false;
  }
  // A file cut, grown or written to by someone else is not written over: the rest of
  // the server's bytes would fill it up to look complete.
  struct stat st {};
  if (!transfer->onlyTransferred(st)) {
    transfer->failTransfer();
    errno = ECANCELED;
    return false;
  }
  // A reader went on from a kept first block: the fetch's first bytes must be those.
  if (!beginsAsKept(*transfer, static_cast<const char*>(data), offset, length)) {
    OV_LOG(OV_LOG_ERROR,
           "Hydration of {0} stopped: the server sent another version's first bytes\n",
           ov::platform::fs::shownPath(transfer->path));
    transfer->failTransfer();
    errno = EIO;
    return false;
  }
  // The first block alone (a look at the file's first bytes) goes to the nameless file
  // and leaves the placeholder as it was. Past it the file is being fetched, and marked
  // so: a cut fetch is then cleared at the next start, and the file shows as syncing.
  const bool markedBefore = transfer->marked;
  const bool pastFirstBlock = transfer->goingOn || offset + length > transfer->firstBlock;
  if (pastFirstBlock) transfer->markFetching();
  if (!transfer->stage() || (pastFirstBlock && !transfer->marked)) {
    transfer->failTransfer();
    errno = EIO;
    return false;
  }
  if (!markedBefore && transfer->marked) {
    // The file is being fetched from now on: told once, as its end is.
    OVCfReportChange report(transfer->path, false);
  }
  const char* bytes = static_cast<const char*>(data);
  uint64_t written = 0;
  while (written < length) {
    ssize_t n = ::pwrite(transfer->staged.get(), bytes + written,
                         static_cast<size_t>(std::min<uint64_t>(length - written, 1 << 30)),
                         static_cast<off_t>(offset + written));
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      OV_LOG(OV_LOG_ERROR, "Cannot write hydrated data to {0}: {1}\n",
             ov::platform::fs::shownPath(transfer->path), std::strerror(error));
      errno = error;
      return false;
    }
    written += static_cast<uint64_t>(n);
  }
  if (transfer->addRange(offset, offset + length)) {
    OVCfReportChange report(transfer->path, false);
    if (transfer->completeTransfer()) return true;
    errno = EIO;
    return false;
  }
  transfer->changed.notify_all();
  // Past the first block the fetch waits until someone wants more, or ends when every
  // reader has left.
  transfer->changed.wait(lock, [&] {
    return transfer->ended || transfer->goingOn || transfer->received() < transfer->firstBlock;
  });
  if (transfer->ended) {
    errno = ECANCELED;
    return false;
  }
  return true;
}

bool OVCfHydration::transferAnotherVersion(const OVCfCallbackInfo& info, uint64_t size,
                                           int64_t modifiedNs) {
  std::shared_ptr<OVCfTransfer> transfer;
  {
    OVCfRegistry& reg = OVCfRegistry::instance();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.connections.count(info.connectionKey) == 0) {
      errno = ENOTCONN;
      return false;
    }
    auto it = reg.transfers.find(info.transferKey);
    if (it == reg.transfers.end() || it->second->connection != info.connectionKey) {
      errno = ENOENT;
      return false;
    }
    transfer = it->second;
  }
  OVCfReportChange report(transfer->path, false);
  std::unique_lock<std::mutex> lock(transfer->mutex);
  if (transfer->ended) {
    errno = ECANCELED;
    return false;
  }
  // Data of the version the placeholder showed may have been read already.
  if (transfer->marked || !transfer->ranges.empty() || transfer->mustBegin) {
    errno = EBUSY;
    return false;
  }
  struct stat st {};
  OVCfEntryRecord entry;
  if (!transfer->onlyTransferred(st)) {
    transfer->failTransfer();
    errno = ECANCELED;
    return false;
  }
  const int file = transfer->fd.get();
  if (!OVCfEntryAttribute::read(file, entry) ||
      (entry.state & OVCfEntryRecord::kStatePartial) == 0) {
    errno = EIO;
    return false;
  }
  // The placeholder holds no content of its own (it is empty, or of the former size
  // with no data): it is the other version's, empty, with its size and modified time.
  const struct timespec modified = fromNs(modifiedNs);
  entry.stampSize = size;
  if ((st.st_size != 0 && ::ftruncate(file, 0) != 0) || !restoreModified(file, modified) ||
      !OVCfEntryAttribute::writeStamped(file, entry) || ::fstat(file, &st) != 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot make {0} show the server's other version: {1}\n",
           ov::platform::fs::shownPath(transfer->path), std::strerror(errno));
    transfer->failTransfer();
    errno = EIO;
    return false;
  }
  transfer->heldSize = st.st_size;
  transfer->written = st.st_mtim;
  transfer->modified = modified;
  transfer->size = size;
  transfer->firstBlock = std::min(kFirstBlock, size);
  OV_LOG(OV_LOG_INFO, "{0} is fetched in the server's other version of {1} bytes\n",
         ov::platform::fs::shownPath(transfer->path), std::to_string(size));
  transfer->changed.notify_all();
  return true;
}

bool OVCfHydration::openToRead(const std::string& path, std::chrono::milliseconds timeout,
                               std::shared_ptr<OVCfTransfer>& transfer) {
  OVCfReportChange report(path, false);
  // A look at the same version again costs no request.
  if (std::shared_ptr<OVCfTransfer> kept = OVCfFirstBlocks::instance().serve(path)) {
    transfer = std::move(kept);
    return true;
  }
  switch (start(path, 0, kFirstBlock, false, transfer)) {
    case Start::Present:
      return true;
    case Start::Failed:
      return false;
    case Start::Running:
      break;
  }
  char none = 0;
  const ssize_t first = readFetched(*transfer, &none, 0, 0, timeout);
  if (first == 0) return true;
  // Whole already: the file is read as any other.
  closeRead(transfer);
  transfer.reset();
  return first == -EAGAIN;
}

ssize_t OVCfHydration::readPastKept(OVCfTransfer& transfer, char* buffer, size_t size,
                                    uint64_t offset, std::chrono::milliseconds timeout) {
  std::shared_ptr<OVCfTransfer> fetch;
  {
    std::lock_guard<std::mutex> lock(transfer.mutex);
    fetch = transfer.fetch;
  }
  if (!fetch) {
    std::shared_ptr<OVCfTransfer> started;
    switch (start(transfer.path, 0, kFirstBlock, false, started)) {
      case Start::Present:
        // Fetched meanwhile: read there only when it is the version of the kept block.
        return holdsKept(transfer) ? -EAGAIN : -EIO;
      case Start::Failed:
        return -EIO;
      case Start::Running:
        break;
    }
    // This reader has the kept first block: the fetch goes on only with those bytes.
    bool tied = false;
    {
      std::lock_guard<std::mutex> lock(started->mutex);
      if (!started->mustBegin) started->mustBegin = transfer.keptBytes;
      tied = started->mustBegin == transfer.keptBytes && beginsAsKept(*started);
    }
    if (!tied) {
      OV_LOG(OV_LOG_ERROR, "Hydration of {0}: the fetch under way is of another version\n",
             ov::platform::fs::shownPath(transfer.path));
      closeRead(started);
      return -EIO;
    }
    std::shared_ptr<OVCfTransfer> spare;
    {
      std::lock_guard<std::mutex> lock(transfer.mutex);
      if (transfer.fetch) {
        spare = std::move(started);
      } else {
        transfer.fetch = std::move(started);
      }
      fetch = transfer.fetch;
    }
    // Another read of the same opener started one first.
    if (spare) closeRead(spare);
  }
  return readFetched(*fetch, buffer, size, offset, timeout);
}

ssize_t OVCfHydration::readFetched(OVCfTransfer& transfer, char* buffer, size_t size,
                                   uint64_t offset, std::chrono::milliseconds timeout) {
  timeout = bounded(timeout);
  std::unique_lock<std::mutex> lock(transfer.mutex);
  if (offset >= transfer.size) return 0;
  if (transfer.kept &&
      (transfer.fetch || std::min<uint64_t>(transfer.size, offset + size) > transfer.firstBlock)) {
    lock.unlock();
    return readPastKept(transfer, buffer, size, offset, timeout);
  }
  const uint64_t end =
      std::max(std::min<uint64_t>(transfer.size, offset + size), transfer.firstBlock);
  if (end > transfer.firstBlock) transfer.goOn();
  // The wait ends with the bytes, or when the fetch has ended; it gives up once the
  // fetch has not moved for the whole time.
  transfer.waitingReaders += 1;
  uint64_t seen = transfer.received();
  while (!transfer.complete && !transfer.ended && transfer.received() < end) {
    if (!transfer.changed.wait_for(lock, timeout, [&] {
          return transfer.complete || transfer.ended || transfer.received() != seen;
        })) {
      OV_LOG(OV_LOG_ERROR, "Hydration of {0} timed out\n",
             ov::platform::fs::shownPath(transfer.path));
      transfer.failTransfer();
      break;
    }
    seen = transfer.received();
  }
  transfer.waitingReaders -= 1;
  if (transfer.complete) return -EAGAIN;  // the file holds it all: read it there
  if (transfer.received() < end || !transfer.staged.valid()) return -EIO;
  if (size == 0) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(size, transfer.size - offset));
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(transfer.staged.get(), buffer + done, count - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? -errno : -EIO;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void OVCfHydration::closeRead(const std::shared_ptr<OVCfTransfer>& transfer) {
  if (!transfer) return;
  bool left = false;
  std::shared_ptr<OVCfTransfer> fetch;
  {
    std::lock_guard<std::mutex> lock(transfer->mutex);
    transfer->readers -= 1;
    if (transfer->kept) {
      fetch = std::move(transfer->fetch);
    } else if (transfer->readers == 0 && transfer->waiters == 0 && !transfer->ended) {
      // Nobody wants the rest: the fetch stops, and what it fetched goes with it (a file
      // is on the disk whole or not at all); its first block is kept for the next look.
      OV_LOG(OV_LOG_INFO, "Every reader of {0} has left: its fetch stops after {1} bytes\n",
             ov::platform::fs::shownPath(transfer->path), std::to_string(transfer->received()));
      OVCfFirstBlocks::instance().keep(*transfer);
      transfer->failTransfer();
      left = true;
    }
  }
  if (fetch) closeRead(fetch);
  if (left) OVCfRegistry::instance().forget(transfer);
}

int OVCfHydration::waitingOpeners(const std::string& path) {
  OVCfFd fd(::open(Paths::real(path).c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return 0;
  OVCfRegistry& reg = OVCfRegistry::instance();
  std::shared_ptr<OVCfTransfer> transfer;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.byFile.find({st.st_dev, st.st_ino});
    if (it == reg.byFile.end()) return 0;
    transfer = it->second;
  }
  std::lock_guard<std::mutex> lock(transfer->mutex);
  return transfer->waiters + transfer->waitingReaders;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
