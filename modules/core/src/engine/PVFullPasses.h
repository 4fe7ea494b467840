#pragma once

#include <atomic>
#include <cstddef>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/engine/PVListingComparer.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"

namespace pv {

// The two walks of the whole tree at every start of the engine: the database against
// the server's listings, then the local disk against the database. Each walks folder by
// folder from the root, compares folders then files, and stops between folders once
// `stopRequested` is set. A folder that cannot be listed (a server time-out or refusal,
// an unreadable local folder) is passed over with its subtree, never taken for empty.
//
// Not thread-safe: run on the diff pool's worker. `stopRequested` is read from any
// thread and must outlive this object. Failures of the store pass out.
class OV_API PVFullPasses {
 public:
  PVFullPasses(ov::OVAutoPtr<PVContextInstance> context, const std::atomic<bool>& stopRequested);
  PVFullPasses(const PVFullPasses&) = delete;
  PVFullPasses& operator=(const PVFullPasses&) = delete;

  // The database against the server, the whole tree. With a module that lists in two
  // steps, the server's answers for the folders next in the walk are read the same way
  // as the disk's in RefreshJournal, below the top level.
  void RefreshModuleJournal(ov::OVAutoPtr<PVISyncModule> module);
  // The local disk against the database, the whole tree. While a folder is compared,
  // the stored listings of the folders next in the walk are read on a thread of the
  // pass's own (PVStoredListingReadAhead) and, with a module that lists in two steps,
  // their disk on another (PVListingReadAhead), at most kReadAheadFolders listings
  // ahead; the rest of each disk listing is taken in the walk.
  void RefreshJournal(ov::OVAutoPtr<PVILocalSyncModule> module);
  static constexpr std::size_t kReadAheadFolders = 4;
  // A first sync's server pass commits its rows once a group of folders holds this many.
  static constexpr std::size_t kFirstSyncRowsPerCommit = 4096;
  // Whether RefreshJournal reads the stored listings ahead (the default); without, it
  // reads each in turn on the store's connection. The rows written are the same.
  void readStoredListingsAhead(bool ahead) { readsStoredAhead = ahead; }

  // Compares two listings inside one store transaction; the transaction is closed
  // whatever fails (the rows changed so far stay) and the failure passes out.
  static void compare(PVContextInstance& context, PVListingComparer& comparer,
                      const PVIDirectoryList::Records& first,
                      const PVIDirectoryList::Records& second);

 private:
  ov::OVAutoPtr<PVContextInstance> context;
  const std::atomic<bool>& stopRequested;
  bool readsStoredAhead = true;
};

}  // namespace pv
