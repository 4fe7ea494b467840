#include "modules/core/src/engine/PVRejectedCommandRecovery.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/diff/PVQueueDispatcherBase.h"
#include "modules/core/src/engine/PVACLRejectedCommandVisitor.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVFile.h"

namespace {

// How long a move waits for a file its refused command still holds: 40 tries 50 ms apart.
constexpr int kBusyAttempts = 40;
constexpr std::chrono::milliseconds kBusyPause{50};

}  // namespace

namespace pv {

PVRejectedCommandRecovery::PVRejectedCommandRecovery(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                                                     ov::OVAutoPtr<PVISyncModule> serverModule,
                                                     ov::OVAutoPtr<PVContextInstance> context)
    : localModule(std::move(localModule)),
      serverModule(std::move(serverModule)),
      context(std::move(context)) {}

bool PVRejectedCommandRecovery::defaultFolder(ov::fs::OVPath& base) {
  const ov::fs::OVPath folder = serverModule->getDefaultDirectory();
  const std::string text = folder.toString();
  const ov::fs::OVPath root = localModule->getRootDirectory();
  // The same folder is met again at every pass: its refusal is logged once a session.
  const bool tell = !loggedDefaultFolder || *loggedDefaultFolder != text;
  const std::optional<PVRecordPath> checked =
      text.empty() ? std::nullopt
                   : PVRecordPath::fromRelative(folder, tell ? "default folder" : nullptr);
  if (checked) {
    base = checked->toLocal(root);
    // A folder below the sync folder, never the sync folder itself.
    if (base.getDirs().size() > root.getDirs().size()) return true;
  }
  if (tell) {
    OV_LOG(ov::OV_LOG_ERROR, "No default folder to move files into ('{0}')\n", text);
    loggedDefaultFolder = text;
  }
  return false;
}

void PVRejectedCommandRecovery::tellNotSynchronized(const std::vector<std::string>& shown,
                                                    bool refused) {
  std::vector<std::string> fresh;
  for (const std::string& name : shown) {
    if (toldNotSynchronized.insert(name).second) fresh.push_back(name);
  }
  if (fresh.empty()) return;
  const bool one = fresh.size() == 1;
  const std::string names = shownNames(fresh);
  const std::string notice =
      refused ? fmt::format(
                    "{0} could not be uploaded: you may not write there, and the server "
                    "names no folder of yours to move {1} into. {2} not synchronized.",
                    names, one ? "it" : "them", one ? "It is" : "They are")
              : fmt::format(
                    "{0} {1} at the top of the sync folder, where files are not "
                    "synchronized: move {2} into a folder to synchronize {2}.",
                    names, one ? "is" : "are", one ? "it" : "them");
  OV_LOG(ov::OV_LOG_INFO, "Not synchronized: {0}\n", names);
  ov::OVAutoPtr<PVIContextNotificationListener> target = context->notification();
  if (target) target->notify(2, notice);
}

bool PVRejectedCommandRecovery::moveIntoDefault(const ov::fs::OVPath& base,
                                                const ov::fs::OVPath& source,
                                                const ov::fs::OVPath& target, bool makeFolders) {
  const std::optional<PVRecordPath> moving = PVRecordPath::fromRelative(source);
  const std::optional<PVRecordPath> moved = PVRecordPath::fromRelative(target);
  if (!moving || !moved) {
    OV_LOG(ov::OV_LOG_ERROR, "Refused to move '{0}'\n", source.toString(ov::fs::OVPath::Unix));
    return false;
  }
  ov::fs::OVPath from = moving->toLocal(localModule->getRootDirectory());
  // A file gone meanwhile has nothing to move: no folders are made for it (they would go
  // up as empty ones, or bring back a sync folder that was removed).
  if (!ov::fs::OVFile(from).exists()) {
    OV_LOG(ov::OV_LOG_INFO, "Nothing to move at {0}\n", from.toString(ov::fs::OVPath::Unix));
    return false;
  }
  ov::fs::OVPath to = moved->toLocal(base);
  std::string prefix;
  while (ov::fs::OVFile(to).exists()) {
    prefix += "(copy) ";
    // A name at the file-name limit would otherwise never fit with its prefix.
    to.setFileName(PVSafePath::prefixedName(prefix, target.getFileName()));
  }
  if (makeFolders) {
    ov::fs::OVPath folder = to.dirPath();
    ov::fs::OVFile folderFile(folder);
    if (!folderFile.directoryExists() && !folderFile.mkdirs()) {
      OV_LOG(ov::OV_LOG_ERROR, "Cannot create {0} for {1}\n", folder.toString(ov::fs::OVPath::Unix),
             from.toString(ov::fs::OVPath::Unix));
      return false;
    }
  }
  // The queue's worker hands a refused command over before it lets go of it, so its
  // content stream may still hold the file for a moment: a move refused as busy is tried
  // again for a short while.
  bool done = ov::fs::OVPath::move(from, to);
  for (int attempt = 0; !done && errno == EBUSY && attempt < kBusyAttempts; ++attempt) {
    std::this_thread::sleep_for(kBusyPause);
    done = ov::fs::OVPath::move(from, to);
  }
  if (!done) {
    const int error = errno;
    const bool inUse = error == EBUSY;
    OV_LOG(ov::OV_LOG_ERROR, "Cannot move {0} to {1}: {2}\n", from.toString(ov::fs::OVPath::Unix),
           to.toString(ov::fs::OVPath::Unix), std::strerror(error));
    // A file still held open (the stream of another command of it) is moved on a later
    // pass: its folder is marked, so that its upload is tried, refused and recovered
    // again, rather than the file waiting for the next full pass.
    if (inUse) context->files().updateMemdb(moving->parent(), std::string());
    return false;
  }
  return true;
}

bool PVRejectedCommandRecovery::run() {
  ov::OVAutoPtr<PVACLRejectedCommandVisitor> visitor(new PVACLRejectedCommandVisitor(context));
  PVOutputQueue::Rejected rejected = context->outputQueue().takeRejected();
  for (auto& entry : rejected) {
    try {
      std::rethrow_exception(entry.second);
    } catch (const ov::OVException& error) {
      if (internal::isAccessRefusal(error)) {
        entry.first->accept(visitor.get(), ov::OVCancellationToken::None);
      } else {
        OV_LOG_IGNORED(ov::OV_LOG_INFO, "retrying a refused command");
      }
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_INFO, "retrying a refused command");
    }
  }

