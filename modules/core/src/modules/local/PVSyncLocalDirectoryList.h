#pragma once

#include <memory>
#include <string>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

class PVBlacklist;
class PVContextInstance;

// One folder of the sync folder as the engine compares it, read from the disk once,
// when built: each entry directly in it (symbolic links and what the context's ignore
// list ignores left out) with its path fields, size, modified time and identity
// (localUid). A folder is owned by "__self__"; an entry takes the parentId of the
// stored folders that lie beside it. Files lying directly in the sync root are never
// listed. Keyed by display path like the stored listing ("Docs\a.txt", "Docs\Sub\").
// A folder the ignore list leaves out lists as empty and is not whole (isWhole).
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

  // The same listing in two steps. `readDisk` reads the entries from the disk alone
  // (what `blacklist` ignores left out), every one with the folder's own parent id; it
  // touches neither the store nor a context, so it may run on any thread. It throws
  // as the constructor does, but for a missing context. `takeStoredParentId` then
  // gives the entries the parent id the store holds for the folder (as the constructor
  // does), on the thread that may read the store. Throws ov::OVNullPointerException
  // without a context and what the store throws.
  static ov::OVAutoPtr<PVSyncLocalDirectoryList> readDisk(const ov::fs::OVPath& directory,
                                                          const ov::fs::OVPath& root,
                                                          std::shared_ptr<PVBlacklist> blacklist);
  void takeStoredParentId(ov::OVAutoPtr<PVContextInstance> context);

  ov::fs::OVPath getDirectory() const override { return directory; }
  ov::fs::OVPath getRoot() const override { return rootDirectory; }

 private:
  // For readDisk: the folder and root checked, nothing listed yet.
  PVSyncLocalDirectoryList(const ov::fs::OVPath& directory, const ov::fs::OVPath& root,
                           std::shared_ptr<PVBlacklist> blacklist);
  // The parent id the store gives the entries of this folder.
  std::string storedParentId(PVContextInstance& context) const;
  // Lists the folder from the disk, each entry with `parentId`.
  void readEntries(const std::string& parentId);
  // The parent id of the entries as the folder's own path gives it: its last name with
  // "\"; "" in the sync root.
  std::string ownParentId() const;

  // The folder listed, checked when built.
  PVRecordPath folderPath;
  ov::fs::OVPath folder;
  std::string rootText;
  ov::fs::OVPath directory;
  ov::fs::OVPath rootDirectory;
  ov::OVAutoPtr<PVContextInstance> context;
};

}  // namespace pv
