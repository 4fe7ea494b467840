#pragma once

#include "modules/core/src/common/PVILocalSyncModule.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"

namespace pv {

class PVContextInstance;

// The three passes that bring the sync folder and the state database back in line at
// every start of the engine, before the local disk is compared with the database:
// folder names on disk, missing identities, missing placeholder marks. Run on the
// engine's thread; failures of the database pass out.
//
// Names from stored records become local paths only when every component is a plain
// name and the joined path stays inside the sync folder; other records are logged and
// left alone.
class OV_API PVRepairPasses {
 public:
  explicit PVRepairPasses(ov::OVAutoPtr<PVContextInstance> context);

  // Renames on disk every folder whose stored path differs from its parent's path
  // followed by its display name.
  void refreshFilesName(ov::OVAutoPtr<PVILocalSyncModule> localModule);
  // Stores the on-disk identity of every record without one (empty when the entry is
  // missing).
  void refreshFilesUID(ov::OVAutoPtr<PVILocalSyncModule> localModule);
  // Creates or converts the placeholders of the folders (parents first) and files not
  // yet marked, and marks each that succeeded. A file converted here is not marked in
  // sync (its bytes may be an edit the server lacks): the local pass marks it once it
  // finds it in step with its row. With placeholders switched off nothing succeeds and
  // nothing is marked.
  void refreshPlaceholders(ov::OVAutoPtr<PVILocalSyncModule> localModule);

 private:
  ov::OVAutoPtr<PVContextInstance> context;
};

}  // namespace pv
