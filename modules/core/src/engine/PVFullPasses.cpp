#include "modules/core/src/engine/PVFullPasses.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/diff/PVCommandQueues.h"
#include "modules/core/src/diff/PVQueueDispatcherBase.h"
#include "modules/core/src/engine/PVDiffDirectoryDatabaseToRemote.h"
#include "modules/core/src/engine/PVDiffDirectoryLocalToDatabase.h"
#include "modules/core/src/engine/PVDiffFileDatabaseToRemote.h"
#include "modules/core/src/engine/PVDiffFileLocalToDatabase.h"
#include "modules/core/src/engine/PVFolderFaults.h"
#include "modules/core/src/engine/PVListingReadAhead.h"
#include "modules/core/src/engine/PVServerMoves.h"
#include "modules/core/src/engine/PVStoredListingReadAhead.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "webdav/PVException.h"

namespace pv {

PVFullPasses::PVFullPasses(ov::OVAutoPtr<PVContextInstance> context,
                           const std::atomic<bool>& stopRequested)
    : context(std::move(context)), stopRequested(stopRequested) {}

void PVFullPasses::compare(PVContextInstance& context, PVListingComparer& comparer,
                           const PVIDirectoryList::Records& first,
                           const PVIDirectoryList::Records& second) {
  PVFileStorage& store = context.files();
  store.startTransaction();
  try {
    diffListings(first, second, comparer);
  } catch (...) {
    // Whatever failed, the transaction is closed: the rows changed so far stay, and
    // the next comparison can open its own.
    store.endTransaction();
    throw;
  }
  store.endTransaction();
}

void PVFullPasses::RefreshModuleJournal(ov::OVAutoPtr<PVISyncModule> module) {
  PVFileStorage& store = context->files();
  std::deque<ov::fs::OVPath> pending{ov::fs::OVPath()};
  const auto start = std::chrono::steady_clock::now();
  internal::logBlockLine('/', "{0}\n", "RefreshModuleJournal");
  OV_LOG(ov::OV_LOG_INFO, "Indexing and looking for remote changes\n");
  double databaseSeconds = 0;
  double serverSeconds = 0;
  // The server's answers for the next folders are read while this one is compared. The
  // read-ahead is asked for exactly the folders of `pending` below the top level, in its
  // order, as soon as they join it, so that each take gives the answers of the folder
  // just taken from `pending`. The top level lists in one step.
  std::unique_ptr<PVListingReadAhead> ahead;
  if (module->listsInTwoSteps()) {
    ahead = std::make_unique<PVListingReadAhead>(
        [module](const ov::fs::OVPath& folder) { return module->readDirectory(folder); },
        kReadAheadFolders);
  }
  // A first sync: no row stored and no command waiting or running, so that until the
  // pass ends only the pass writes rows (commands come from passes, which run on this
  // thread). Each server entry the stored listing lacks is then added without looking
  // for a row of it elsewhere in the store.
  const bool nothingStored =
      context->outputQueue().size() == 0 && context->inputQueue().size() == 0 && store.holdsNoRow();
  if (nothingStored)
    OV_LOG(ov::OV_LOG_INFO, "Nothing stored yet: server entries are added as listed\n");
  // The module's reads of once a pass happen at the start, before the top level lists.
  struct ListingPass {
    explicit ListingPass(PVISyncModule& module) : module(module) { module.beginListingPass(); }
    ~ListingPass() { module.endListingPass(); }
    PVISyncModule& module;
  } listingPass(*module);
  // In a first sync the rows of several folders go in with one commit: each commit
  // writes every page its rows touched in the table's indexes again, and with the store
  // growing those are ever more distinct pages for the same hundred rows. Whatever ends
  // the pass (a stop, a failure) commits what was added so far, as a folder's own
  // transaction would.
  struct FirstSyncCommits {
    explicit FirstSyncCommits(PVFileStorage& store) : store(store) {}
    ~FirstSyncCommits() {
      try {
        close();
      } catch (...) {
        OV_LOG_IGNORED(ov::OV_LOG_ERROR, "committing the first sync's rows");
      }
    }
    void open() {
      if (!isOpen) store.startTransaction();
      isOpen = true;
    }
    void close() {
      if (!isOpen) return;
      isOpen = false;
      rows = 0;
      store.endTransaction();
    }
    // Commits once a group holds enough rows.
    void added(std::size_t count) {
      rows += count;
      if (rows >= kFirstSyncRowsPerCommit) close();
    }
    PVFileStorage& store;
    bool isOpen = false;
    std::size_t rows = 0;
  } firstSync(store);
  // Stored folders gone from where they were on the server: moved or deleted there,
  // which is found out once the whole tree was compared.
  std::vector<PVFile> gone;
  while (!pending.empty() && !stopRequested) {
    const ov::fs::OVPath folder = pending.front();
    pending.pop_front();
    // The walk goes by stored paths, as the server names its folders.
    ov::OVAutoPtr<PVIDirectoryList> stored = store.getStoredFolderList(folder);
    ov::OVAutoPtr<PVIDirectoryList> listed;
    // The group is committed before the pass waits for the server: the store's write
    // lock is not held while a listing is still on its way.
    if (!(ahead && !folder.isEmpty() && ahead->ready())) firstSync.close();
    const auto listing = std::chrono::steady_clock::now();
    try {
      listed = ahead && !folder.isEmpty()
                   ? module->completeDirectoryList(ahead->take())
                   : module->getDirectoryList(folder, false, true, PVIDirectoryList::ListAll);
    } catch (const PVTimeoutException&) {
      serverSeconds += internal::secondsSince(listing);
      OV_LOG(ov::OV_LOG_INFO, "Error listing folder {0} from the server: Connection timeout\n",
             folder.toString(ov::fs::OVPath::Unix));
      continue;
    } catch (const PVException& error) {
      // A folder the server keeps refusing (a broken share, say) must not end the pass:
      // every start would then skip the local comparison. Skipped like a time-out.
      serverSeconds += internal::secondsSince(listing);
      PVFolderFaults::report(*context, PVFolderFaults::Side::Server, folder.toString(),
                             error.message());
      continue;
    }
    serverSeconds += internal::secondsSince(listing);
    if (stopRequested) break;
    const auto comparing = std::chrono::steady_clock::now();
    // A first sync's comparisons join the open group; the others commit each their own.
    auto compareListings = [&](PVListingComparer& comparer, const PVIDirectoryList::Records& first,
                               const PVIDirectoryList::Records& second) {
      if (!nothingStored) return compare(*context, comparer, first, second);
      firstSync.open();
      try {
        diffListings(first, second, comparer);
      } catch (...) {
        firstSync.close();
        throw;
      }
    };
    {
      const std::size_t known = pending.size();
      PVDiffDirectoryDatabaseToRemote comparer(context, stored, listed, &pending);
      if (nothingStored) comparer.assumeNothingStored();
      comparer.collectGone(&gone);
      compareListings(comparer, stored->directories(), listed->directories());
      // Asked for before the files are compared, the bulk of a folder's time.
      for (std::size_t i = known; ahead && i < pending.size(); ++i) {
        if (!pending[i].isEmpty()) ahead->request(pending[i]);
      }
    }
    {
      PVDiffFileDatabaseToRemote comparer(context, stored, listed);
      if (nothingStored) comparer.assumeNothingStored();
      compareListings(comparer, stored->files(), listed->files());
    }
    if (nothingStored) {
      const std::size_t rows = listed->directories().size() + listed->files().size();
      // The listings go before a commit that may come now: joining a large group's rows
      // takes the most of the store's memory, and a large folder's listing is the most
      // of the pass's own.
      listed = ov::OVAutoPtr<PVIDirectoryList>();
      stored = ov::OVAutoPtr<PVIDirectoryList>();
      firstSync.added(rows);
    }
    databaseSeconds += internal::secondsSince(comparing);
  }
  const auto committing = std::chrono::steady_clock::now();
  firstSync.close();
  if (!stopRequested) PVServerMoves::settleGone(store, module.get(), gone);
  databaseSeconds += internal::secondsSince(committing);
  internal::logBlockLine('\\', "{0}: Total time: {1}s\n", "DatabaseCommiting", databaseSeconds);
  internal::logBlockLine('\\', "{0}: Total time: {1}s\n", "ModuleServerCommunication",
                         serverSeconds);
  internal::logBlockLine('\\', "{0}: Total time: {1}s\n", "RefreshModuleJournal",
                         internal::secondsSince(start));
}

void PVFullPasses::RefreshJournal(ov::OVAutoPtr<PVILocalSyncModule> module) {
  PVFileStorage& store = context->files();
  std::deque<ov::fs::OVPath> pending{ov::fs::OVPath()};
  const auto start = std::chrono::steady_clock::now();
  internal::logBlockLine('/', "{0}\n", "RefreshJournal");
  OV_LOG(ov::OV_LOG_INFO, "Indexing and looking for local changes\n");
  double databaseSeconds = 0;
  // The disk of the next folders is read while this one is compared. The read-ahead is
  // asked for exactly the folders of `pending`, in its order, so that each take gives
  // the listing of the folder just taken from `pending`.
  std::unique_ptr<PVListingReadAhead> ahead;
  if (module->listsInTwoSteps()) {
    ahead = std::make_unique<PVListingReadAhead>(
        [module](const ov::fs::OVPath& folder) { return module->readDirectory(folder); },
        kReadAheadFolders);
    ahead->request(pending.front());
  }
  // The stored listings of the same folders, in the same order; each take checks that
  // the listing read ahead is still the store's (see PVStoredListingReadAhead::take).
  std::unique_ptr<PVStoredListingReadAhead> storedAhead;
  if (readsStoredAhead) {
    try {
      storedAhead = std::make_unique<PVStoredListingReadAhead>(store, kReadAheadFolders);
      storedAhead->request(pending.front());
    } catch (const ov::OVException& error) {
      OV_LOG(ov::OV_LOG_INFO, "Stored listings are read in turn: {0}\n", error.message());
    }
  }
  while (!pending.empty() && !stopRequested) {
    const ov::fs::OVPath folder = pending.front();
    pending.pop_front();
    ov::OVAutoPtr<PVIDirectoryList> disk;
    try {
      disk =
          ahead ? module->completeDirectoryList(ahead->take()) : module->getDirectoryList(folder);
    } catch (const ov::OVException& error) {
      // A folder that cannot be read is not taken for empty (its rows would turn into
      // deletions) and does not end the walk: it and its subtree are left as they are.
      PVFolderFaults::report(*context, PVFolderFaults::Side::Local, folder.toString(),
                             error.message());
      if (storedAhead) storedAhead->skip();
      continue;
    }
    PVFileStorage::RememberedHashes remembered;
    ov::OVAutoPtr<PVIDirectoryList> stored =
        storedAhead ? storedAhead->take(folder, remembered) : store.getDirectoryList(folder, true);
    for (const auto& entry : disk->directories()) {
      if (const auto listed = PVRecordPath::fromRecord(entry.second.path, "local folder")) {
        pending.push_back(listed->toRelative());
        if (ahead) ahead->request(pending.back());
        if (storedAhead) storedAhead->request(pending.back());
      }
    }
    const auto comparing = std::chrono::steady_clock::now();
    {
      PVDiffDirectoryLocalToDatabase comparer(context, disk, stored);
      compare(*context, comparer, disk->directories(), stored->directories());
    }
    {
      PVDiffFileLocalToDatabase comparer(context, disk, stored);
      comparer.useRememberedHashes(std::move(remembered));
      compare(*context, comparer, disk->files(), stored->files());
    }
    databaseSeconds += internal::secondsSince(comparing);
    // A large folder's listings are many small blocks: they go back on the threads that
    // read them, while this one goes on with the next folder.
    if (ahead) ahead->letGo(std::move(disk));
    if (storedAhead) storedAhead->letGo(std::move(stored));
  }
  internal::logBlockLine('\\', "{0}: Total time: {1}s\n", "DatabaseCommitingLocal",
                         databaseSeconds);
  internal::logBlockLine('\\', "{0}:Total time: {1}s\n", "RefreshJournal",
                         internal::secondsSince(start));
}

}  // namespace pv
