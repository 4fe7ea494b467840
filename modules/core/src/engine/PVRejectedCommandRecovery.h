#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Puts aside what the server will not take: the local files of uploads refused for
// access rights, and the stray files in the sync folder's root, move into the server's
// default folder (below the sync folder, never the sync folder itself) with "(copy) "
// prefixes while a name is taken. A moved file's old row is forgotten or set to fetch
// the server's version back; the listener is told how many files moved. Without a
// default folder nothing moves: the listener is told which files are therefore not
// synchronized and why, each file once until resetNotice; the log says that the folder
// is missing once per folder text until resetNotice, not at every pass.
//
// Not thread-safe: the diff pool calls it with the batch closed, from the worker or from
// the thread that stops the pool, never from two at once. Failures of the store and the
// listener pass out; a file that cannot be moved is logged and left.
class OV_API PVRejectedCommandRecovery {
 public:
  PVRejectedCommandRecovery(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                            ov::OVAutoPtr<PVISyncModule> serverModule,
                            ov::OVAutoPtr<PVContextInstance> context);
  PVRejectedCommandRecovery(const PVRejectedCommandRecovery&) = delete;
  PVRejectedCommandRecovery& operator=(const PVRejectedCommandRecovery&) = delete;

  // Takes the output queue's refused commands and handles them, then the stray root
  // files. True when the sync folder's root holds no stray file.
  bool run();
  // The files left unsynchronized are told (and the missing folder logged) again.
  void resetNotice() {
    toldNotSynchronized.clear();
    loggedDefaultFolder.reset();
  }

 private:
  // `source` (relative to the sync folder) into the default folder under `name`, with
  // "(copy) " prefixes while the name is taken; false when it could not be moved.
  bool moveIntoDefault(const ov::fs::OVPath& base, const ov::fs::OVPath& source,
                       const ov::fs::OVPath& target, bool makeFolders);
  // The default folder as a path inside the sync folder; false (logged) when there is
  // none or it is the sync folder itself.
  bool defaultFolder(ov::fs::OVPath& base);
  // Tells the listener that the files `shown` (as a person reads them) stay where they
  // are, not synchronized: refused uploads (`refused`) or files at the top of the sync
  // folder. Each file is told once until resetNotice.
  void tellNotSynchronized(const std::vector<std::string>& shown, bool refused);

  ov::OVAutoPtr<PVILocalSyncModule> localModule;
  ov::OVAutoPtr<PVISyncModule> serverModule;
  ov::OVAutoPtr<PVContextInstance> context;
  std::set<std::string> toldNotSynchronized;
  // The default folder text last logged as unusable.
  std::optional<std::string> loggedDefaultFolder;
};

}  // namespace pv
