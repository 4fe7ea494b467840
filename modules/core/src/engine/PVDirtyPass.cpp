#include "modules/core/src/engine/PVDirtyPass.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/engine/PVCheckCaseRenameVisitor.h"
#include "modules/core/src/engine/PVCheckDeletingVisitor.h"
#include "modules/core/src/engine/PVDiffDirectoryDatabaseToRemote.h"
#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"
#include "modules/core/src/engine/PVDiffFileDatabaseToRemote.h"
#include "modules/core/src/engine/PVDiffFileLocalToDatabase.h"
#include "modules/core/src/engine/PVFolderFaults.h"
#include "modules/core/src/engine/PVFullPasses.h"
#include "modules/core/src/engine/PVJournalReplay.h"
#include "modules/core/src/engine/PVServerMoves.h"
#include "modules/core/src/engine/PVWalkVisitor.h"
#include "modules/core/src/storage/PVChangeMarkClock.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogOnce.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVMove.h"
#include "webdav/PVException.h"

namespace pv {

namespace {

int32_t stateOf(PVFile::State state) { return static_cast<int32_t>(state); }

// The "%Y-%m-%d %H:%M:%S" text one second earlier; the text itself when it does not
// read as such a time.
std::string secondBefore(const std::string& text) {
  struct tm time {};
  if (text.empty() || strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &time) == nullptr) return text;
  std::time_t seconds = timegm(&time) - 1;
  struct tm earlier {};
  if (gmtime_r(&seconds, &earlier) == nullptr) return text;
  char out[32];
  if (std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &earlier) == 0) return text;
  return out;
}

// What tells two versions of a row apart within one second of `updated`.
std::string fingerprint(const PVFile& record) {
  return record.path + '\n' + record.updated + '\n' + std::to_string(record.localState) + ',' +
         std::to_string(record.remoteState) + '\n' + record.etag.packedHash() + '\n' +
         record.hash.packedHash() + '\n' + record.pathRename + '\n' + record.displayName;
}

// The server's side of a folder the server does not hold (any more, or yet): nothing.
class GoneFolderList : public PVIDirectoryList {
 public:
  explicit GoneFolderList(ov::fs::OVPath directory) : directory(std::move(directory)) {
    setPathStyle(ov::fs::OVPath::Unix);
  }
  ov::fs::OVPath getDirectory() const override { return directory; }
  ov::fs::OVPath getRoot() const override { return ov::fs::OVPath(); }

 private:
  ov::fs::OVPath directory;
};

// A folder made here that the server has never held: its creation there is to come.
bool isNewHere(const PVFile& folder) {
  return folder.localState == PVFile::ON_LOCAL && folder.remoteState == PVFile::ON_UNKNOWN &&
         folder.pathRename.empty();
}

// The walk hands records on no further ahead of the workers than this many queued
// commands on either queue, and goes on once they have run down to `kQueueRoom`: the
// commands of a large folder are not all held at once beside the records still to walk.
constexpr uint64_t kQueueFull = 1024;
constexpr uint64_t kQueueRoom = 512;

// Waits while `queue` is full and moving; false when a stop came first.
template <class Queue>
bool waitForRoom(Queue& queue, const std::atomic<bool>& stopRequested) {
  if (queue.size() < kQueueFull) return true;
  while (!queue.waitUntilFewer(kQueueRoom, std::chrono::milliseconds(100))) {
    if (stopRequested) return false;
  }
  return !stopRequested;
}

}  // namespace

PVDirtyPass::PVDirtyPass(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                         ov::OVAutoPtr<PVISyncModule> serverModule,
                         ov::OVAutoPtr<PVContextInstance> context, PVCommandGeneration& commands,
                         PVRejectedCommandRecovery& rejected,
                         const std::atomic<bool>& stopRequested,
                         std::function<void()> scheduleRetries,
                         std::function<bool()> checkFreeSpace)
    : localModule(std::move(localModule)),
      serverModule(std::move(serverModule)),
      context(std::move(context)),
      commands(commands),
      rejected(rejected),
      stopRequested(stopRequested),
      scheduleRetries(std::move(scheduleRetries)),
      checkFreeSpace(std::move(checkFreeSpace)) {}

void PVDirtyPass::reset() {
  deltaCursor.clear();
  handledAtCursor.clear();
  journalTimestamp = 0;
  journalMarking = 0;
}

