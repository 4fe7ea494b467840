/*
 * Holds the shared handler and turns numeric permissions into the enum form, leaving the
 * access-list work to derived classes.
 */
#include "modules/core/src/common/PVIACLManager.h"

namespace pv {

PVIACLManager::PVIACLManager() = default;
PVIACLManager::PVIACLManager(const PVIACLManager& other) = default;
PVIACLManager& PVIACLManager::operator=(const PVIACLManager& other) = default;
PVIACLManager::~PVIACLManager() = default;

void PVIACLManager::addACL(const std::string& path, bool isOwner, const std::string& user,
                           int32_t permissions) {
  // The cast selects the enum overload; without it this call would recurse endlessly.
  addACL(path, isOwner, user, static_cast<PVACLUserPermissions>(permissions));
}

void PVIACLManager::setEventHandler(ov::OVSharedPtr<PVIACLNotification> handler) {
  if (handler.get() != _handler.get()) _handler = handler;
  // Called after the store, so an override that reads eventHandler() already sees the new one.
  eventHandlerChanged(_handler);
}

}  // namespace pv
