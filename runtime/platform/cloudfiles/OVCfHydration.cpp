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

}  // namespace

bool OVCfHydration::hydrate(const std::string& path, uint64_t offset, uint64_t length,
                            std::chrono::milliseconds timeout) {
  OVCfReportChange report(path);
  // A wait longer than any transfer (a setting meaning "no limit") would overflow the
  // clock's deadline and end at once; none is shorter than nothing.
  timeout = std::clamp(timeout, std::chrono::milliseconds::zero(),
                       std::chrono::milliseconds(std::chrono::hours(24 * 3650)));
  OVCfRegistry& reg = OVCfRegistry::instance();
  reg.reapFinished();

  std::string resolved;
  struct stat st {};
  if (!Paths::resolve(path, resolved) || ::lstat(Paths::real(resolved).c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return false;
  }
  OVCfEntryRecord entry;
  if (!Attribute::read(resolved, entry) || (entry.state & OVCfEntryRecord::kStatePartial) == 0)
    return true;
  OVCfFd fd(::open(Paths::real(resolved).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !Attribute::read(fd.get(), entry)) {
    return false;
  }
  if ((entry.state & OVCfEntryRecord::kStatePartial) == 0) return true;

  std::shared_ptr<OVCfTransfer> transfer;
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
      if (::fstat(fd.get(), &st) != 0 || !Attribute::read(fd.get(), entry)) return false;
      if ((entry.state & OVCfEntryRecord::kStatePartial) == 0) return true;
      // No fetch of this process runs: one that left this mark was cut off with its
      // process. The file is still online only.
      if ((entry.state & OVCfEntryRecord::kStateFetching) != 0) {
        OV_LOG(OV_LOG_INFO, "{0} was left marked by a cut fetch\n",
               ov::platform::fs::shownPath(resolved));
        if (!clearCutFetch(fd.get()) || ::fstat(fd.get(), &st) != 0 ||
            !Attribute::read(fd.get(), entry)) {
          return false;
        }
      }
      // A placeholder written to or cut since its stamp holds local data that the
      // server's bytes would replace: it is left alone.
      if (!Attribute::stampMatches(st, entry) && !Attribute::stillEmpty(fd.get(), st, entry)) {
        OV_LOG(OV_LOG_ERROR, "Cannot hydrate {0}: it was changed locally\n",
               ov::platform::fs::shownPath(resolved));
        return false;
      }
      OVCfConnectionKey bestKey = 0;
      const OVCfConnection* best = reg.connectionHolding(resolved, bestKey);
      if (best == nullptr || (callback = findFetchData(best->table)) == nullptr) return false;
      // The callback reads the path in the Windows form: a name holding "\" would name
      // another file there, and one that is not UTF-8 none at all.
      if (!Paths::portableBelow(best->root, resolved)) {
        OV_LOG(OV_LOG_ERROR, "Cannot hydrate {0}: its name cannot be carried to the server\n",
               ov::platform::fs::shownPath(resolved));
        return false;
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
      return false;
    }
  }

  bool complete;
  {
    std::unique_lock<std::mutex> lock(transfer->mutex);
    transfer->waiters += 1;
    transfer->changed.wait_for(lock, timeout, [&] {
      return transfer->callbackReturned || (transfer->ended && !transfer->complete);
    });
    transfer->waiters -= 1;
    complete = transfer->complete;
    if (!transfer->ended) {
      OV_LOG(OV_LOG_ERROR, "Hydration of {0} timed out\n", ov::platform::fs::shownPath(resolved));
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
    if (it == reg.transfers.end() || it->second->connection != info.connectionKey) {
      errno = ENOENT;
      return false;
    }
    transfer = it->second;
  }
  std::lock_guard<std::mutex> lock(transfer->mutex);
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
  const bool markedBefore = transfer->marked;
  transfer->markFetching();
  // Unmarked bytes would read as the user's after a cut: nothing is written without it.
  if (!transfer->marked) {
    transfer->failTransfer();
    errno = EIO;
    return false;
  }
  if (!markedBefore) {
    // The file is being fetched from now on: told once, as its end is.
    OVCfReportChange report(transfer->path);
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
    OVCfReportChange report(transfer->path);
    if (transfer->completeTransfer()) return true;
    errno = EIO;
    return false;
  }
  return true;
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
  return transfer->waiters;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
