#pragma once

#include <queue>

#include "modules/core/src/common/PVIDiffActions.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Carries out what a directory comparison decided, for a whole subtree where a
// directory is new on one side: writes store states (3 for a directory in step, 4 on
// the upload side, 7 on the download side, each stamping updated) and queues commands
// on the context's output queue (server) or input queue (local disk).
//
// Server names become local paths only when every component is a plain name inside
// the sync folder; an entry that is not is logged and left out with its subtree.
//
// Used by one thread; the pending-directory queue belongs to the caller.
class OV_API PVDirectoryDiffActions : public PVIDiffActions, public ov::OVRef {
 public:
  PVDirectoryDiffActions(ov::OVAutoPtr<PVILocalSyncModule> localModule,
                         ov::OVAutoPtr<PVISyncModule> serverModule,
                         std::queue<ov::fs::OVPath>& pendingDirectories);
  PVDirectoryDiffActions(const PVDirectoryDiffActions& other);
  PVDirectoryDiffActions& operator=(const PVDirectoryDiffActions&) = delete;
  ~PVDirectoryDiffActions() override;

  // Queues a's path for a further comparison; a directory the store does not know yet
  // is added with store state 3.
  void onSync(const PVFile& a, const PVFile& b, ov::OVAutoPtr<PVContextInstance>& context) override;
  // Downloads the server directory a with everything below it, breadth first.
  void onCreateLocal(const PVFile& a, ov::OVAutoPtr<PVContextInstance>& context) override;
  // Uploads the local directory a as b with everything below it, breadth first.
  void onCreateRemote(const PVFile& a, const PVFile& b,
                      ov::OVAutoPtr<PVContextInstance>& context) override;
  void onDeleteLocal(const PVFile& a, ov::OVAutoPtr<PVContextInstance>& context) override;
  void onDeleteRemote(const PVFile& a, ov::OVAutoPtr<PVContextInstance>& context) override;

 private:
  void uploadRemoteDirectory(const PVFile& a, const PVFile& b,
                             ov::OVAutoPtr<PVContextInstance>& context);
  void downloadRemoteDirectory(const PVFile& a, const PVFile& b,
                               ov::OVAutoPtr<PVContextInstance>& context);

  std::queue<ov::fs::OVPath>& pendingDirectories;
  ov::OVAutoPtr<PVILocalSyncModule> localModule;
  ov::OVAutoPtr<PVISyncModule> serverModule;
};

}  // namespace pv
