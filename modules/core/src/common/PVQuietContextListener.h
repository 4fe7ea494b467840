#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>

#include "modules/core/src/common/PVIContextNotificationListener.h"

namespace pv {

// A listener that shows nothing: every report is dropped, every question gets the answer
// that lets synchronisation go on (a shared folder is synchronised, a root deletion is
// left to the core's default, a fatal error is acknowledged). A listener that cares about
// a few reports (a test's recorder, a benchmark) derives from it and overrides those.
// Stateless; any thread.
class PVQuietContextListener : public PVIContextNotificationListener {
 public:
  void notify(int, const std::string&) override {}
  void onProgressStarted() override {}
  void onProgressChanged(double, const PVQueueProgress&, const PVQueueProgress&) override {}
  void onProgressFinished() override {}
  void onInternetConnectionChanged(bool) override {}
  void offerCallback(std::function<void()>) override {}
  void onNetworkChanged(bool) override {}
  void onRuntimeStarting() override {}
  void onRuntimeStarted() override {}
  void onRuntimeSuspending() override {}
  void onRuntimeSuspended() override {}
  void onItemBegin(const PVFile&) override {}
  void onItemProgress(const PVFile&, double) override {}
  void onItemEnd(const PVFile&) override {}
  void onItemChanged(const PVFile&) override {}
  void onItemDeleted(const PVFile&) override {}
  void onDirectoryCreated(const PVFile&) override {}
  void onDirectoryUpdated(const PVFile&) override {}
  void onDirectoryDeleted(const PVFile&) override {}
  bool askSyncSharedDirectory(const ov::fs::OVPath&, const std::string&) override { return true; }
  int solveRootDeletion(std::map<std::string, int>&) override { return 0; }
  void onException(std::exception_ptr) override {}
  bool fatalError(const std::string&, const std::string&) override { return true; }
  void quitApplication() override {}
  void restartApplication() override {}
};

}  // namespace pv
