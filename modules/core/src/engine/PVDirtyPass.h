#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/engine/PVCommandGeneration.h"
#include "modules/core/src/engine/PVConflictSolutionItem.h"
#include "modules/core/src/engine/PVRejectedCommandRecovery.h"
#include "modules/core/src/engine/PVWalkRecord.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVTreeNode.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// One dirty pass of the engine: replays the folders marked as changed since the last
// pass (each marked folder's parent listed against the disk and the server), reads the
// records changed since the cursor, settles the collisions (same bytes on both sides,
// a local copy beside a file changed on both sides, local or server wins for an edit
// against a deletion), keeps a folder the server deleted while it holds local changes,
// and hands each record to command generation in the walk's order.
//
// A record changed in the second of the last one handed on is read again and handed on
// only when it differs; a record that must wait (its local copy could not be made, or
// command generation asks for it) is stamped anew for a later pass.
//
// Not thread-safe: run on the diff pool's worker only. `stopRequested` is read between
// steps and must outlive this object, as must the command generation and the recovery
// it is given. Failures of the store and the modules pass out; a refused sign-in ends
// the pass.
class OV_API PVDirtyPass {
 public:
  // `scheduleRetries` runs first in every pass; `checkFreeSpace` before the marks are
  // replayed and again before the walk (false ends the pass, leaving the marks or the
  // compared records for the next pass).
  PVDirtyPass(ov::OVAutoPtr<PVILocalSyncModule> localModule,
              ov::OVAutoPtr<PVISyncModule> serverModule, ov::OVAutoPtr<PVContextInstance> context,
              PVCommandGeneration& commands, PVRejectedCommandRecovery& rejected,
              const std::atomic<bool>& stopRequested, std::function<void()> scheduleRetries,
              std::function<bool()> checkFreeSpace);
  PVDirtyPass(const PVDirtyPass&) = delete;
  PVDirtyPass& operator=(const PVDirtyPass&) = delete;

  // One pass; does nothing while either queue holds commands.
  void run();
  // Starts over from the first change mark and the first stored change.
  void reset();
  // The row is handed on again even when its stamp falls in the cursor's second.
  void forgetHandled(const PVFile& row);
  // The records the last pass held in its tree (0 for a pass that read none).
  uint64_t recordsHeld() const { return treeRecords; }
  // A pass waits while the disk changed within `quiet` (the local module's change
  // notices), for at most `longest` in a row; a `quiet` of 0 (the default) never waits.
  // Changes heard within `ownEcho` after the engine's own work on the disk (see
  // noteOwnDiskWork) may be that work: no pass waits for them.
  void setDiskQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds longest,
                    std::chrono::milliseconds ownEcho) {
    diskQuiet = quiet;
    longestDiskWait = longest;
    ownDiskEcho = ownEcho;
  }
  // Whether the last pass waited for the disk to be quiet: it comes again soon.
  bool waitedForDisk() const { return heldForDisk; }
  // The engine itself worked on the disk (local commands were queued or ran) until `at`:
  // a placeholder made, a download put in place.
  void noteOwnDiskWork(std::chrono::steady_clock::time_point at) { ownDiskWork = at; }

 private:
  using Node = ov::OVTreeNode<PVWalkRecord>;
  using NodePtr = Node::Ptr;
  using SolutionTable = std::map<std::string, PVConflictSolutionItem>;

  // What one replay of the marks has learnt so far.
  struct Replay {
    // The parents whose folders were all compared: a mark whose parent is here would
    // list the same folders again and is passed over.
    std::set<std::string> refreshed;
    // Folders new here (stored paths) the server answered as not holding: compared as
    // empty there without asking again, since only the pass's own commands make them.
    std::set<std::string> notThere;
  };
  // Compares the folders of a marked folder's parent with the disk and the server; a
  // folder whose server listing times out is passed over; a folder the server answers
  // as not found is compared as empty there, and its parent is listed too (unless it is
  // new here: then it waits for its creation). False when the disk or the server could
  // not list one of the folders (the others are compared all the same) or a folder new
  // here is not on the server yet: the mark is to be replayed later.
  bool refreshPath(const PVFileStorage::MemdbEntry& entry, Replay& replay);
  // A folder the server answered as not found (deleted there): appends the stored
  // record of its parent (an empty record for the root) to `work` unless `queued`
  // already holds that parent's path. False when the parent has no stored record.
  bool queueParent(const PVFile& folder, std::vector<PVFile>& work, std::set<std::string>& queued);
  void makeLocalCopy(const PVFile& record, SolutionTable& table);
  // True when the local file of a file record changed on both sides holds the very
  // bytes of the server's version (same size, same SHA-256 of a download of it); the
  // record is then stored in step (local ON_LOCAL, remote ON_REMOTE, that hash) without
  // a new `updated` time. False when they differ or either side cannot be read.
  bool settleSameContent(const PVFile& record);
  // The first " (Local Copy)" name beside `local` (the record's file) that is neither on
  // the disk nor a stored record's name in that folder.
  std::string freeLocalCopyName(const PVRecordPath& shown, const ov::fs::OVPath& local);
  bool checkConflictsTable(PVFile& record, const SolutionTable& table);
  // After a walk that failed or was stopped: every record still in `root` that was not
  // handed on is stamped anew and forgotten as handled, so that the next pass reads it.
  void handOnAgainLater(Node& root);
  static void insertIntoTree(Node& root, const PVFile& record);

  ov::OVAutoPtr<PVILocalSyncModule> localModule;
  ov::OVAutoPtr<PVISyncModule> serverModule;
  ov::OVAutoPtr<PVContextInstance> context;
  PVCommandGeneration& commands;
  PVRejectedCommandRecovery& rejected;
  const std::atomic<bool>& stopRequested;
  std::function<void()> scheduleRetries;
  std::function<bool()> checkFreeSpace;

  // Whether the disk has been changing too recently for a pass (see setDiskQuiet);
  // notes when the waiting began.
  bool holdForDisk();

  std::chrono::milliseconds diskQuiet{0};
  std::chrono::milliseconds longestDiskWait{0};
  std::chrono::milliseconds ownDiskEcho{0};
  std::optional<std::chrono::steady_clock::time_point> holdingSince;
  std::optional<std::chrono::steady_clock::time_point> ownDiskWork;
  bool heldForDisk = false;
  std::string deltaCursor;
  int64_t journalTimestamp = 0;
  // The marking number the last whole replay copied up to (see replayJournal).
  uint64_t journalMarking = 0;
  // What the walk handed on in the cursor's own second (see run).
  std::set<std::string> handledAtCursor;
  // Set by checkConflictsTable when a record must wait for a later pass.
  bool deferred = false;
  // Files changed on both sides whose bytes were compared and differ (stored path to
  // local hash and server tag), so that an unchanged pair is not fetched again in every
  // pass.
  std::map<std::string, std::string> differentContent;
  // The tree of the pass while its walk runs.
  Node* currentTree = nullptr;
  // The records read into the last pass's tree.
  uint64_t treeRecords = 0;
};

}  // namespace pv
