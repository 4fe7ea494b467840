#include "modules/core/src/modules/local/PVLocalCommandsProcessor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVSyncRootMarker.h"
#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/common/PVLocalGuard.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVSHA256Ctx.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/io/OVIInputStreamBase.h"
#include "runtime/io/OVOutputFileStream.h"
#include "webdav/PVException.h"

namespace pv {

namespace {

std::string asDirectory(std::string path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path;
}

// The record's modified text read as a date and written back, so that the stored text
// is the form the engine compares.
void normaliseModified(PVFile& row, const std::string& modified) {
  if (modified.empty()) return;
  PVFile parsed;
  parsed.modified = modified;
  struct tm time = parsed.getModified();
  row.setModified(&time);
}

// The record's modified time in nanoseconds since 1970 (UTC); now when it has none.
int64_t modifiedNs(const PVFile& record) {
  if (const int64_t ns = record.modifiedNs()) return ns;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether the SHA-256 `digest` (lower-case hexadecimal) is the content a listing named
// by its hash `named`: any content when it named none, or a hash of another kind.
bool namedContent(const std::string& named, const std::string& digest) {
  if (named.size() != 64 ||
      !std::all_of(named.begin(), named.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return true;
  }
  std::string lower = named;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == digest;
}

ov::OVAutoPtr<PVIContextNotificationListener> listenerOf(PVContextInstance& context) {
  return context.notification();
}

// Removes a cache file that must not be used; a failure only leaves a file that the
// next download of the same path overwrites.
void dropCacheFile(const ov::fs::OVPath& cache) {
  ov::fs::OVFile file(cache);
  if (file.exists() && !file.rm()) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot remove cache file {0}\n",
           cache.toString(ov::fs::OVPath::Unix));
  }
}

}  // namespace

template <class Writes>
void PVLocalCommandsProcessor::writeTogether(Writes writes) {
  PVFileStorage& files = requireContext().files();
  if (batchThread.load() == std::this_thread::get_id()) {
    if (!batchTransaction) {
      files.startTransaction();
      batchTransaction = true;
    }
    writes(files);
    return;
  }
  files.startTransaction();
  try {
    writes(files);
  } catch (...) {
    files.endTransaction();
    throw;
  }
  files.endTransaction();
}

void PVLocalCommandsProcessor::beginBatch() { batchThread = std::this_thread::get_id(); }

void PVLocalCommandsProcessor::endBatch() {
  // The batch's downloads are placed (their rows written in its transaction) before it
  // is committed; whatever fails there, the batch is closed.
  try {
    placeFetched();
  } catch (...) {
    fetchedDownloads.clear();
    batchThread = std::thread::id();
    commitBatch();
    throw;
  }
  batchThread = std::thread::id();
  commitBatch();
}

void PVLocalCommandsProcessor::writeOnceOnDisk(const ov::fs::OVPath& folder, RowWrites writes) {
  if (batchThread.load() == std::this_thread::get_id()) {
    unsyncedFolders.insert(folder.toString());
    rowsAfterSync.push_back(std::move(writes));
    return;
  }
  syncFolder(folder.toString());
  writeTogether(writes);
}

void PVLocalCommandsProcessor::madeIn(const ov::fs::OVPath& folder) {
  if (batchThread.load() == std::this_thread::get_id()) {
    unsyncedFolders.insert(folder.toString());
    return;
  }
  syncFolder(folder.toString());
}

void PVLocalCommandsProcessor::syncFolder(const std::string& folder) {
  if (!ov::fs::OVFile(ov::fs::OVPath(folder)).syncDirectory()) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot put the entries of {0} on the disk: {1}\n", folder,
           std::strerror(errno));
  }
}

void PVLocalCommandsProcessor::commitBatch() {
  // The entries first, then the rows that say they are there.
  for (const std::string& folder : unsyncedFolders) syncFolder(folder);
  unsyncedFolders.clear();
  std::vector<RowWrites> rows;
  rows.swap(rowsAfterSync);
  PVFileStorage& files = requireContext().files();
  if (!rows.empty() && !batchTransaction) {
    files.startTransaction();
    batchTransaction = true;
  }
  try {
    for (const RowWrites& writes : rows) writes(files);
  } catch (...) {
    // What was written is stored; the rest is left to the next pass.
    batchTransaction = false;
    files.endTransaction();
    throw;
  }
  if (!batchTransaction) return;
  batchTransaction = false;
  files.endTransaction();
}

void PVLocalCommandsProcessor::setRootDirectory(const ov::fs::OVPath& root) {
  rootDirectory = root;
  if (rootDirectory.isFile()) rootDirectory.makeDirectory();
}

void PVLocalCommandsProcessor::setContext(ov::OVAutoPtr<PVContextInstance> context) {
  this->context = context;
}

