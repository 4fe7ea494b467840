#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "modules/core/src/PVContextInstance.h"
#include "runtime/base/OVAutoPtr.h"
#include "webdav/PVNotificationClientListener.h"

namespace pv {
namespace sync {
namespace parvel {

// The server's change notices reach the engine only while the notification channel is
// open: a change made while it was down (not yet connected, refused, lost) is told to
// nobody. Each time the channel opens, the engine is asked to compare the server's tree
// whole again, since a pass that began before may have missed what the channel would
// have told. The start-up waits a moment for the first attempt, so that the first full
// pass, which begins after it, answers that request itself. Events come on the
// notification client's service thread.
class PVChannelCatchUp : public PVNotificationClientConnectionEventListener {
 public:
  explicit PVChannelCatchUp(ov::OVAutoPtr<PVContextInstance> context);
  ~PVChannelCatchUp() = default;

  // Returns once the channel's first attempt opened or failed, or after `longest`.
  void waitForFirstAttempt(std::chrono::milliseconds longest);

  void onConnectionOpened() override;
  void onConnectionError() override;
  void onAuthenticated() override {}
  void onAuthenticationFailed() override {}
  void onSubscribed() override {}
  void onConnectionReserved() override {}
  void onConnectionClosed() override {}

 private:
  void attempted(bool lost);

  ov::OVAutoPtr<PVContextInstance> _context;
  std::mutex _mutex;
  std::condition_variable _firstAttempt;
  bool _attempted = false;
  bool _lost = false;
};

}  // namespace parvel
}  // namespace sync
}  // namespace pv
