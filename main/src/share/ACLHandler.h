#pragma once

#include <string>

#include "modules/core/src/common/PVIACLNotification.h"

// The sharing manager's event handler in the program: each result becomes the matching
// signal of the main window controller (found through the hub), which queues it to the
// GUI thread; a preview sent from the GUI thread arrives at once. Called on the
// manager's worker thread (or the GUI thread for a preview). Keeps no state; a result
// that arrives after the hub is gone is dropped.
class ACLHandler : public pv::PVIACLNotification {
 public:
  ~ACLHandler() override;
  void onAclChange(const pv::PVACLList& list) override;
  void onAclPreview(const pv::PVACLList& list, bool busy) override;
  void onAclChangeError(const std::string& path) override;
  void onAclLoadError(const std::string& path) override;
};
