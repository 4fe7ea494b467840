#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVLocalSeen.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/commands/PVILocalCommandVisitor.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"
#include "runtime/io/OVOutputFileStream.h"

namespace ov {
class OVIInputStreamBase;
}

namespace pv {

class PVContextInstance;
class PVFileStorage;

// Applies the input queue's commands (server changes) to the sync folder: folders and
// file placeholders through the placeholder layer, content through a download into the
// cache folder that is moved into place, moves and deletions on the disk; records each
// outcome in the state store and tells the core listener.
//
// Every local path is the sync root joined with the record's display path through the
// engine's path checks: a record whose path is not safe or would leave the sync root is
// refused with a notice (level 2) before the disk is touched, and its folder is marked
// changed so that the engine looks at it again.
//
// An entry (placeholder, download, folder) goes only into the folder the pass that made
// the command saw (PVFile::seenFolder: the same folder, found where it was moved here
// since, or one made since where the pass saw none), and only for an item whose row
// still stands: a command never makes its folder, and what it made for a row removed
// meanwhile is taken back. Otherwise it does nothing and the next pass decides: no
// folder moved or deleted (here or on the server) is made again at its old place, and
// no file is left here without its row.
//
// Downloads: the record changes only once the file holding exactly the downloaded bytes
// is in place. A failed or short transfer throws PVNetworkException, a failed cache
// write ov::OVException; either way the cache file is removed, the destination and the
// record stay as they were and the folder is marked changed. Too little free space
// throws, before anything is fetched, ov::OVOutOfStorageException (code 2) while the
// volume has less than kFullDiskMargin free, and PVFileTooLargeException (that file
// alone waits for room) when the file outgrows what is free; cancellation
// ov::OVOperationCanceledException (the dispatcher keeps the command).
//
// Threads: the process operations run on the input dispatcher's thread, one at a time;
// root and context are set by the local module before the engine runs.
class OV_API PVLocalCommandsProcessor : public cmd::PVILocalCommandVisitor, public ov::OVRef {
 public:
  using Progress = std::function<void(double)>;

  PVLocalCommandsProcessor() = default;
  PVLocalCommandsProcessor(const PVLocalCommandsProcessor&) = delete;
  PVLocalCommandsProcessor& operator=(const PVLocalCommandsProcessor&) = delete;
  ~PVLocalCommandsProcessor() override = default;

  void setRootDirectory(const ov::fs::OVPath& root);
  ov::fs::OVPath getRootDirectory() const { return rootDirectory; }
  void setContext(ov::OVAutoPtr<PVContextInstance> context);
  // Called with each folder the processor made or moved into place (absolute path), so
  // that the local module's watcher watches it: its own work is not seen there.
  void setFolderPlaced(std::function<void(const ov::fs::OVPath&)> placed) {
    folderPlaced = std::move(placed);
  }
  // Reads the bytes usable on the volume of a folder.
  using FreeSpaceProbe = std::function<uint64_t(const ov::fs::OVPath& folder)>;
  // Set before the engine runs; empty (the default) asks the volume itself
  // (OVFile::getUsableFreeSpace).
  void setFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace = std::move(probe); }

  // Called just before a command checks its local entry and changes the disk, with
  // the act ("replace", "delete", "move", "placeholder", "folder") and the entry: for
  // tests that change the entry or its folder in that moment. Set before the engine runs.
  using BeforeAct = std::function<void(const std::string& act, const ov::fs::OVPath& entry)>;
  void setBeforeAct(BeforeAct hook) { beforeAct = std::move(hook); }

  void process(const cmd::PVCMoveFile& command) override;
  void process(const cmd::PVCMovePath& command) override;
  void process(const cmd::PVCDeleteFile& command) override;
  void process(const cmd::PVCUpdateFile& command, cmd::PVToken token) override;
  void process(const cmd::PVCCreateFile& command, cmd::PVToken token) override;
  void process(const cmd::PVCDeleteDir& command) override;
  void process(const cmd::PVCUpdateDir& command) override;
  void process(const cmd::PVCCreateDir& command) override;

