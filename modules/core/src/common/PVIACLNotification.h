#pragma once

#include <string>

namespace pv {

// The access list of a path as the sharing manager delivers it; defined with the
// sharing manager.
struct PVACLList;

// Receives the sharing manager's results; implemented by the desktop program. Called
// on the manager's worker thread.
class PVIACLNotification {
 public:
  virtual ~PVIACLNotification() = default;

  // The final access list of a path.
  virtual void onAclChange(const PVACLList& list) = 0;
  // A partial list while loading goes on.
  virtual void onAclPreview(const PVACLList& list, bool busy) = 0;
  // Adding or removing access to `path` failed.
  virtual void onAclChangeError(const std::string& path) = 0;
  // Loading the access list of `path` failed.
  virtual void onAclLoadError(const std::string& path) = 0;
};

}  // namespace pv
