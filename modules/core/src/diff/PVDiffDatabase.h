#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/diff/PVIDiffDatabase.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Collects the server directories that remote notifications reported as changed, each
// with the time of its last report, and turns those changed after a given time into
// file differences between a local and a server listing, checked against the state
// database: files only local (empty record), files only on the server (server record),
// and files whose server version advanced since it was stored (server record).
//
// Thread-safe: markChanged (notification thread) and collectDelta (the server
// module's caller) may run at once. The marks are copied under the mutex; the
// listings and the database are read without it, so marking never waits for the
// server.
class OV_API PVDiffDatabase : public PVIDiffDatabase, public ov::OVRef {
 public:
  // Finds the stored record of a file; false when the state database has none.
  using RecordLookup = std::function<bool(const PVFile& probe, PVFile& stored)>;

  // Looks stored records up with `lookup` (the state database's, say
  // PVContextInstance::recordLookup); called on the thread that collects the delta.
  explicit PVDiffDatabase(RecordLookup lookup);
  PVDiffDatabase(const PVDiffDatabase&) = delete;
  PVDiffDatabase& operator=(const PVDiffDatabase&) = delete;
  ~PVDiffDatabase() override;

  // One mark per directory (paths compared in their "/" form); a later call replaces
  // the time, also with an older one.
  void markChanged(const ov::fs::OVPath& directory, std::chrono::microseconds time) override;
  // Walks the marks newer than `since`, shallowest directories first; for each lists
  // the directory on both sides and compares their file maps. Marks are kept. An
  // empty lister throws std::bad_function_call, an empty list OVNullPointerException.
  PVDiffDelta collectDelta(const Lister& local, const Lister& server,
                           std::chrono::microseconds since) override;

 private:
  void compare(const PVFile& local, const PVFile& server, PVDiffDelta& delta) const;

  std::vector<std::pair<ov::fs::OVPath, std::chrono::microseconds>> _marks;
  std::mutex _mutex;
  RecordLookup _lookup;
};

}  // namespace pv
