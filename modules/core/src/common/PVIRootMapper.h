#pragma once

#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Maps paths between a side's root and the sync folder. Declared for modules that
// keep several roots; nothing implements it yet.
class PVIRootMapper : public ov::OVRef {
 public:
  ~PVIRootMapper() override = default;

  // The sync-folder path of `remote`, a path of the mapped side.
  virtual ov::fs::OVPath toLocal(const ov::fs::OVPath& remote) const = 0;
  // The mapped side's path of `local`, a path relative to the sync folder.
  virtual ov::fs::OVPath toRemote(const ov::fs::OVPath& local) const = 0;
  // Whether `local` lies under a mapped root.
  virtual bool isMapped(const ov::fs::OVPath& local) const = 0;
};

}  // namespace pv