void PVDirtyPass::forgetHandled(const PVFile& row) { handledAtCursor.erase(fingerprint(row)); }

// --- Directory refresh ---------------------------------------------------------------

bool PVDirtyPass::refreshPath(const PVFileStorage::MemdbEntry& entry, Replay& replay) {
  PVFileStorage& store = context->files();
  // A mark that could name something outside the sync folder is never listed.
  const std::optional<PVRecordPath> marked = PVRecordPath::fromMark(entry.path, "change mark");
  if (!marked) return true;
  const ov::fs::OVPath parent = marked->asDirectory().parent().toRelative();
  // The root's own mark also lists the root itself: it has a key of its own.
  const std::string key =
      (marked->isRoot() ? std::string(1, '\0') : std::string()) + parent.toString();
  if (replay.refreshed.count(key) != 0) return true;
  // The top folders were all compared in this replay: the root's mark lists the root.
  const bool rootAlone = marked->isRoot() && replay.refreshed.count(std::string()) != 0;
  bool complete = true;
  // A folder new here that the server does not hold yet: its creation comes from this
  // pass, and the mark is replayed once it is there.
  bool waiting = false;
  std::vector<PVFile> work;
  if (marked->isRoot()) {
    rejected.run();
    work.push_back(PVFile());
  }
  if (!rootAlone) {
    std::vector<PVFile> folders = store.getItemListView(parent, true);
    work.insert(work.end(), std::make_move_iterator(folders.begin()),
                std::make_move_iterator(folders.end()));
  }
  // Folders listed (or queued) in this refresh by stored path, so that a parent is
  // added once however many of its folders are gone.
  std::set<std::string> queued;
  for (const PVFile& folder : work) queued.insert(folder.path);
  // Stored folders the server listings of this refresh no longer show where they were:
  // moved or deleted there, which is found out once every listing was compared.
  std::vector<PVFile> gone;
  for (size_t index = 0; index < work.size(); ++index) {
    // A copy: the list may grow below.
    const PVFile folder = work[index];
    // A stop leaves the rest of this mark's folders to the next pass (the mark stays).
    if (stopRequested) return false;
    const std::optional<PVRecordPath> display =
        PVRecordPath::fromRecord(folder.pathOrig, "stored folder");
    const std::optional<PVRecordPath> identifier =
        PVRecordPath::fromRecord(folder.path, "stored folder");
    if (!display || !identifier) continue;
    const ov::fs::OVPath shown = display->toRelative();
    ov::OVAutoPtr<PVIDirectoryList> disk;
    try {
      disk = localModule->getDirectoryList(shown);
    } catch (const ov::OVException& error) {
      // Not taken for empty; the server side of the folder is still compared.
      PVFolderFaults::report(*context, PVFolderFaults::Side::Local, folder.pathOrig,
                             error.message());
      complete = false;
    }
    ov::OVAutoPtr<PVIDirectoryList> stored = store.getDirectoryList(shown, false);
    if (disk) {
      {
        PVDiffDirectoryLocalToDatabase comparer(context, disk, stored);
        PVFullPasses::compare(*context, comparer, disk->directories(), stored->directories());
      }
      {
        PVDiffFileLocalToDatabase comparer(context, disk, stored);
        PVFullPasses::compare(*context, comparer, disk->files(), stored->files());
      }
      // A large folder's listings are let go as soon as they are compared: at most two
      // of them are held at once (the stored one, then with the server's).
      disk = nullptr;
      stored = nullptr;
      stored = store.getDirectoryList(shown, false);
      // A folder new here is listed in this refresh as well, and so is everything new
      // below it: the marks of its content may have been replayed before it was stored,
      // and nothing else lists it again.
      for (const auto& entry : stored->directories()) {
        if (isNewHere(entry.second) && queued.insert(entry.second.path).second) {
          work.push_back(entry.second);
        }
      }
    }
    ov::OVAutoPtr<PVIDirectoryList> listed;
    try {
      if (isNewHere(folder) && replay.notThere.count(folder.path) != 0) {
        // Already answered in this replay; nothing makes it on the server before the
        // pass's own commands run.
        waiting = true;
        listed = ov::OVAutoPtr<PVIDirectoryList>(new GoneFolderList(identifier->toRelative()));
      } else {
        listed = serverModule->getDirectoryList(identifier->toRelative(), false, true,
                                                PVIDirectoryList::ListAll);
      }
    } catch (const PVNotFoundException&) {
      if (isNewHere(folder)) {
        // Made here and not made on the server yet, which is no deletion: nothing is in
        // it there so far. It is not asked again in this replay, however many marks of
        // its siblings follow.
        OV_LOG(ov::OV_LOG_INFO, "Folder {0} is new here: not on the server yet\n",
               pv::shownRecordPath(folder.pathOrig));
        replay.notThere.insert(folder.path);
        waiting = true;
      } else if (folder.path.empty() || !queueParent(folder, work, queued)) {
        // The server no longer holds the folder (never taken so for the sync folder's
        // root: that is no answer to compare with). Nothing is in it there any more, and
        // its deletion shows in its parent's listing, which is compared in this refresh,
        // so that the deletion is taken as such: a folder holding local changes is made
        // on the server again, with them.
        OV_LOG(ov::OV_LOG_ERROR, "Error listing folder {0} from the server: not found\n",
               pv::shownRecordPath(folder.path));
        complete = false;
        continue;
      } else {
        OV_LOG(ov::OV_LOG_INFO, "Folder {0} is gone from the server: its parent is listed\n",
               pv::shownRecordPath(folder.path));
      }
      listed = ov::OVAutoPtr<PVIDirectoryList>(new GoneFolderList(identifier->toRelative()));
    } catch (const PVTimeoutException&) {
      // Only this folder is passed over: the folders after it in the list are compared
      // all the same (dropping them would lose their changes for as long as this one
      // keeps timing out). The mark stays, to be replayed once the server answers.
      OV_LOG(ov::OV_LOG_INFO, "Error listing folder {0} from the server: Connection timeout\n",
             pv::shownRecordPath(folder.path));
      complete = false;
      continue;
    } catch (const PVException& error) {
      // One folder the server refuses to list keeps neither its siblings from being
      // compared nor, for good, itself: the mark is replayed later.
      PVFolderFaults::report(*context, PVFolderFaults::Side::Server, folder.path, error.message());
      complete = false;
      continue;
    }
    // The refresh lists one level: what the comparer would queue is dropped.
    std::deque<ov::fs::OVPath> ignored;
    {
      PVDiffDirectoryDatabaseToRemote comparer(context, stored, listed, &ignored);
      comparer.collectGone(&gone);
      PVFullPasses::compare(*context, comparer, stored->directories(), listed->directories());
    }
    PVDiffFileDatabaseToRemote comparer(context, stored, listed);
    PVFullPasses::compare(*context, comparer, stored->files(), listed->files());
  }
  PVServerMoves::settleGone(store, serverModule.get(), gone);
  if (!complete) return false;
  // The folders of this parent were all compared: the other marks below it in this
  // replay have nothing to add (the root's covers those of the top folders too). A mark
  // that waits for a new folder is still replayed in the next pass, once the folder was
  // made on the server.
  replay.refreshed.insert(key);
  if (marked->isRoot() && !rootAlone) replay.refreshed.insert(std::string());
  return !waiting;
}