PVContextInstance& PVLocalCommandsProcessor::requireContext() const {
  if (!context) throw ov::OVNullPointerException("The local processor has no context.", 0);
  return *context;
}

std::optional<PVRecordPath> PVLocalCommandsProcessor::place(const std::string& text,
                                                            bool directory) {
  const std::string form = directory ? asDirectory(text) : text;
  std::optional<PVRecordPath> path = PVRecordPath::fromRecord(form, "local item");
  // The sync folder itself is never a command's item: it is never deleted or moved.
  if (path && !path->isRoot() && !rootDirectory.isEmpty()) return path;
  return refuse(form);
}

std::optional<PVRecordPath> PVLocalCommandsProcessor::refuse(const std::string& form) {
  PVContextInstance& ctx = requireContext();
  if (auto listener = listenerOf(ctx)) {
    listener->notify(2, "Refused to change \"" + form + "\": it is not inside the sync folder");
  }
  // The nearest folder that can be named is looked at again.
  ctx.files().updateMemdb(PVRecordPath::nearestFolder(form), std::string());
  return std::nullopt;
}

std::optional<PVRecordPath> PVLocalCommandsProcessor::place(const PVFile& record, bool directory) {
  if (!record.pathOrig.empty()) return place(record.pathOrig, directory);
  const std::optional<PVRecordPath> stored = PVRecordPath::fromRecord(record.path);
  if (!stored) return place(record.path, directory);
  // A row the store refuses to place (its shown names are not plain) is refused here.
  const std::optional<PVRecordPath> shown = requireContext().files().getDisplayPath2(*stored);
  if (!shown) return refuse(directory ? asDirectory(record.path) : record.path);
  return place(shown->isRoot() ? record.path : shown->text(), directory);
}

PVRecordPath PVLocalCommandsProcessor::landing(const PVRecordPath& display) {
  auto isFolder = [this](const PVRecordPath& folder) {
    return ov::fs::OVFile(folder.toLocal(rootDirectory)).isDirectory();
  };
  // Up from the item's folder while the folders are not where the store has them: the
  // last one passed is the top of what moved, and the ones below it moved with it.
  std::vector<std::string> names{display.name()};  // innermost first
  PVRecordPath folder = display.parent();
  while (!folder.isRoot() && !isFolder(folder)) {
    names.push_back(folder.name());
    folder = folder.parent();
  }
  if (names.size() == 1) return display;
  const std::optional<PVRecordPath> top = folder.child(names.back(), true);
  if (!top) return display;
  const PVFile row = requireContext().files().getFolderView(*top);
  std::optional<PVRecordPath> moved = findFolder(row.localUid);
  // Deleted here, or never known by its identity: the folder is made again.
  if (!moved) return display;
  for (size_t i = names.size() - 1; moved && i-- > 0;) {
    moved = moved->child(names[i], i == 0 ? display.isDirectory() : true);
  }
  if (!moved) return display;
  OV_LOG(ov::OV_LOG_INFO, "{0} goes to {1}: its folder was moved here\n",
         shownRecordPath(display.text()), shownRecordPath(moved->text()));
  return *moved;
}

std::optional<PVRecordPath> PVLocalCommandsProcessor::findFolder(const std::string& uid) {
  if (uid.empty()) return std::nullopt;
  // A folder deleted here is not looked for again with every item of it that follows.
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(missedMutex);
    auto missed = missedFolders.find(uid);
    if (missed != missedFolders.end() && now - missed->second < std::chrono::seconds(10)) {
      return std::nullopt;
    }
    if (missedFolders.size() > 1000) missedFolders.clear();
  }
  std::deque<PVRecordPath> folders{PVRecordPath()};
  while (!folders.empty()) {
    const PVRecordPath folder = folders.front();
    folders.pop_front();
    for (ov::fs::OVDirectoryIterator it(folder.toLocal(rootDirectory)), end; it != end; ++it) {
      ov::fs::OVFile::EntryInfo info;
      if (!it.entryInfo(info) || !info.isDirectory || info.isLink) continue;
      if (folder.isRoot() && it.name() == PVSyncRootMarker::kCacheFolderName) continue;
      const std::optional<PVRecordPath> child = folder.child(it.name(), true);
      if (!child) continue;
      if (ov::fs::OVFile(child->toLocal(rootDirectory)).getUID() == uid) return child;
      folders.push_back(*child);
    }
  }
  std::lock_guard<std::mutex> lock(missedMutex);
  missedFolders[uid] = now;
  return std::nullopt;
}

void PVLocalCommandsProcessor::mark(const PVRecordPath& folder) {
  requireContext().files().updateMemdb(folder.asDirectory(), std::string());
}

bool PVLocalCommandsProcessor::stillAsSeen(const std::string& act, const PVFile& record,
                                           const PVLocalSeen& seen, const ov::fs::OVPath& local,
                                           const PVRecordPath& folder) {
  if (beforeAct) beforeAct(act, local);
  if (PVLocalGuard::holds(seen, local)) return true;
  leftForNextPass(record, local, folder);
  return false;
}

