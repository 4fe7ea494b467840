#include "share/ACLHandler.h"

#include "app/AppDelegate.h"
#include "app/PVUIMain.h"
#include "mainwindow/PVUIMainWindow.h"
#include "runtime/base/OVLog.h"

namespace {

// The controller, or null once the hub has gone (a late result at shutdown).
pv::ui::PVUIMainWindow* controller() {
  try {
    return AppDelegate::mainUi()->existingMainWindow();
  } catch (const std::exception& error) {
    OV_LOG_INFO_LINE("Sharing result without a main window: {0}\n", error.what());
    return nullptr;
  }
}

}  // namespace

ACLHandler::~ACLHandler() = default;

void ACLHandler::onAclChange(const pv::PVACLList& list) {
  if (auto* window = controller()) Q_EMIT window->aclChange(list);
}

void ACLHandler::onAclPreview(const pv::PVACLList& list, bool busy) {
  if (auto* window = controller()) Q_EMIT window->aclPreview(list, busy);
}

void ACLHandler::onAclChangeError(const std::string& path) {
  if (auto* window = controller()) Q_EMIT window->aclChangeError(path);
}

void ACLHandler::onAclLoadError(const std::string& path) {
  if (auto* window = controller()) Q_EMIT window->aclLoadError(path);
}