bool PVDirtyPass::queueParent(const PVFile& folder, std::vector<PVFile>& work,
                              std::set<std::string>& queued) {
  PVFile parent;  // the sync folder's root, for a folder at the top
  if (!folder.dir.empty()) {
    PVFile probe;
    probe.path = folder.dir;
    probe.isDirectory = true;
    if (!context->files().tryGetRecord(probe, parent)) return false;
  }
  // Listed already, or about to be: its listing shows the folder gone.
  if (!queued.insert(parent.path).second) return true;
  work.push_back(parent);
  return true;
}

// --- Dirty pass ------------------------------------------------------------------

void PVDirtyPass::insertIntoTree(Node& root, const PVFile& record) {
  Node* node = &root;
  for (const std::string& name : PVSafePath::components(record.path)) {
    node = &node->child(name);
  }
  node->value = PVWalkRecord(record);
}

bool PVDirtyPass::holdForDisk() {
  const auto now = std::chrono::steady_clock::now();
  const std::optional<std::chrono::steady_clock::time_point> last =
      context->activity().lastDiskChange();
  if (diskQuiet.count() <= 0 || !last || now - *last >= diskQuiet) {
    holdingSince.reset();
    return false;
  }
  // The engine's own work on the disk is heard too: while it may be what changed, the
  // pass goes on (a first sync making its placeholders is not held up by them).
  if (ownDiskWork && *last <= *ownDiskWork + ownDiskEcho) {
    holdingSince.reset();
    return false;
  }
  if (!holdingSince) holdingSince = now;
  if (now - *holdingSince >= longestDiskWait) {
    holdingSince.reset();
    return false;
  }
  return true;
}

