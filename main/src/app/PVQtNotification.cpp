#include "app/PVQtNotification.h"

#include <QCoreApplication>

#include "app/AppDelegate.h"
#include "app/PVUIMain.h"
#include "dialogs/PVUIConflictSolver.h"
#include "runtime/base/OVLog.h"
#include "ui/PVUIHelper.h"

PVQtNotification::PVQtNotification() : _solver(new pv::ui::PVUIConflictSolver()) {}

PVQtNotification::~PVQtNotification() { delete _solver; }

template <typename Send>
void PVQtNotification::toHub(Send send) {
  if (!_enabled) return;
  try {
    send(AppDelegate::mainUi());
  } catch (...) {
    OV_LOG_INFO_LINE("Ignored exception: {0}:{1}\n", __FILE__, __LINE__);
  }
}

void PVQtNotification::notify(int level, const std::string& message) {
  OV_LOG_INFO_LINE("Notification ({0}): {1}\n", level, message);
  toHub([&](PVUIMain* hub) { Q_EMIT hub->showTrayBaloon("Parvel Foldwise", message, level >= 2); });
}
void PVQtNotification::onProgressStarted() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->progressStart(); });
}
void PVQtNotification::onProgressFinished() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->progressEnd(); });
}
void PVQtNotification::onInternetConnectionChanged(bool connected) {
  pv::ui::PVUIHelper::instance()->setInternetConnected(connected);
}
void PVQtNotification::onNetworkChanged(bool connected) {
  toHub([connected](PVUIMain* hub) { Q_EMIT hub->networkChanged(connected); });
}
void PVQtNotification::onRuntimeStarting() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->runtimeStarting(); });
}
void PVQtNotification::onRuntimeStarted() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->runtimeStarted(); });
}
void PVQtNotification::onRuntimeSuspending() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->runtimeSuspending(); });
}
void PVQtNotification::onRuntimeSuspended() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->runtimeSuspended(); });
}

int PVQtNotification::solveRootDeletion(std::map<std::string, int>& decisions) {
  if (!_enabled) return 0;
  return _solver->ask(decisions) ? 1 : 0;
}

void PVQtNotification::onException(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    OV_LOG_ERROR_LINE("Exception on a core thread: {0}\n", e.what());
  } catch (...) {
    OV_LOG_ERROR_LINE("Exception on a core thread: Unknown exception\n");
  }
}

bool PVQtNotification::fatalError(const std::string& title, const std::string& message) {
  OV_LOG_ERROR_LINE("Fatal error: {0}: {1}\n", title, message);
  bool result = false;
  toHub([&](PVUIMain* hub) { result = Q_EMIT hub->showQuitDialog(title, message); });
  return result;
}

void PVQtNotification::quitApplication() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->exit(0); });
}

void PVQtNotification::restartApplication() {
  toHub([](PVUIMain* hub) { Q_EMIT hub->exit(AppDelegate::kRestartCode); });
}