  // A batch's writes go into one store transaction, begun by its first write and
  // committed by endBatch; a download commits what came before it, so the transaction
  // is never held while content comes. The writes of commands on another thread (the
  // side lane) keep a transaction of their own, committed before they return.
  bool batches() const override { return true; }
  void beginBatch() override;
  void endBatch() override;

  // Space kept free beyond a download's size.
  static constexpr uint64_t kSpareBytes = kDownloadSpareBytes;
  // Below this much free space the volume counts as full (the engine's own floor).
  static constexpr uint64_t kFullDiskMargin = 104857600;
  // The buffer of one download.
  static constexpr uint64_t kChunkSize = 1048576;

 private:
  // `seen`: what the bytes may replace (unseen: what is there when the download starts).
  void downloadFile(const PVFile& record, const PVLocalSeen& seen, ov::OVIInputStreamBase* stream,
                    uint64_t chunkSize, cmd::PVToken token, const Progress& progress);
  PVContextInstance& requireContext() const;
  // The record's local place: its display path (pathOrig, else the one the store gives
  // for its path), checked. Nothing, after a notice (level 2) and a mark of the nearest
  // folder that can be named, for a path that is not a plain relative path below the
  // sync root, or that is the sync root itself.
  std::optional<PVRecordPath> place(const PVFile& record, bool directory);
  std::optional<PVRecordPath> place(const std::string& text, bool directory);
  // The refusal of `place` for the text `form`: the notice and the mark; nothing.
  std::optional<PVRecordPath> refuse(const std::string& form);
  // Where the item at `display` lands now: below its folder's current place when that
  // folder is gone from its stored place because it was renamed or moved here since the
  // command was made (found by the local identity the store keeps for it), `display`
  // itself otherwise.
  PVRecordPath landing(const PVRecordPath& display);
  // The check of every command that makes or replaces an entry, just before it does:
  // where the item of `record` at `display` goes (see landing), while the folder there
  // is the one the pass saw (`seenFolder`: the same identity; any folder where the pass
  // saw none, one made since). Nothing when the folder is not there (moved or deleted
  // since, here or by the server's change carried out here) or is another one: the line
  // "{folder} is not the folder the pass saw" is logged and the item left for the next
  // pass (leftForNextPass).
  std::optional<PVRecordPath> intoSeenFolder(const PVFile& record, const PVRecordPath& display);
  // The stored row of `record` going to `display`: its own (found as the store's update
  // finds it), else, when `display` is where its folder was moved here, the row of the
  // same item shown there (the folder's rows moved with it); nothing when the row is
  // gone. The writes go to the row found, never to a new one.
  std::optional<PVFile> storedRow(const PVFile& record, const PVRecordPath& display);
  // Whether storedRow finds one; otherwise the line "{item} has no row any more" is
  // logged and the item left for the next pass.
  bool rowStands(const PVFile& record, const PVRecordPath& display);
  // Removes the entry at `local` that this command just made (its identity `uid`) for a
  // row removed meanwhile: no entry stays here without its row. A folder is removed only
  // while empty. Then leaves the item for the next pass.
  void takeBack(const PVFile& record, const ov::fs::OVPath& local, const std::string& uid,
                const PVRecordPath& folder);
  // The folder with local identity `uid` below the sync root, breadth first; nothing
  // when there is none.
  std::optional<PVRecordPath> findFolder(const std::string& uid);
  void mark(const PVRecordPath& folder);
  // Every command's check just before it changes the disk: true while the entry at
  // `local` is what `seen` says (PVLocalGuard). Otherwise nothing is done: the line
  // "{entry} changed since the pass saw it: left for the next pass" is logged, the
  // record is stamped anew and `folder` marked, so that the next pass decides again
  // with what is there now.
  bool stillAsSeen(const std::string& act, const PVFile& record, const PVLocalSeen& seen,
                   const ov::fs::OVPath& local, const PVRecordPath& folder);
  void leftForNextPass(const PVFile& record, const ov::fs::OVPath& local,
                       const PVRecordPath& folder);
  // The stored path a folder moved to `to` gets: the stored path of the folder now
  // holding it joined with its item identifier (its name when it has none). Nothing
  // when the store's text or the identifier is not a plain relative name.
  std::optional<PVRecordPath> storedPathAfterMove(const PVFile& record, const PVRecordPath& to);