void PVDirtyPass::run() {
  treeRecords = 0;
  heldForDisk = false;
  if (context->inputQueue().waiting() != 0) return;
  if (context->outputQueue().waiting() != 0) return;
  // While the disk keeps changing (a folder being copied into the sync folder), the pass
  // waits until it has been quiet for a moment, though never for long in a row: the
  // folder is then listed once its files are there, not again with each part that
  // lands, and a file saved over and over still goes up.
  if (holdForDisk()) {
    heldForDisk = true;
    return;
  }
  scheduleRetries();
  // Before anything of the disk is read again: what changes from now on is no longer
  // what this pass saw.
  commands.beginPass();
  // While the disk is full the marks wait unread, to be replayed once space returns.
  if (!checkFreeSpace()) return;
  PVFileStorage& store = context->files();
  // Rows whose command left them for this pass are read again, whether or not they
  // changed: the disk may hold a change the row does not show.
  for (const std::string& path : context->activity().takeHandedBack()) {
    PVFile probe;
    probe.path = path;
    probe.isDirectory = !path.empty() && path.back() == '\\';
    PVFile row;
    if (!store.tryGetRecord(probe, row)) continue;
    forgetHandled(row);
    store.update(
        row, [](PVFile&) {}, true);
    forgetHandled(store.tryGetRecord(probe, row) ? row : probe);
  }
  // Folders with one parent share their refresh: each parent is listed once per replay.
  Replay replay;
  // A folder that cannot be listed now (the server refuses it, the disk cannot read it)
  // must hold up neither the later marks nor the rest of the pass: its mark is stamped
  // anew after the replay and replayed in the next cycle. A refused sign-in still ends
  // the pass.
  std::vector<std::string> failed;
  journalTimestamp = replayJournal(
      store, journalTimestamp, journalMarking,
      [this, &replay, &failed](const PVFileStorage::MemdbEntry& entry) {
        try {
          if (!refreshPath(entry, replay)) failed.push_back(entry.path);
        } catch (const PVAuthenticationException&) {
          throw;
        } catch (const ov::OVException& error) {
          // Tried again at every pass: the same failure is logged once.
          if (ov::OVLogOnce::first("Cannot refresh " + entry.path + ": " + error.message())) {
            OV_LOG(ov::OV_LOG_ERROR, "Cannot refresh '{0}', tried again later: {1}\n",
                   pv::shownRecordPath(entry.path), error.message());
          }
          failed.push_back(entry.path);
        }
      },
      [this] { return stopRequested.load(); });
  for (const std::string& path : failed) {
    const int64_t later = std::max<int64_t>(changeMarkNow().count(), journalTimestamp + 1);
    const std::optional<PVRecordPath> mark = PVRecordPath::fromMark(path);
    if (!mark) continue;
    store.updateMemdb(*mark, std::chrono::microseconds(later), std::string());
  }
  if (stopRequested) return;
  // Stamps have whole seconds: rows changed in the second of the last row handed on
  // are read again and only the versions not handed on yet are kept, so that a change
  // made in that same second is not lost.
  // Each row read goes straight into the tree, packed: a pass over the whole tree (the
  // first sync of a large folder) holds each record once and small, and no listing of
  // them beside it. The paths with changes of one side are noted on the way (see below).
  Node root;
  std::set<std::string> changedHere;
  std::set<std::string> changedThere;
  // Folders the server moved, whose move here this pass makes.
  std::set<std::string> movingHere;
  store.delta(secondBefore(deltaCursor), [this, &root, &changedHere, &changedThere,
                                          &movingHere](PVFile&& record) {
    if (record.updated <= deltaCursor && handledAtCursor.count(fingerprint(record)) != 0) return;
    if (record.isDirectory && record.remoteState == PVFile::ON_MOVED && !record.pathRename.empty())
      movingHere.insert(record.path);
    // Edits, moves and new items of the local side...
    const int32_t l = stateOf(record.localState);
    if (l == 3 || l == PVFile::ON_NAME_FIXED || l == PVFile::ON_MOVED ||
        (l == 1 && record.remoteState == PVFile::ON_UNKNOWN)) {
      changedHere.insert(record.path);
      // A move lands where its target is: the folder it went into holds it now.
      if (!record.pathRename.empty()) changedHere.insert(record.pathRename);
    }
    // ...and of the server's.
    const int32_t r = stateOf(record.remoteState);
    if (r == 3 || r == PVFile::ON_MOVED || (r == 2 && record.localState == PVFile::ON_UNKNOWN)) {
      changedThere.insert(record.path);
    }
    insertIntoTree(root, record);
    ++treeRecords;
  });
  if (stopRequested) return;

  SolutionTable table;
  int32_t collisions = 0;
  std::vector<PVFile> group;
  // A transfer of the item still runs beside the pass: what the pass read of it may be
  // that transfer's own half-recorded outcome (our upload, listed on the server before
  // its row took the new tag), never a collision to settle by renaming the file. The
  // transfer's end records its outcome, and a later pass decides with that.
  auto settled = [this](std::vector<PVFile>& rows) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [this](const PVFile& row) {
                                return context->outputQueue().holdsPath(row.path) ||
                                       context->inputQueue().holdsPath(row.path);
                              }),
               rows.end());
    return static_cast<int32_t>(rows.size());
  };
  store.filterByState(PVFile::ON_DELETED, PVFile::ON_MODIFIED, group);
  const int32_t deletedModified = settled(group);
  if (deletedModified > 0) {
    OV_LOG(ov::OV_LOG_INFO, "Deleting modified count {0}\n", deletedModified);
    for (const PVFile& record : group) {
      table[record.path] = PVConflictSolutionItem{PVConflictSolutionItem::kServerWins, ""};
    }
  }
  store.filterByState(PVFile::ON_MODIFIED, PVFile::ON_DELETED, group);
  const int32_t modifiedDeleted = settled(group);
  if (modifiedDeleted > 0) {
    OV_LOG(ov::OV_LOG_INFO, "Modify deleted count {0}\n", modifiedDeleted);
    for (const PVFile& record : group) {
      table[record.path] = PVConflictSolutionItem{PVConflictSolutionItem::kLocalWins, ""};
    }
  }
  store.filterByState(PVFile::ON_MODIFIED, PVFile::ON_MODIFIED, group);
  const int32_t bothModified = settled(group);
  if (bothModified > 0) {
    OV_LOG(ov::OV_LOG_INFO, "Modify modifed count {0}\n", bothModified);
  }
  // Equal bytes on both sides are no collision (an upload whose outcome was never
  // stored, a file that was already here before the first sync): no copy is made.
  int32_t sameContent = 0;
  for (const PVFile& record : group) {
    if (stopRequested) return;
    if (settleSameContent(record)) {
      table[record.path] = PVConflictSolutionItem{PVConflictSolutionItem::kSameContent, ""};
      ++sameContent;
    } else {
      makeLocalCopy(record, table);
    }
  }
  collisions = deletedModified + modifiedDeleted + bothModified - sameContent;

  // Records with changes only the local side has: edits the server's deletion must not
  // take (the collision table's "local wins"), edits, moves and new items of the pass.
  for (const auto& entry : table) {
    if (entry.second.solution == PVConflictSolutionItem::kLocalWins)
      changedHere.insert(entry.first);
  }
  // And the other way round: server edits the local deletion must not take, and
  // server edits, moves and new items of the pass.
  for (const auto& entry : table) {
    if (entry.second.solution == PVConflictSolutionItem::kServerWins) {
      changedThere.insert(entry.first);
    }
  }
  auto below = [](const std::set<std::string>& paths, const std::string& folder) {
    auto next = paths.upper_bound(folder);
    return next != paths.end() && next->compare(0, folder.size(), folder) == 0;
  };
  // A change an earlier pass already compared (its upload failed or was refused) is no
  // record of this pass: the store's rows with a local change the server does not hold
  // yet count as well. Read once, when a folder deleted on the server is first met.
  bool storedChangesRead = false;
  std::vector<PVFile> storedChanges;
  auto holdsLocalChanges = [this, &store, &changedHere, &below, &storedChangesRead,
                            &storedChanges](const std::string& folder) {
    if (!storedChangesRead) {
      storedChangesRead = true;
      std::vector<std::pair<PVFile::State, PVFile::State>> pairs{
          {PVFile::ON_LOCAL, PVFile::ON_UNKNOWN}};
      for (PVFile::State local : {PVFile::ON_MODIFIED, PVFile::ON_NAME_FIXED, PVFile::ON_MOVED}) {
        for (PVFile::State remote : {PVFile::ON_UNKNOWN, PVFile::ON_REMOTE, PVFile::ON_MODIFIED,
                                     PVFile::ON_DELETED, PVFile::ON_MOVED}) {
          pairs.emplace_back(local, remote);
        }
      }
      std::vector<PVFile> rows;
      for (const auto& pair : pairs) {
        store.filterByState(pair.first, pair.second, rows);
        for (const PVFile& row : rows) {
          changedHere.insert(row.path);
          if (!row.pathRename.empty()) changedHere.insert(row.pathRename);
        }
        storedChanges.insert(storedChanges.end(), rows.begin(), rows.end());
      }
    }
    if (!below(changedHere, folder)) return false;
    // Those changes are handed on again once the folder is back on the server (also
    // when the new stamp falls in the second of one already handed on). Only stamped:
    // a row its own command replaced meanwhile keeps what it holds now.
    std::vector<std::string> below;
    for (const PVFile& row : storedChanges) {
      if (row.path.compare(0, folder.size(), folder) == 0 && row.path != folder) {
        handledAtCursor.erase(fingerprint(row));
        below.push_back(row.path);
      }
    }
    store.touchRows(below);
    return true;
  };

  {
    PVCheckCaseRenameVisitor caseRenames;
    root.accept(caseRenames);
    PVCheckDeletingVisitor deletions(
        serverModule->getDefaultDirectory().toString(), context,
        [&changedThere, &below](const std::string& folder) { return below(changedThere, folder); });
    root.accept(deletions);
  }

  if (!checkFreeSpace()) return;

  // What lies in a folder whose move here is still to come waits for it: a command made
  // now would name the folder's old place, which the server no longer holds (an upload
  // there would make the folder again). The move marks the folder at its new place, and
  // the next pass hands on what waited (stamped anew).
  auto inMovingFolder = [&movingHere](const std::string& path) {
    if (movingHere.empty()) return false;
    for (std::size_t cut = path.find('\\'); cut != std::string::npos && cut + 1 < path.size();
         cut = path.find('\\', cut + 1)) {
      if (movingHere.count(path.substr(0, cut + 1)) != 0) return true;
    }
    return false;
  };
  if (!root.children.empty()) {
    PVWalkVisitor walk(
        [this, &table, &collisions, &holdsLocalChanges, &inMovingFolder](PVWalkRecord& node) {
          if (stopRequested) return false;
          if (!waitForRoom(context->outputQueue(), stopRequested) ||
              !waitForRoom(context->inputQueue(), stopRequested)) {
            return false;
          }
          PVFile record = node.current();
          // Deleting a folder here because the server deleted it would take the local
          // changes below it along (an upload of them would race the deletion): the
          // folder is created on the server again instead, and what was not changed
          // here follows the server's deletion file by file.
          if (record.isDirectory && record.localState == PVFile::ON_LOCAL &&
              record.remoteState == PVFile::ON_DELETED && holdsLocalChanges(record.path)) {
            OV_LOG(ov::OV_LOG_INFO, "Folder {0} deleted on the server holds local changes: kept\n",
                   shownRecordPath(PVItemPaths::displayText(record)));
            record.remoteState = PVFile::ON_UNKNOWN;
          }
          if (record.updated > deltaCursor) {
            deltaCursor = record.updated;
            handledAtCursor.clear();
          }
          // The versions are told apart by the record as it was read.
          if (record.updated == deltaCursor) handledAtCursor.insert(fingerprint(node.read()));
          deferred = false;
          bool handAgain = false;
          if (inMovingFolder(record.path)) {
            handAgain = true;
          } else if (checkConflictsTable(record, table)) {
            handAgain = commands.generate(record);
          }
          if (deferred || handAgain) {
            // Not settled: the notice does not count it as solved.
            if (deferred) --collisions;
            // Handed on again in a later pass: not counted as handled, and stamped anew.
            // Only stamped: written back from what the pass read, a row its command
            // replaced meanwhile (same path, other identifiers) would be stored twice.
            handledAtCursor.erase(fingerprint(node.read()));
            context->files().touchRows({record.path});
          }
          node.handedOn = true;
          return true;
        },
        [](NodePtr a, NodePtr b) {
          const PVWalkRecord& x = a->value;
          const PVWalkRecord& y = b->value;
          if (x.modified != y.modified) return x.modified < y.modified;
          auto deleted = [](const PVWalkRecord& r) {
            return r.localState == PVFile::ON_DELETED || r.remoteState == PVFile::ON_DELETED;
          };
          return deleted(x) && !deleted(y);
        });
    // The walk's records live in the tree, where a solution for a folder reaches the
    // records below it before they are handed on.
    currentTree = &root;
    try {
      root.accept(walk);
    } catch (...) {
      currentTree = nullptr;
      handOnAgainLater(root);
      throw;
    }
    currentTree = nullptr;
    if (!walk.proceed) handOnAgainLater(root);
  }

  if (collisions > 0) {
    ov::OVAutoPtr<PVIContextNotificationListener> target = context->notification();
    if (target) target->notify(2, fmt::format("{0} collision autosolved.", collisions));
  }
}

