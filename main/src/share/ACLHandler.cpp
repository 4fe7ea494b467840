/*
 * Forwards each sharing result to the share controller by emitting the controller's matching
 * signal with the arguments unchanged.
 */
#include "share/ACLHandler.h"

#include "share/PVShareController.h"

ACLHandler::ACLHandler(pv::ui::PVShareController* controller) : controller(controller) {}

ACLHandler::~ACLHandler() = default;

void ACLHandler::onAclChange(const pv::PVACLList& list) {
  // The QPointer turns null when the controller is destroyed, so a late result finds nothing to
  // emit on.
  if (auto* shares = controller.data()) Q_EMIT shares->aclChange(list);
}

void ACLHandler::onAclPreview(const pv::PVACLList& list, bool busy) {
  if (auto* shares = controller.data()) Q_EMIT shares->aclPreview(list, busy);
}

void ACLHandler::onAclChangeError(const std::string& path) {
  if (auto* shares = controller.data()) Q_EMIT shares->aclChangeError(path);
}

void ACLHandler::onAclLoadError(const std::string& path) {
  if (auto* shares = controller.data()) Q_EMIT shares->aclLoadError(path);
}
