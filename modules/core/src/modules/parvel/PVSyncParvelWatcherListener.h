#pragma once

#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/modules/parvel/PVNoticeFolder.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"
#include "webdav/PVNotificationClientListener.h"

namespace pv {

class PVContextInstance;
class PVDiffDatabase;

namespace module {
class PVSyncParvel;
}

namespace sync {
namespace parvel {

// Turns the server's change notifications into marks on the directories to list again:
// the state store's change list (read by the engine's dirty pass) and, for most events,
// the server module's change list (read by its delta). It lists and changes nothing.
//
// Called on the notification client's service thread, one event at a time; it keeps no
// state between events and holds no lock of its own. A missing context or change list
// throws ov::OVNullPointerException back to the notification client.
class OV_API PVSyncParvelWatcherListener : public PVNotificationClientListener {
 public:
  PVSyncParvelWatcherListener(const ov::fs::OVPath& rootPath,
                              ov::OVAutoPtr<PVContextInstance> context,
                              ov::OVAutoPtr<PVDiffDatabase> diffDatabase,
                              module::PVSyncParvel* module);
  virtual ~PVSyncParvelWatcherListener();

  void onFolderCreated(const std::string& account, const std::string& folder) override;
  void onFolderUpdated(const std::string& account, const std::string& item,
                       const std::string& folder) override;
  void onFolderDeleted(const std::string& account, const std::string& folder) override;
  void onItemAdded(const std::string& account, const std::string& item,
                   const std::string& folder) override;
  void onItemUpdated(const std::string& account, const std::string& item,
                     const std::string& folder) override;
  void onItemDeleted(const std::string& account, const std::string& item,
                     const std::string& folder) override;

  // The record under which the state database shows the server folder `folder` now (its
  // display path), found by its name under its parent or, when that name occurs in other
  // folders too, by its stored path; an empty record for the root or a folder the
  // database does not know.
  PVFile findRecord(const PVNoticeFolder& folder);

 private:
  PVContextInstance& requireContext();
  bool ignored(const PVFile& record, const std::string& account);
  void markStore(const std::string& directory);
  void markChangeList(const std::string& directory);

  ov::fs::OVPath _rootPath;
  ov::OVAutoPtr<PVContextInstance> _context;
  ov::OVAutoPtr<PVDiffDatabase> _diffDatabase;
  module::PVSyncParvel* _module;
};

}  // namespace parvel
}  // namespace sync
}  // namespace pv
