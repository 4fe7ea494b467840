#pragma once

#include <QObject>
#include <atomic>
#include <map>
#include <string>

#include "modules/core/src/common/PVIContextNotificationListener.h"

namespace pv {
namespace ui {
class PVUIConflictSolver;
}
}  // namespace pv

// The core listener: turns the core's events into the hub's signals. This is the least
// listener: runtime states, progress and the end of the program reach the hub; the
// root-deletion question goes to the conflict solver; the rest is logged.
//
// Called on any core thread. It holds no lock while it emits; `enabled` is cleared by
// the orderly shutdown before the runtime stops, after which events are dropped.
class PVQtNotification : public pv::PVIContextNotificationListener {
 public:
  PVQtNotification();
  ~PVQtNotification() override;

  void setEnabled(bool enabled) { _enabled = enabled; }

  void notify(int level, const std::string& message) override;
  void onProgressStarted() override;
  void onProgressChanged(double, const pv::PVQueueProgress&, const pv::PVQueueProgress&) override {}
  void onProgressFinished() override;
  void onInternetConnectionChanged(bool connected) override;
  void offerCallback(std::function<void()>) override {}
  void onNetworkChanged(bool connected) override;
  void onRuntimeStarting() override;
  void onRuntimeStarted() override;
  void onRuntimeSuspending() override;
  void onRuntimeSuspended() override;
  void onItemBegin(const pv::PVFile&) override {}
  void onItemProgress(const pv::PVFile&, double) override {}
  void onItemEnd(const pv::PVFile&) override {}
  void onItemChanged(const pv::PVFile&) override {}
  void onItemDeleted(const pv::PVFile&) override {}
  void onDirectoryCreated(const pv::PVFile&) override {}
  void onDirectoryUpdated(const pv::PVFile&) override {}
  void onDirectoryDeleted(const pv::PVFile&) override {}
  bool askSyncSharedDirectory(const ov::fs::OVPath&, const std::string&) override { return true; }
  int solveRootDeletion(std::map<std::string, int>& decisions) override;
  void onException(std::exception_ptr error) override;
  bool fatalError(const std::string& title, const std::string& message) override;
  void quitApplication() override;
  void restartApplication() override;

 private:
  template <typename Send>
  void toHub(Send send);

  std::atomic<bool> _enabled{true};
  pv::ui::PVUIConflictSolver* _solver;  // owned; lives on the GUI thread
};
