#pragma once

#include <deque>

#include "modules/core/src/engine/PVListingComparer.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Compares the directory map of the stored listing (first) with that of the server
// listing (second) of one directory, and queues the directories the caller may list
// next: every directory present on both sides (by its stored path) and every directory
// only on the server.
class OV_API PVDiffDirectoryDatabaseToRemote : public PVListingComparer {
 public:
  // `pendingDirectories` belongs to the caller and may be null (nothing is queued).
  PVDiffDirectoryDatabaseToRemote(ov::OVAutoPtr<PVContextInstance> context,
                                  ov::OVAutoPtr<PVIDirectoryList> first,
                                  ov::OVAutoPtr<PVIDirectoryList> second,
                                  std::deque<ov::fs::OVPath>* pendingDirectories);

  // A stored directory the server no longer lists: ON_DELETED on the server side unless
  // a rename is pending, it is not present there, or the server listing is not whole.
  void inLocal(const Entry& entry) override;
  // A server directory the database does not list here: new (ON_REMOTE) or, when the
  // stored record found by identity or collection sits elsewhere, moved (6) or renamed
  // (ON_MODIFIED).
  void inServer(const Entry& entry) override;
  // Present on both sides: queued, first seen on the server, or metadata fills.
  void inBoth(const Entry& entry, const PVFile& found) override;

 private:
  void queue(const ov::fs::OVPath& path);

  std::deque<ov::fs::OVPath>* pendingDirectories = nullptr;
};

}  // namespace pv
