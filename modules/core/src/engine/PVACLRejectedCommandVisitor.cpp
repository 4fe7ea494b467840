/*
 * Handles refused commands by kind, one process overload for each. A refused file or folder
 * deletion is settled on the spot through the context: its deleted mark is reset, an ignore rule
 * is added and the listener, if there is one, is told. Refused file uploads are only collected in
 * two parallel vectors for the caller to read afterwards. Moves, path deletions and folder
 * creations or updates have no effect here.
 */
#include "modules/core/src/engine/PVACLRejectedCommandVisitor.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/commands/PVCommands.h"

namespace pv {

PVACLRejectedCommandVisitor::PVACLRejectedCommandVisitor(ov::OVAutoPtr<PVContextInstance> context)
    : context(std::move(context)) {}

PVACLRejectedCommandVisitor::~PVACLRejectedCommandVisitor() = default;

void PVACLRejectedCommandVisitor::process(const cmd::PVCMoveFile&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCMovePath&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCDeletePath&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCUpdateDir&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCCreateDir&) {}

// Without a blacklist or a display path no rule is added, but the calling overload still goes on
// to tell the listener.
void PVACLRejectedCommandVisitor::ignore(const PVFile& record) {
  std::shared_ptr<PVBlacklist> blacklist = context->getBlacklist();
  const std::optional<PVRecordPath> shown = PVItemPaths::displayOf(record, "refused item");
  if (!blacklist || !shown) return;
  blacklist->insert(shown->toRelative(), PathIgnore::Folder);
  blacklist->reload();
}

void PVACLRejectedCommandVisitor::process(const cmd::PVCDeleteFile& command) {
  context->files().setDeletedFile(command.file, false);
  ignore(command.file);
  ov::OVAutoPtr<PVIContextNotificationListener> listener = context->notification();
  if (listener) listener->onItemDeleted(command.file);
}

void PVACLRejectedCommandVisitor::process(const cmd::PVCDeleteDir& command) {
  context->files().setDeletedDirectory(command.file, false);
  ignore(command.file);
  ov::OVAutoPtr<PVIContextNotificationListener> listener = context->notification();
  if (listener) listener->onDirectoryDeleted(command.file);
}

void PVACLRejectedCommandVisitor::process(const cmd::PVCUpdateFile& command, cmd::PVToken) {
  reject(command.file);
}

void PVACLRejectedCommandVisitor::process(const cmd::PVCCreateFile& command, cmd::PVToken) {
  reject(command.file);
}

// Both vectors grow together or not at all, so one index means the same upload in each; a record
// without a display path enters neither.
void PVACLRejectedCommandVisitor::reject(const PVFile& record) {
  const std::optional<PVRecordPath> shown = PVItemPaths::displayOf(record, "refused upload");
  if (!shown) return;
  rejectedPaths.push_back(shown->toRelative());
  rejectedRecords.push_back(record);
}

}  // namespace pv
