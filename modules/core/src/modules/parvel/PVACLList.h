#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fs/OVPath.h"
#include "webdav/PVACLUserPermission.h"

namespace pv {

// The permission set a user is given: the values of PVACLPermission. Any other value
// is written to the server as no privileges.
enum PVACLUserPermissions : int32_t {
  PVACLUserPermissionsRead = 1,
  PVACLUserPermissionsWrite = 2,
  PVACLUserPermissionsAll = 4,
  PVACLUserPermissionsFull = 8,
};

// One entry of a folder's access list.
struct PVACLUser {
  std::string name;   // display name; left empty by the sharing manager
  std::string email;  // the entry's principal (the user's address)
  // "" or "data:image/png;base64," followed by the picture.
  std::string avatar;
  // Empty whenever the sharing manager delivers the row.
  std::shared_future<std::string> pendingAvatar;
  PVACLPermission permission = PVACLPermissionNone;
};

// The access list of one folder as the sharing manager delivers it. A plain value.
struct PVACLList {
  std::vector<PVACLUser> users;
  // (user name, display name) of every account; filled only when asked for.
  std::vector<std::pair<std::string, std::string>> allUsers;
  // The server URL of the folder's access-control list.
  std::string url;
  // `url` relative to the root the request used.
  ov::fs::OVPath path;
};

}  // namespace pv
