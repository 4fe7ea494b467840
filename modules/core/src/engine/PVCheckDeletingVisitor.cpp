/*
 * Walks the record tree from the top down and edits it in place, acting on folders deleted locally
 * but present on the server. Such a folder either loses its subtree, with its remote state cleared
 * first if it is a system folder, or is kept and walked further. Other folders are just passed
 * through to their children.
 */
#include "modules/core/src/engine/PVCheckDeletingVisitor.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVShownPath.h"
#include "runtime/base/OVLog.h"

namespace pv {

PVCheckDeletingVisitor::PVCheckDeletingVisitor(std::string defaultDirectory,
                                               ov::OVAutoPtr<PVContextInstance> context,
                                               FolderTest holdsServerChanges)
    : defaultDirectory(std::move(defaultDirectory)),
      context(std::move(context)),
      holdsServerChanges(std::move(holdsServerChanges)) {}

void PVCheckDeletingVisitor::visit(ov::OVTreeNode<PVWalkRecord>& node) {
  PVWalkRecord& record = node.value;
  if (record.isDirectory && record.localState == PVFile::ON_DELETED &&
      record.remoteState == PVFile::ON_REMOTE) {
    // Tested before the server's changes, so a system folder is cut here even when something below
    // it changed.
    if (record.isSystemDir() || record.path == defaultDirectory) {
      OV_LOG(ov::OV_LOG_INFO, "Deleting system dir '{0}' locally only\n",
             pv::shownRecordPath(record.path));
      // The rule is checked against listings, which name items by display path.
      const std::optional<PVRecordPath> shown =
          PVItemPaths::displayOf(record.current(), "system folder");
      std::shared_ptr<PVBlacklist> blacklist = context->getBlacklist();
      if (blacklist && shown) {
        blacklist->insert(shown->toRelative(), PathIgnore::Folder);
        blacklist->reload();
      }
      record.remoteState = PVFile::ON_UNKNOWN;
    } else if (holdsServerChanges && holdsServerChanges(record.path)) {
      OV_LOG(ov::OV_LOG_INFO, "Folder {0} deleted here holds changes of the server: kept\n",
             pv::shownRecordPath(record.path));
      // Only this folder's state is reset. Children are judged on their own: a deleted subfolder
      // with children but no server changes still loses its subtree.
      record.localState = PVFile::ON_UNKNOWN;
      for (auto& child : node.children) {
        if (!child.second->children.empty()) child.second->accept(*this);
      }
      // Leaves before the clear below, which would drop the subtree just walked.
      return;
    }
    node.children.clear();
    return;
  }
  for (auto& child : node.children) {
    if (!child.second->children.empty()) child.second->accept(*this);
  }
}

}  // namespace pv
