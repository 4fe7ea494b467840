/*
 * Stores a user with a value and tests that value for the writing levels by equality, so a
 * privilege mask must be turned into a level first.
 */
#include "webdav/PVACLUserPermission.h"

PVACLUserPermission::PVACLUserPermission(const std::string& user, uint32_t value)
    : user(user), permission(value) {}

bool PVACLUserPermission::canWrite() const {
  return permission == PVACLPermissionWrite || permission == PVACLPermissionAll ||
         permission == PVACLPermissionFull;
}