void PVLocalCommandsProcessor::leftForNextPass(const PVFile& record, const ov::fs::OVPath& local,
                                               const PVRecordPath& folder) {
  OV_LOG(ov::OV_LOG_INFO, "{0} changed since the pass saw it: left for the next pass\n",
         local.toString(ov::fs::OVPath::Unix));
  // Read again by the next pass, which lists the folder first. Only stamped: a row
  // removed meanwhile is not made again.
  requireContext().files().updateStored(
      record, [](PVFile&) {}, true);
  requireContext().activity().handBack(record.path);
  mark(folder);
}

std::optional<PVRecordPath> PVLocalCommandsProcessor::intoSeenFolder(const PVFile& record,
                                                                     const PVRecordPath& display) {
  if (display.parent().isRoot()) return display;
  const PVLocalSeen& seen = record.seenFolder;
  // Only a folder the pass saw there must be that one; where it saw none (its own
  // command came before this one), any folder made since.
  const PVLocalSeen wanted = seen.state == PVLocalSeen::PRESENT ? seen : PVLocalSeen();
  auto folderOf = [this](const PVRecordPath& item) { return item.parent().toLocal(rootDirectory); };
  PVRecordPath at = display;
  PVLocalSeen now;
  bool same = PVLocalGuard::holds(wanted, folderOf(at), &now);
  if (now.state != PVLocalSeen::PRESENT || !now.directory) {
    // Renamed or moved here since: the folder is found where it is now.
    at = landing(display);
    if (at != display) same = PVLocalGuard::holds(wanted, folderOf(at), &now);
  }
  if (same && now.state == PVLocalSeen::PRESENT && now.directory) return at;
  OV_LOG(ov::OV_LOG_INFO, "{0} is not the folder the pass saw ({1}, now {2})\n",
         shownRecordPath(display.parent().text()), PVLocalGuard::describe(seen),
         PVLocalGuard::describe(now));
  leftForNextPass(record, display.toLocal(rootDirectory), display.parent());
  return std::nullopt;
}

std::optional<PVFile> PVLocalCommandsProcessor::storedRow(const PVFile& record,
                                                          const PVRecordPath& display) {
  PVFileStorage& files = requireContext().files();
  PVFile row;
  if (files.tryGetRecord(record, row)) return row;
  // Its folder was renamed or moved here since, and the folder's rows moved with it:
  // the row is the one of this item shown where the item goes now.
  const std::optional<PVRecordPath> shown = PVItemPaths::displayOf(record);
  if (!shown || *shown == display) return std::nullopt;
  PVFile probe;
  probe.path = display.text();
  probe.isDirectory = display.isDirectory();
  if (files.tryGetRecord(probe, row) && row.itemId == record.itemId) return row;
  return std::nullopt;
}

bool PVLocalCommandsProcessor::rowStands(const PVFile& record, const PVRecordPath& display) {
  if (storedRow(record, display)) return true;
  const ov::fs::OVPath local = display.toLocal(rootDirectory);
  OV_LOG(ov::OV_LOG_INFO, "{0} has no row any more\n", local.toString(ov::fs::OVPath::Unix));
  leftForNextPass(record, local, display.parent());
  return false;
}

void PVLocalCommandsProcessor::takeBack(const PVFile& record, const ov::fs::OVPath& local,
                                        const std::string& uid, const PVRecordPath& folder) {
  OV_LOG(ov::OV_LOG_INFO, "{0} has no row any more: taken back\n",
         local.toString(ov::fs::OVPath::Unix));
  ov::fs::OVFile entry(local);
  // Only what this command made: anything else there is the next pass's to find.
  if (!uid.empty() && entry.getUID() == uid) {
    try {
      if (entry.rm()) {
        // Gone for good: a power cut does not bring it back without its row.
        syncFolder(folder.toLocal(rootDirectory).toString());
      } else {
        OV_LOG(ov::OV_LOG_ERROR, "Cannot take back {0}\n", local.toString(ov::fs::OVPath::Unix));
      }
    } catch (const ov::OVException& error) {
      // A folder something was put into meanwhile stays, for the next pass to find.
      OV_LOG(ov::OV_LOG_INFO, "{0}\n", error.message());
    }
  }
  leftForNextPass(record, local, folder);
}

void PVLocalCommandsProcessor::process(const cmd::PVCMoveFile& /*command*/) {}

