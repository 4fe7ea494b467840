#include "modules/core/src/engine/PVACLRejectedCommandVisitor.h"

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/common/commands/PVCommands.h"

namespace pv {

namespace {

// The local place of a record: its display path when the record has one.
const std::string& shownPath(const PVFile& record) {
  return record.pathOrig.empty() ? record.path : record.pathOrig;
}

}  // namespace

PVACLRejectedCommandVisitor::PVACLRejectedCommandVisitor(ov::OVAutoPtr<PVContextInstance> context)
    : context(std::move(context)) {}

PVACLRejectedCommandVisitor::~PVACLRejectedCommandVisitor() = default;

void PVACLRejectedCommandVisitor::process(const cmd::PVCMoveFile&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCMovePath&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCDeletePath&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCUpdateDir&) {}
void PVACLRejectedCommandVisitor::process(const cmd::PVCCreateDir&) {}

void PVACLRejectedCommandVisitor::ignore(const PVFile& record) {
  std::shared_ptr<PVBlacklist> blacklist = context->getBlacklist();
  if (!blacklist) return;
  blacklist->insert(PVSafePath::relative(shownPath(record)), PathIgnore::Folder);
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
  rejectedPaths.push_back(PVSafePath::relative(shownPath(command.file)));
  rejectedRecords.push_back(command.file);
}

void PVACLRejectedCommandVisitor::process(const cmd::PVCCreateFile& command, cmd::PVToken) {
  rejectedPaths.push_back(PVSafePath::relative(shownPath(command.file)));
  rejectedRecords.push_back(command.file);
}

}  // namespace pv