void PVDirtyPass::handOnAgainLater(Node& root) {
  // The walk goes in the tree's order, not the stamps': the cursor may already be past
  // the stamps of records it did not reach, which the next pass's read would then miss.
  std::vector<std::string> paths;
  std::function<void(Node&)> collect = [&](Node& node) {
    const PVWalkRecord& record = node.value;
    if (!record.isEmpty() && !record.handedOn &&
        (record.localState != PVFile::ON_UNKNOWN || record.remoteState != PVFile::ON_UNKNOWN)) {
      handledAtCursor.erase(fingerprint(record.read()));
      paths.push_back(record.path);
    }
    for (auto& child : node.children) collect(*child.second);
  };
  collect(root);
  if (paths.empty()) return;
  OV_LOG(ov::OV_LOG_INFO, "The walk ended before {0} records: they are read again next pass\n",
         paths.size());
  try {
    context->files().touchRows(paths);
  } catch (const std::exception& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot stamp the records the walk did not reach: {0}\n",
           error.what());
  }
}

std::string PVDirtyPass::freeLocalCopyName(const PVRecordPath& display,
                                           const ov::fs::OVPath& local) {
  PVFileStorage& store = context->files();
  // A stored name may not be on the disk yet (a server file fetched in this same pass):
  // the copy must not take it, or that download would write over the copy.
  const PVRecordPath folder = display.isDirectory() ? display : display.parent();
  return ov::fs::OVFile(local)
      .findNameWithSuffix(" (Local Copy)",
                          [&store, &folder](const ov::fs::OVPath& candidate) {
                            if (ov::fs::OVFile(candidate).exists()) return true;
                            const std::optional<PVRecordPath> name =
                                folder.child(candidate.getFileName(), false);
                            if (!name) return false;
                            // A row that stands there takes the name, even one refused.
                            const std::optional<PVRecordPath> stored = store.getItemPath(*name);
                            return !stored || !stored->isRoot();
                          })
      .getFileName();
}