void PVLocalCommandsProcessor::process(const cmd::PVCCreateDir& command) {
  PVContextInstance& ctx = requireContext();
  const PVFile& record = command.file;
  const std::optional<PVRecordPath> placed = place(record, true);
  if (!placed) return;
  if (beforeAct) beforeAct("folder", placed->toLocal(rootDirectory));
  const std::optional<PVRecordPath> into = intoSeenFolder(record, *placed);
  if (!into) return;
  const PVRecordPath display = *into;
  const ov::fs::OVPath local = display.toLocal(rootDirectory);
  ov::fs::OVFile folder(local);
  if (folder.exists()) return;
  OV_LOG(ov::OV_LOG_INFO, "Creating local dir {0}\n", shownRecordPath(display.text()));
  auto& placeholders = ov::fs::OVPlaceholder::instance();
  // This folder alone: the folder holding it is the one checked above, never made here.
  if (!placeholders.createPlaceholderDirectory(rootDirectory.toString(), display.name(),
                                               display.parent().text())) {
    if (!folder.mkdir()) return;
  }
  if (folderPlaced) folderPlaced(local);
  const bool placeholder = placeholders.convertToPlaceholderDirectory(local.toString());
  const std::string uid = ov::fs::OVFile(local).getUID();
  writeOnceOnDisk(display.parent().toLocal(rootDirectory),
                  [this, record, display, local, placeholder, uid](PVFileStorage& files) {
                    const std::optional<PVFile> row = storedRow(record, display);
                    const std::optional<PVFile> written =
                        row ? files.updateStored(
                                  *row,
                                  [placeholder](PVFile& row) {
                                    row.localState = PVFile::ON_LOCAL;
                                    row.remoteState = PVFile::ON_REMOTE;
                                    row.displayNameRename.clear();
                                    row.pathRename.clear();
                                    row.isPlaceholder = placeholder ? 1 : 0;
                                  },
                                  true)
                            : std::nullopt;
                    if (written) {
                      files.updateUID(uid, *written);
                      return;
                    }
                    takeBack(record, local, uid, display.parent());
                    if (auto listener = listenerOf(requireContext())) {
                      listener->onDirectoryDeleted(PVFile(display.toRelative()));
                    }
                  });
  if (auto listener = listenerOf(ctx)) listener->onDirectoryCreated(PVFile(display.toRelative()));
  mark(display);
}

void PVLocalCommandsProcessor::process(const cmd::PVCUpdateDir& command) {
  PVContextInstance& ctx = requireContext();
  const PVFile& record = command.file;
  auto clearRename = [](PVFile& row) {
    row.remoteState = PVFile::ON_REMOTE;
    row.pathRename.clear();
    row.displayNameRename.clear();
  };
  if (record.pathRename.empty()) {
    ctx.files().update(record, clearRename, false);
    return;
  }
  const std::optional<PVRecordPath> source = place(record.pathRename, true);
  if (!source) return;
  const ov::fs::OVPath sourcePath = source->toLocal(rootDirectory);
  const PVLocalSeen seen = PVLocalGuard::orNow(record.seen, sourcePath);
  if (!ov::fs::OVFile(sourcePath).exists()) return;
  const std::string target = ctx.files().getDisplayPathAfterMove(record.itemId, record.parentId);
  // Without exactly one new place there is nothing to move to.
  const std::optional<PVRecordPath> targetPath =
      target.empty() ? std::nullopt : place(target, true);
  if (targetPath) {
    OV_LOG(ov::OV_LOG_INFO, "Rename local dir {0}\n", shownRecordPath(record.pathOrig));
    const ov::fs::OVPath moved = targetPath->toLocal(rootDirectory);
    if (!stillAsSeen("move", record, seen, sourcePath, source->parent())) return;
    if (ov::fs::OVFile(sourcePath).mvdir(moved.toString())) {
      if (folderPlaced) folderPlaced(moved);
      PVFile updated = ctx.files().update(
          record,
          [&clearRename](PVFile& row) {
            row.localState = PVFile::ON_LOCAL;
            clearRename(row);
          },
          false);
      updated.path = record.pathOrig;
      if (auto listener = listenerOf(ctx)) listener->onDirectoryUpdated(updated);
      if (std::optional<PVRecordPath> shown =
              PVRecordPath::fromRecord(asDirectory(record.pathOrig))) {
        mark(*shown);
      }
      return;
    }
  }
  ctx.files().update(record, clearRename, false);
}

