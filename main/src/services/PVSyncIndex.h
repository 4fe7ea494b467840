#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/fs/OVPath.h"

namespace pv {
namespace ui {

// The program's one door to the state store and the ignore list: the reads and the few
// writes the windows, the tray and the command line make, over the context of the
// runtime it is made with. Nothing else in the program names the store or the ignore
// list. Each call reaches the context afresh; a call that needs it throws
// ov::OVNullPointerException without one (available() says whether there is one).
// Thread: the caller's, as the store and the ignore list allow any.
class PVSyncIndex {
 public:
  // `runtime` may be null (then nothing is available); the caller keeps it alive.
  explicit PVSyncIndex(pv::PVRuntimeInstance* runtime);

  // Whether the runtime has a context (a state store and an ignore list).
  bool available() const;

  // --- The state store ---
  // The stored row at `path` (relative, record form); an empty record when none.
  pv::PVFile fileView(const ov::fs::OVPath& path) const;
  // Whether the store holds a row at `record`; false without a context.
  bool knows(const pv::PVRecordPath& record) const;
  // Stores `link` as the short link of the row of `record` (read afresh; nothing is
  // inserted for a record without an item id); `touch` also stamps it updated.
  void storeShareLink(const pv::PVFile& record, const std::string& link, bool touch) const;
  // The display path of the row at `folder`.
  ov::fs::OVPath displayPath(const ov::fs::OVPath& folder) const;
  // The rows directly in `folder`, folders and files apart, in the listing's order.
  struct FolderRows {
    std::vector<pv::PVFile> directories;
    std::vector<pv::PVFile> files;
  };
  FolderRows folderRows(const ov::fs::OVPath& folder) const;
  // The `count` most recently updated files.
  std::vector<pv::PVFile> lastUpdated(int count) const;
  // One page of the files whose display name holds `search`, newest first.
  std::vector<pv::PVFile> search(const std::string& search, int limit, int offset) const;

  // --- The ignore list ---
  // The folders and files of `folder` its folder rules exclude; none without a list.
  // Needs the context.
  std::vector<ov::fs::OVPath> excludedIn(const ov::fs::OVPath& folder) const;
  // Whether the system keeps `path` out of the sync; false without a list.
  bool isBlockedBySystem(const ov::fs::OVPath& path) const;
  // Drops the rule that excludes `path` and marks its folder as changed, so that the
  // next pass fetches it.
  void includeAgain(const ov::fs::OVPath& path) const;
  // The ignore list's patterns, as stored; none without a list.
  QStringList patterns() const;
  // The folder rules (Unix text, "/" at the end); none without a list.
  QStringList folderRules() const;
  // Throws ov::OVNullPointerException "The runtime has no context." or "The context has
  // no ignore list." when either is missing.
  void requireIgnoreList() const;
  // Clears every rule, the folder rules too; throws as requireIgnoreList.
  void clearRules() const;
  // Replaces every rule by one folder rule per path and brings them into effect; throws
  // as requireIgnoreList, and "The ignore list has no database." without its database.
  void replaceFolderRules(const std::vector<ov::fs::OVPath>& folders) const;

 private:
  pv::PVRuntimeInstance* runtime;
};

}  // namespace ui
}  // namespace pv