  // The writes of one command (a placeholder's record and its local identity, a
  // download's record) together: in the open batch on its thread, otherwise in one
  // transaction of their own. A failure closes that transaction with what was written
  // (the batch's is closed by its end) and passes on.
  template <class Writes>
  void writeTogether(Writes writes);
  // Commits the open batch's transaction, when it has one; the batch goes on. The
  // folders the batch made entries in are put on the disk first, and only then are the
  // rows of those entries written.
  void commitBatch();
  // The row `writes` of an entry (placeholder, folder) made in `folder`: written only
  // once the folder's entries are on the disk, or a power cut could take the entry back
  // under a row that then reads as the user's deletion of it (and before then no thread
  // of the program may read the row and act on it). In a batch the row waits for the
  // batch's end (one sync per folder); otherwise the folder is synced and the row
  // written at once. `writes` is kept until then: it holds copies, not references.
  using RowWrites = std::function<void(PVFileStorage&)>;
  void writeOnceOnDisk(const ov::fs::OVPath& folder, RowWrites writes);
  // A placeholder for the server file `record` at `display`, its row set as on the disk
  // (taken back when the row is gone by then); false when none could be made there.
  bool createPlaceholder(const PVFile& record, const PVRecordPath& display);
  static void syncFolder(const std::string& folder);
  // A download was moved into `folder`: in a batch the folder is put on the disk once at
  // the batch's end, before its transaction (which holds the download's row) is
  // committed; otherwise at once.
  void madeIn(const ov::fs::OVPath& folder);

  // A download whose bytes are all in its cache file, which is still open and maybe
  // not on the disk yet.
  struct Fetched {
    PVFile record;
    PVLocalSeen seen;     // what the bytes may replace
    PVRecordPath placed;  // the place decided before the transfer
    ov::fs::OVPath cache;
    std::unique_ptr<ov::OVOutputFileStream> out;  // null once synced and closed
    PVHash digest;                                // of the bytes fetched
    int64_t size = 0;
  };
  // Moves a fetched download, its cache file on the disk and closed, onto its place as
  // guarded, puts the rename on the disk and records the file (in the batch's
  // transaction in a batch, whose commit puts the folder on the disk first).
  void placeDownload(Fetched& fetched);
  // Puts the cache files of the batch's fetched downloads on the disk together, then
  // places each one; a file that cannot be put on the disk is dropped and its folder
  // marked. Batch thread only.
  void placeFetched();

  ov::fs::OVPath rootDirectory;
  ov::OVAutoPtr<PVContextInstance> context;
  // The thread of the open batch (none when no batch is open) and whether its
  // transaction is open; the transaction is that thread's alone.
  std::atomic<std::thread::id> batchThread{std::thread::id()};
  bool batchTransaction = false;
  // The folders the open batch made entries in, and the rows that wait for them to be
  // on the disk; the batch's thread alone uses them.
  std::set<std::string> unsyncedFolders;
  std::vector<RowWrites> rowsAfterSync;
  // The batch's downloads waiting for its end (placeFetched); at most kFetchedHeld, so
  // that a batch holds a bounded number of open files. The batch's thread alone uses it.
  static constexpr std::size_t kFetchedHeld = 64;
  std::vector<Fetched> fetchedDownloads;
  std::function<void(const ov::fs::OVPath&)> folderPlaced;
  FreeSpaceProbe freeSpace;
  BeforeAct beforeAct;
  // Identities findFolder did not find, with when it looked.
  std::mutex missedMutex;
  std::map<std::string, std::chrono::steady_clock::time_point> missedFolders;
};

}  // namespace pv