void PVLocalCommandsProcessor::process(const cmd::PVCMovePath& command) {
  PVContextInstance& ctx = requireContext();
  const PVFile& record = command.file;
  const std::optional<PVRecordPath> from = place(record, true);
  const std::optional<PVRecordPath> to = place(record.pathRename, true);
  if (!from || !to) return;
  const ov::fs::OVPath source = from->toLocal(rootDirectory);
  const ov::fs::OVPath target = to->toLocal(rootDirectory);
  const PVLocalSeen seen = PVLocalGuard::orNow(record.seen, source);
  // The moved folder's stored path: its new parent's stored path and its own identifier.
  std::optional<PVRecordPath> stored;
  if (*to != *from && ov::fs::OVFile(source).exists()) {
    stored = storedPathAfterMove(record, *to);
    if (!stored) {
      OV_LOG(ov::OV_LOG_ERROR, "Cannot move local dir {0}\n", shownRecordPath(record.pathOrig));
    }
  }
  if (stored) {
    OV_LOG(ov::OV_LOG_INFO, "Rename local dir {0}\n", shownRecordPath(record.pathOrig));
    if (!stillAsSeen("move", record, seen, source, from->parent())) return;
    if (ov::fs::OVFile(source).mvdir(target.toString())) {
      if (folderPlaced) folderPlaced(target);
      const std::string name = to->name();
      const std::string parentId =
          stored->parent().isRoot() ? std::string() : stored->parent().name() + "\\";
      PVFile updated = ctx.files().update(
          record,
          [&name, &parentId](PVFile& row) {
            row.localState = PVFile::ON_LOCAL;
            row.remoteState = PVFile::ON_REMOTE;
            row.pathRename.clear();
            row.displayNameRename.clear();
            row.displayName = name;
            row.parentId = parentId;
          },
          false);
      if (std::optional<PVRecordPath> oldStored = PVRecordPath::fromRecord(record.path)) {
        ctx.files().updateChildrenPaths(*oldStored, *stored);
      }
      // What the pass held back in the folder until it moved (a file written into it
      // meanwhile) is handed on by the next pass, at its new place.
      ctx.files().touchUnsettledBelow(*stored);
      if (auto listener = listenerOf(ctx)) listener->onDirectoryUpdated(updated);
      mark(*to);
      mark(to->parent());
      return;
    }
  }
  ctx.files().cleanRename(record.pathRename);
}

std::optional<PVRecordPath> PVLocalCommandsProcessor::storedPathAfterMove(const PVFile& record,
                                                                          const PVRecordPath& to) {
  PVRecordPath parent;
  if (!to.parent().isRoot()) {
    const std::optional<PVRecordPath> stored = requireContext().files().getItemPath(to.parent());
    if (!stored) return std::nullopt;
    parent = stored->asDirectory();
  }
  std::string item = record.itemId.empty() ? to.name() : record.itemId;
  if (!item.empty() && item.back() == '\\') item.pop_back();
  return parent.child(item, true);
}

void PVLocalCommandsProcessor::process(const cmd::PVCDeleteDir& command) {
  PVContextInstance& ctx = requireContext();
  const PVFile& record = command.file;
  const std::optional<PVRecordPath> display = place(record, true);
  if (!display) return;
  const ov::fs::OVPath local = display->toLocal(rootDirectory);
  // What the folder holds goes with it: nothing below it may have changed either.
  const PVLocalSeen seen = PVLocalGuard::orNow(record.seen, local, PVLocalGuard::Scope::Tree);
  OV_LOG(ov::OV_LOG_INFO, "Deleting local directory {0}\n", display->text());
  ov::fs::OVFile folder(local);
  if (folder.exists() && !stillAsSeen("delete", record, seen, local, display->parent())) return;
  if (folder.exists() && !folder.rmdir()) {
    // What could not be removed is listed again; its rows stay.
    OV_LOG(ov::OV_LOG_ERROR, "Cannot delete local directory {0}\n", display->text());
    mark(display->parent());
    return;
  }
  ctx.files().removeDirectory(record);
  if (auto listener = listenerOf(ctx)) listener->onDirectoryDeleted(PVFile(display->toRelative()));
  mark(display->parent());
}

void PVLocalCommandsProcessor::process(const cmd::PVCDeleteFile& command) {
  PVContextInstance& ctx = requireContext();
  const PVFile& record = command.file;
  const std::optional<PVRecordPath> display = place(record, false);
  if (!display) return;
  const ov::fs::OVPath local = display->toLocal(rootDirectory);
  const PVLocalSeen seen = PVLocalGuard::orNow(record.seen, local);
  ov::fs::OVFile file(local);
  if (file.exists()) {
    OV_LOG(ov::OV_LOG_INFO, "Deleting local file {0}\n", local.toString(ov::fs::OVPath::Unix));
    if (!stillAsSeen("delete", record, seen, local, display->parent())) return;
    // The runtime's own paths reach the real files, so the deletion raises no data
    // request and the sync root stays connected (dropping it would unmount the front
    // that other programs and the watcher see).
    if (!file.rm()) {
      OV_LOG(ov::OV_LOG_ERROR, "Cannot delete local file {0}\n",
             local.toString(ov::fs::OVPath::Unix));
      mark(display->parent());
      return;
    }
  }
  ctx.files().remove(record);
  if (auto listener = listenerOf(ctx)) listener->onItemDeleted(record);
  mark(display->parent());
}