bool PVDirtyPass::settleSameContent(const PVFile& record) {
  if (record.isDirectory) return false;
  const std::optional<PVItemPaths> paths = PVItemPaths::of(record, "record");
  if (!paths) return false;
  const ov::fs::OVPath local = paths->display.toLocal(localModule->getRootDirectory());
  ov::fs::OVFile::EntryInfo info;
  if (!ov::fs::OVFile(local).getEntryInfo(info) || info.isDirectory ||
      static_cast<int64_t>(info.size) != record.size) {
    return false;
  }
  PVFile onDisk = record;
  onDisk.absolutePath = local.toString();
  const PVHash here = onDisk.computeLocalHash();
  if (here.value.empty()) return false;
  // A pair already found different is not fetched again while neither side changed.
  const std::string pair = here.value + '\n' + record.etag.packedHash();
  auto known = differentContent.find(record.path);
  if (known != differentContent.end() && known->second == pair) return false;
  std::string there;
  try {
    there = ov::crypto::sha256(
        serverModule->getInputStream(paths->identifier.toRelative(),
                                     static_cast<uint64_t>(record.size), record.entityTag()),
        1 << 20);
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot read the server version of {0}: {1}\n",
           shownRecordPath(paths->display.text()), error.message());
    return false;
  }
  if (there != here.value) {
    if (!there.empty()) {
      if (differentContent.size() >= 10000) differentContent.clear();
      differentContent[record.path] = pair;
    }
    return false;
  }
  differentContent.erase(record.path);
  OV_LOG(ov::OV_LOG_INFO, "Same content on both sides: {0}\n",
         shownRecordPath(paths->display.text()));
  context->files().update(
      record,
      [here](PVFile& row) {
        row.localState = PVFile::ON_LOCAL;
        row.remoteState = PVFile::ON_REMOTE;
        row.hash = here;
      },
      false);
  return true;
}

