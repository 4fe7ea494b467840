#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

// The four sharing levels the rest of the system works with. Each stands for exactly
// one privilege mask of a PVWebDavACL (readMask ... fullMask); a mask matching none of
// them has no level (0).
enum PVACLPermission : uint32_t {
  PVACLPermissionNone = 0,
  PVACLPermissionRead = 1,
  PVACLPermissionWrite = 2,
  PVACLPermissionAll = 4,
  PVACLPermissionFull = 8,
};

// One user's right. Inside a PVWebDavACL `permission` is a privilege mask; every value
// handed out by the list's and the client's queries carries a level instead. A plain
// value.
struct OV_API PVACLUserPermission {
  PVACLUserPermission() = default;
  PVACLUserPermission(const std::string& user, uint32_t value);

  // True for the levels Write, All and Full; false for any other value.
  bool canWrite() const;

  bool operator==(const PVACLUserPermission& other) const {
    return user == other.user && permission == other.permission;
  }

  std::string user;
  uint32_t permission = 0;
};

// One parsed ACE: the user as the href names it and the privilege mask.
using PVACLElement = PVACLUserPermission;