void PVLocalCommandsProcessor::process(const cmd::PVCCreateFile& command, cmd::PVToken token) {
  const PVFile& record = command.file;
  const std::optional<PVRecordPath> placed = place(record, false);
  if (!placed) return;
  if (record.size != 0)
    OV_LOG(ov::OV_LOG_INFO, "Created placeholder file to {0}\n", pv::shownRecordPath(record.path));
  // The placeholder is created exclusively: it never takes the place of an entry, and
  // over one that was there or appeared the content is fetched and placed as guarded.
  // Taken before the attempt: what appears meanwhile is never what the pass saw.
  // It is made in the folder the pass saw, where the store has it or where it was moved
  // here since, and in no other.
  PVLocalSeen seen = PVLocalGuard::orNow(record.seen, placed->toLocal(rootDirectory));
  if (beforeAct) beforeAct("placeholder", placed->toLocal(rootDirectory));
  const std::optional<PVRecordPath> into = intoSeenFolder(record, *placed);
  if (!into) return;
  if (*into != *placed) seen = PVLocalGuard::orNow(record.seen, into->toLocal(rootDirectory));
  if (createPlaceholder(record, *into)) return;
  const cmd::PVCCreateFile* source = &command;
  downloadFile(record, seen, command.stream, kChunkSize, token, [source](double progress) {
    static_cast<const cmd::PVILocalCommand*>(source)->emitSignalProgress(progress);
  });
}

bool PVLocalCommandsProcessor::createPlaceholder(const PVFile& record,
                                                 const PVRecordPath& display) {
  const uint64_t size = record.size > 0 ? static_cast<uint64_t>(record.size) : 0;
  std::string uid;
  if (!ov::fs::OVPlaceholder::instance().createPlaceholderFile(
          rootDirectory.toString(), display.name(), display.parent().text(), size,
          modifiedNs(record), &uid)) {
    return false;
  }
  if (uid.empty()) uid = ov::fs::OVFile(display.toLocal(rootDirectory)).getUID();
  const std::string modified = record.modified;
  // Marked a placeholder: the next start's placeholder pass has nothing to convert.
  auto made = [modified](PVFile& row) {
    row.localState = PVFile::ON_LOCAL;
    row.remoteState = PVFile::ON_REMOTE;
    row.isPlaceholder = 1;
    normaliseModified(row, modified);
  };
  PVFile states;
  made(states);
  writeOnceOnDisk(display.parent().toLocal(rootDirectory), [this, record, display, states, uid,
                                                            made](PVFileStorage& files) {
    // The row is mostly at the command's own path: written there without
    // reading it.
    if (files.updateFileStates(record.path, states.localState, states.remoteState, states.modified,
                               uid, true)) {
      return;
    }
    const std::optional<PVFile> row = storedRow(record, display);
    const std::optional<PVFile> written = row ? files.updateStored(*row, made, true) : std::nullopt;
    if (written) {
      files.updateUID(uid, *written);
      return;
    }
    takeBack(record, display.toLocal(rootDirectory), uid, display.parent());
  });
  return true;
}

void PVLocalCommandsProcessor::process(const cmd::PVCUpdateFile& command, cmd::PVToken token) {
  OV_LOG(ov::OV_LOG_INFO, "Updating file to {0}\n", pv::shownRecordPath(command.file.path));
  const cmd::PVCUpdateFile* source = &command;
  downloadFile(command.file, command.file.seen, command.stream, kChunkSize, token,
               [source](double progress) {
                 static_cast<const cmd::PVILocalCommand*>(source)->emitSignalProgress(progress);
               });
}