  // A refused upload still holds its content stream, which keeps the file locked: the
  // commands go before their files are moved.
  rejected.clear();

  ov::fs::OVPath base;
  if (!visitor->rejectedPaths.empty() && !defaultFolder(base)) {
    std::vector<std::string> shown;
    for (const ov::fs::OVPath& path : visitor->rejectedPaths) {
      shown.push_back(path.toString(ov::fs::OVPath::Unix));
    }
    tellNotSynchronized(shown, true);
  } else if (!visitor->rejectedPaths.empty()) {
    int32_t moved = 0;
    PVFileStorage& store = context->files();
    for (std::size_t i = 0; i < visitor->rejectedPaths.size(); ++i) {
      const ov::fs::OVPath& path = visitor->rejectedPaths[i];
      if (!moveIntoDefault(base, path, path, true)) continue;
      ++moved;
      // The moved file keeps its identity; its old row must not make it look like
      // that row moved (it would never be uploaded). A file the server never had
      // loses its row; one the server has is fetched back in its server version.
      PVFile row;
      if (!store.tryGetRecord(visitor->rejectedRecords[i], row)) continue;
      store.updateUID(std::string(), row);
      if (row.remoteState == PVFile::ON_UNKNOWN) {
        store.remove(row);
      } else {
        store.update(
            row, [](PVFile& stored) { stored.localState = PVFile::ON_UNKNOWN; }, true);
      }
    }
    if (moved > 0) {
      ov::OVAutoPtr<PVIContextNotificationListener> target = context->notification();
      if (target) {
        target->notify(2, fmt::format("Cannot upload {0} files to ther destination because of ACL. "
                                      "Moved to '{1}'.",
                                      moved, serverModule->getDefaultDirectory().toString()));
      }
    }
  }

  std::vector<ov::fs::OVPath> stray;
  if (localModule->isRootDirectoryValid(stray)) return true;
  if (!defaultFolder(base)) {
    std::vector<std::string> shown;
    for (const ov::fs::OVPath& file : stray) shown.push_back(file.getFileName());
    tellNotSynchronized(shown, false);
    return false;
  }
  for (const ov::fs::OVPath& file : stray) {
    ov::fs::OVPath name;
    name.setFileName(file.getFileName());
    moveIntoDefault(base, name, name, false);
  }
  return false;
}

}  // namespace pv
