#pragma once

#include <QPointer>
#include <string>

#include "modules/core/src/common/PVIACLNotification.h"

namespace pv {
namespace ui {
class PVShareController;
}
}  // namespace pv

// The sharing manager's event handler in the program: each result becomes the matching
// signal of the share controller it was made for, which queues it to the GUI thread; a
// preview sent from the GUI thread arrives at once. Called on the manager's worker
// thread (or the GUI thread for a preview). Keeps no state; a result that arrives after
// the controller is gone is dropped.
class ACLHandler : public pv::PVIACLNotification {
 public:
  explicit ACLHandler(pv::ui::PVShareController* controller);
  ~ACLHandler() override;
  void onAclChange(const pv::PVACLList& list) override;
  void onAclPreview(const pv::PVACLList& list, bool busy) override;
  void onAclChangeError(const std::string& path) override;
  void onAclLoadError(const std::string& path) override;

 private:
  QPointer<pv::ui::PVShareController> controller;
};