void PVLocalCommandsProcessor::downloadFile(const PVFile& record, const PVLocalSeen& seenBefore,
                                            ov::OVIInputStreamBase* stream, uint64_t chunkSize,
                                            cmd::PVToken token, const Progress& progress) {
  PVContextInstance& ctx = requireContext();
  auto listener = listenerOf(ctx);
  const std::optional<PVRecordPath> placed = place(record, false);
  if (!placed) return;
  std::optional<PVRecordPath> into = intoSeenFolder(record, *placed);
  if (!into) return;
  PVRecordPath display = *into;
  ov::fs::OVPath destination = display.toLocal(rootDirectory);
  if (!stream) throw PVNetworkException("No content to download for " + record.path, 0);
  // Nothing is fetched for an item whose row is gone (its folder deleted or moved away
  // on the server since the command was made).
  if (!rowStands(record, display)) return;

  const uint64_t expected = stream->hasFixedSize() && stream->getFixedSize() > 0
                                ? static_cast<uint64_t>(stream->getFixedSize())
                                : 0;
  const uint64_t available =
      freeSpace ? freeSpace(rootDirectory) : ov::fs::OVFile(rootDirectory).getUsableFreeSpace();
  if (available < kFullDiskMargin || available < expected + kSpareBytes) {
    // Below the margin every download waits for space (uploads go on); a file that only
    // outgrows what is free waits alone.
    if (available < kFullDiskMargin) {
      throw ov::OVOutOfStorageException("Not enought space to download file.", expected, available,
                                        2);
    }
    throw PVFileTooLargeException(
        fmt::format("{0} needs {1} bytes, {2} are free", display.text(), expected, available), 0);
  }

  // What the bytes may replace: what the pass saw there, else what is there now.
  const PVLocalSeen seen = PVLocalGuard::orNow(seenBefore, destination);
  if (!PVLocalGuard::holds(seen, destination)) {
    leftForNextPass(record, destination, display.parent());
    return;
  }

  ov::fs::OVFile target(destination);
  if (target.exists() && !target.canWrite()) {
    OV_LOG(ov::OV_LOG_INFO, "Downloading file to {0} -> don't have write access => reschedule\n",
           destination.toString(ov::fs::OVPath::Unix));
    ctx.files().updateStored(
        record, [](PVFile&) {}, true);
    return;
  }

  OV_LOG(ov::OV_LOG_INFO, "Downloading file to {0}\n", destination.toString(ov::fs::OVPath::Unix));
  // The batch's transaction is not held while the content comes.
  if (batchThread.load() == std::this_thread::get_id()) commitBatch();
  if (listener) listener->onItemBegin(record);
  stream->reset(token);
  if (listener) listener->onItemProgress(record, 0.0);

  // Named after the stored path in the "/" form, as every download of that item is.
  const std::optional<PVRecordPath> stored = PVRecordPath::fromRecord(record.path);
  const ov::fs::OVPath cache = ctx.getCacheDir((stored ? *stored : display).toMark());
  bool written = true;
  uint64_t total = 0;
  ov::crypto::OVSHA256Ctx hash;
  auto out = std::make_unique<ov::OVOutputFileStream>(ov::fs::OVFile(cache), false);
  written = out->isValid();
  {
    // Left unset: only what a read fills is used (a small file touches one page of it).
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize]);
    double reported = 0.0;
    while (written && !stream->eof()) {
      if (token && token->isCancellationRequested()) break;
      const uint64_t count = stream->read(buffer.get(), chunkSize);
      if (count == 0) continue;
      if (!out->write(reinterpret_cast<const char*>(buffer.get()), count)) {
        written = false;
        break;
      }
      hash.update(buffer.get(), count);
      total += count;
      if (expected > 0) {
        double share = static_cast<double>(total) / static_cast<double>(expected);
        if (share > 0.999) share = 0.999;
        // The queue's counter hears of every chunk (it tells a slow transfer from a
        // stalled one); the user only of steps that show.
        if (progress) progress(share);
        if (share - reported > 0.005) {
          if (listener) listener->onItemProgress(record, share);
          reported = share;
        }
      }
    }
    hash.finish();
  }
  const bool cancelled = token && token->isCancellationRequested();
  // A transfer that failed or came short must never be taken for the file.
  const bool transferFailed = !stream->isValid() || (expected > 0 && total != expected);
  // The file takes the server's time through the open file, which is this download's
  // alone: nothing is looked up by its path again.
  if (written && !cancelled && !transferFailed && !record.modified.empty()) {
    out->setModified(record.getModified());
  }
  // In a batch the bytes are put on the disk at its end, together with those of the
  // batch's other downloads (placeFetched); otherwise here.
  const bool batched = batchThread.load() == std::this_thread::get_id();
  if (written && !cancelled && !transferFailed && (batched ? !out->flush() : !out->sync())) {
    written = false;
  }
  if (!batched || !written || cancelled || transferFailed) {
    if (!out->close()) written = false;
    out = nullptr;
  }

  if (cancelled) {
    dropCacheFile(cache);
    if (listener) listener->onItemDeleted(record);
    token->throwIfCancellationRequested();
  }
  if (!written || transferFailed) {
    dropCacheFile(cache);
    mark(display.parent());
    if (listener) listener->onItemDeleted(record);
    if (!written) {
      throw ov::OVException("Cannot write the download of " + display.text() + " to the cache", 0);
    }
    throw PVNetworkException("Download of " + display.text() + " failed after " +
                                 std::to_string(total) + " of " + std::to_string(expected) +
                                 " bytes",
                             0);
  }
  // Where the listing named the content's hash, bytes of another hash are not the file
  // (a cache or proxy between, a server answering with another version): the next pass
  // fetches it again.
  if (!namedContent(record.serverHash, hash.digest.toHex())) {
    dropCacheFile(cache);
    mark(display.parent());
    if (listener) listener->onItemDeleted(record);
    throw PVNetworkException("Download of " + display.text() +
                                 " is not the content the listing named: its hash is " +
                                 hash.digest.toHex() + ", not " + record.serverHash,
                             0);
  }

  Fetched done{record,
               seen,
               *placed,
               cache,
               std::move(out),
               PVHash(hash.digest.toHex(), 0),
               static_cast<int64_t>(total)};
  if (!batched) {
    placeDownload(done);
    return;
  }
  fetchedDownloads.push_back(std::move(done));
  if (fetchedDownloads.size() >= kFetchedHeld) placeFetched();
}