void PVDirtyPass::makeLocalCopy(const PVFile& record, SolutionTable& table) {
  std::string name;
  if (const auto shown = PVItemPaths::displayOf(record, "local copy")) {
    name = freeLocalCopyName(*shown, shown->toLocal(localModule->getRootDirectory()));
  }
  table[record.path] = PVConflictSolutionItem{PVConflictSolutionItem::kKeepBoth, name};
}

bool PVDirtyPass::checkConflictsTable(PVFile& record, const SolutionTable& table) {
  auto found = table.find(record.path);
  if (found == table.end()) return true;
  PVFileStorage& store = context->files();
  switch (found->second.solution) {
    case PVConflictSolutionItem::kLocalWins:
      if (!record.isDirectory) record.remoteState = PVFile::ON_UNKNOWN;
      return true;
    case PVConflictSolutionItem::kServerWins:
      if (record.isDirectory) {
        store.updateDirectory(
            record, [](PVFile& row) { row.localState = PVFile::ON_UNKNOWN; }, false);
        // Every record of this pass at or below the folder, in the tree, before the walk
        // reaches it.
        const std::string prefix = record.path;
        std::function<void(Node&)> clear = [&clear, &prefix](Node& node) {
          if (node.value.path.compare(0, prefix.size(), prefix) == 0) {
            node.value.localState = PVFile::ON_UNKNOWN;
          }
          for (auto& child : node.children) clear(*child.second);
        };
        if (currentTree) {
          Node* node = currentTree;
          for (const std::string& name : PVSafePath::components(record.path)) {
            auto child = node->children.find(name);
            if (child == node->children.end()) {
              node = nullptr;
              break;
            }
            node = child->second.get();
          }
          if (node) clear(*node);
        }
      }
      record.localState = PVFile::ON_UNKNOWN;
      return true;
    case PVConflictSolutionItem::kSameContent:
      return false;
    case PVConflictSolutionItem::kKeepBoth: {
      if (record.isDirectory) return false;
      ov::fs::OVPath local;
      std::string newName = found->second.newName;
      std::optional<PVRecordPath> shown;
      if (!newName.empty()) shown = PVItemPaths::displayOf(record, "local copy");
      const bool placed = shown.has_value();
      if (placed) {
        local = shown->toLocal(localModule->getRootDirectory());
        // The name was free when the table was made; a copy made since then in this
        // pass (shortened names can come out alike) or a new file is never replaced.
        ov::fs::OVPath target(local);
        target.setFileName(newName);
        if (ov::fs::OVFile(target).exists()) newName = freeLocalCopyName(*shown, local);
      }
      if (!placed || newName == local.getFileName() || !ov::fs::rename(local, newName)) {
        // The server version must never be fetched over the unsaved local edits: the
        // record keeps its states and is tried again in a later pass.
        OV_LOG(ov::OV_LOG_ERROR, "Cannot keep the local copy of {0} as {1}\n",
               shownRecordPath(PVItemPaths::displayText(record)), newName);
        deferred = true;
        return false;
      }
      store.update(
          record, [](PVFile& row) { row.localState = PVFile::ON_UNKNOWN; }, false);
      record.localState = PVFile::ON_UNKNOWN;
      store.updateMemdb(shown->parent(), changeMarkNow(), std::string());
      return true;
    }
    default:
      return true;
  }
}

}  // namespace pv
