#pragma once

#include <memory>
#include <string>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

class PVBlacklist;

// One folder of the sync folder on disk, one level deep, keyed like the stored
// listing: by the display path relative to the sync folder ("Docs\a.txt", "Docs\Sub\").
// Each record carries path, dir, displayName, itemId (the name; a directory's ends
// with "\"), parentId, pathReverse, the native absolute path, size, modified (files),
// isDirectory and localUid (the entry's identity). Entries the blacklist ignores and
// symbolic links are left out. Reads the disk once, when built.
class OV_API PVLocalDirectoryList : public PVIDirectoryList {
 public:
  // Lists `directory` (a record path relative to `root`; "" for the root itself).
  // Throws ov::OVException when the folder exists but cannot be read completely (a
  // partial listing would read as deleted entries) or when `directory` is not a plain
  // relative path; a missing folder lists as empty.
  PVLocalDirectoryList(const ov::fs::OVPath& root, const std::string& directory,
                       std::shared_ptr<PVBlacklist> blacklist);
  ~PVLocalDirectoryList() override;

  ov::fs::OVPath getDirectory() const override;
  ov::fs::OVPath getRoot() const override;

 private:
  ov::fs::OVPath _root;
  std::string _directory;
  // The checked form of `_directory`.
  PVRecordPath _folder;
};

}  // namespace pv