void PVLocalCommandsProcessor::placeFetched() {
  if (fetchedDownloads.empty()) return;
  std::vector<Fetched> batch;
  batch.swap(fetchedDownloads);
  std::vector<ov::OVOutputFileStream*> streams;
  for (Fetched& item : batch) streams.push_back(item.out.get());
  const std::vector<bool> synced = ov::OVOutputFileStream::syncAll(streams);
  auto listener = listenerOf(requireContext());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Fetched& item = batch[i];
    const bool closed = item.out->close();
    item.out = nullptr;
    if (!synced[i] || !closed) {
      // As a download the cache took short: nothing is placed, and the next pass, which
      // lists the folder again, fetches it anew.
      OV_LOG(ov::OV_LOG_ERROR, "Cannot write the download of {0} to the cache: {1}\n",
             item.placed.text(), std::strerror(errno));
      dropCacheFile(item.cache);
      mark(item.placed.parent());
      if (listener) listener->onItemDeleted(item.record);
      continue;
    }
    placeDownload(item);
  }
}

void PVLocalCommandsProcessor::placeDownload(Fetched& fetched) {
  PVContextInstance& ctx = requireContext();
  auto listener = listenerOf(ctx);
  const PVFile& record = fetched.record;
  // The folder may have been renamed or moved here while the content came, or moved
  // away or deleted: then the bytes are dropped and the next pass decides.
  if (beforeAct) beforeAct("replace", fetched.placed.toLocal(rootDirectory));
  const std::optional<PVRecordPath> into = intoSeenFolder(record, fetched.placed);
  if (!into) {
    dropCacheFile(fetched.cache);
    if (listener) {
      listener->onItemProgress(record, 1.0);
      listener->onItemDeleted(record);
    }
    return;
  }
  const PVRecordPath display = *into;
  const ov::fs::OVPath destination = display.toLocal(rootDirectory);
  bool changed = false;
  if (!PVLocalGuard::moveOnto(fetched.cache, destination, fetched.seen, changed)) {
    dropCacheFile(fetched.cache);
    if (changed) {
      // The user's version stays; the next pass finds both and keeps both.
      if (listener) {
        listener->onItemProgress(record, 1.0);
        listener->onItemDeleted(record);
      }
      leftForNextPass(record, destination, display.parent());
      return;
    }
    if (listener) {
      listener->notify(2, "Cannot download file to " + record.path);
      listener->onItemProgress(record, 1.0);
      listener->onItemDeleted(record);
    }
    OV_LOG(ov::OV_LOG_ERROR, "Downloading file to {0} -> cannot move from cache to destination\n",
           destination.toString(ov::fs::OVPath::Unix));
    mark(display.parent());
    return;
  }

  // The rename, too, is on the disk before the record says the file is there: a record
  // of a file that a power cut took back would read as the user's deletion of it. In a
  // batch the folder is put on the disk once, before the batch's rows are committed.
  madeIn(destination.dirPath());

  // Only now that the file holds these bytes does the record say so. The file's public
  // link is the one the listing gave with the record.
  const PVHash digest = fetched.digest;
  const std::string modified = record.modified;
  const PVHash etag = record.etag;
  const int64_t size = fetched.size;
  const std::string link = record.shareLink;
  const std::string uid = ov::fs::OVFile(destination).getUID();
  PVFile updated;
  bool rowWritten = false;
  writeTogether([&](PVFileStorage& files) {
    const std::optional<PVFile> row = storedRow(record, display);
    if (!row) return;
    const std::optional<PVFile> written = files.updateStored(
        *row,
        [&](PVFile& row) {
          row.localState = PVFile::ON_LOCAL;
          row.remoteState = PVFile::ON_REMOTE;
          row.hash = digest;
          if (!etag.value.empty()) row.etag = etag;
          row.size = size;
          row.isPlaceholder = 0;
          normaliseModified(row, modified);
          row.shareLink = link;
        },
        true);
    if (!written) return;
    rowWritten = true;
    updated = *written;
    files.updateUID(uid, updated);
  });
  if (!rowWritten) {
    // The server's bytes, which the server holds: nothing is lost with them.
    if (listener) {
      listener->onItemProgress(record, 1.0);
      listener->onItemDeleted(record);
    }
    takeBack(record, destination, uid, display.parent());
    return;
  }
  OV_LOG(ov::OV_LOG_INFO, "Downloading file to {0} done\n",
         destination.toString(ov::fs::OVPath::Unix));
  if (listener) {
    listener->onItemProgress(record, 1.0);
    listener->onItemEnd(updated);
  }
  mark(display.parent());
}

}  // namespace pv
