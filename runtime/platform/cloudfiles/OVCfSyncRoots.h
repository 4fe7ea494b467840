#pragma once

#include <string>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// The sync-root operations of OVCloudFilter: registering a root (its record is the
// "user.parvel.syncroot" attribute of the folder, a JSON text), connecting it to a
// callback table in the process's registry with its FUSE front, and the front mode.
// Each operation's contract is the one OVCloudFilter states. Thread-safe; nothing
// throws; failures return false (or 0).
class OVCfSyncRoots {
 public:
  OVCfSyncRoots() = delete;

  static bool registerRoot(const std::string& root, const OVCfSyncRegistration& registration,
                           const OVCfSyncPolicies& policies, uint32_t flags);
  static bool unregisterRoot(const std::string& root);
  static bool readRegistration(const std::string& root, OVCfSyncRegistration& registration,
                               OVCfSyncPolicies& policies);
  static OVCfConnectionKey connect(const std::string& root, const OVCfCallbackRegistration* table);
  static bool disconnect(OVCfConnectionKey key);
  static bool mounted(OVCfConnectionKey key);
  static bool restoreMount(const std::string& root, std::string& reason);
  static void setMountListener(OVCloudFilter::MountListener listener);

  static void setFrontMode(OVCloudFilter::FrontMode mode);
  static OVCloudFilter::FrontMode frontMode();
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
