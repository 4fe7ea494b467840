#pragma once

#include <optional>
#include <string>

#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVDirectoryWatcherListener.h"
#include "runtime/fs/OVPath.h"

namespace pv {

class PVContextInstance;

namespace sync {
namespace local {

// Turns the directory watcher's reports into marks on the folders to list again, in the
// state store's change list (read by the engine's dirty pass); a new folder is also
// made an in-sync placeholder folder at once. It lists nothing and keeps no state.
//
// Paths are the watcher's absolute texts; an entry outside the sync root, or one the
// context's ignore list ignores (as for the folder uid "__self__"), marks nothing. A
// file moved between folders marks both folders (a removal there and a creation
// here), so that neither side is missed.
//
// Called on the watcher's thread, one event at a time; holds no lock of its own (the
// change list has its own). Without a context every event but onError throws
// ov::OVNullPointerException to the watcher's exception handler.
class OV_API PVSyncLocalWatcherListener : public ov::fs::OVDirectoryWatcherListener {
 public:
  PVSyncLocalWatcherListener(const ov::fs::OVPath& rootDirectory,
                             ov::OVAutoPtr<PVContextInstance> context);
  ~PVSyncLocalWatcherListener();

  void onError() override {}
  void onCreated(const std::string& path, bool isFile) override;
  void onRemoved(const std::string& path) override;
  void onModified(const std::string& path) override;
  void onRenamed(const std::string& oldPath, const std::string& newPath, bool isFile) override;
  void onMoved(const std::string& oldPath, const std::string& newPath, bool isFile) override;

 private:
  PVContextInstance& requireContext() const;
  // The record path of `absolute` below the root ("Docs\a.txt"; a folder with a
  // trailing "\" when `directory`); nothing when it is not below the root or not a
  // plain relative path there.
  std::optional<PVRecordPath> relative(const std::string& absolute, bool directory) const;
  bool ignored(const PVRecordPath& path) const;
  void mark(const PVRecordPath& folder);

  ov::fs::OVPath rootDirectory;
  ov::OVAutoPtr<PVContextInstance> context;
  std::string rootText;  // the root in the watcher's form, ending in "\"
};

}  // namespace local
}  // namespace sync
}  // namespace pv
