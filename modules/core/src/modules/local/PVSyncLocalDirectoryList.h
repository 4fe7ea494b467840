#pragma once

#include <string>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

class PVContextInstance;

// One folder of the sync folder as the engine compares it, read from the disk once,
// when built: each entry directly in it (symbolic links and what the context's ignore
// list ignores left out) with its path fields, size, modified time and identity
// (localUid). A folder is owned by "__self__"; an entry takes the parentId of the
// stored folders that lie beside it. Files lying directly in the sync root are never
// listed. Keyed by display path like the stored listing ("Docs\a.txt", "Docs\Sub\").
//
// Throws ov::OVNullPointerException without a context, and ov::OVException when the
// folder exists but cannot be read completely (a partial listing would read as
// deleted entries) or its path is not a plain relative path. A missing folder lists
// as empty. Not changed after construction.
class OV_API PVSyncLocalDirectoryList : public PVIDirectoryList {
 public:
  // Lists `directory` (relative to `root`; empty for the root itself).
  PVSyncLocalDirectoryList(const ov::fs::OVPath& directory, const ov::fs::OVPath& root,
                           ov::OVAutoPtr<PVContextInstance> context);
  ~PVSyncLocalDirectoryList() override;

  ov::fs::OVPath getDirectory() const override { return directory; }
  ov::fs::OVPath getRoot() const override { return rootDirectory; }

 private:
  std::string rootText;
  ov::fs::OVPath directory;
  ov::fs::OVPath rootDirectory;
  ov::OVAutoPtr<PVContextInstance> context;
};

}  // namespace pv
