#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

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
// pass, which begins after it, answers that request itself.
//
// A channel that keeps dropping would have the whole tree listed again at each opening:
// the comparisons asked for wait with a back-off of their own. An opening less than
// `pace` after the one before (the connection did not last) has its comparison due a
// step later, the step starting at `firstStep` and doubling with each such opening up to
// `pace`; every opening before it is due is answered by that one pass. An opening after a
// connection that lasted `pace` is answered at once.
//
// Events come on the notification client's service thread.
class PVChannelCatchUp : public PVNotificationClientConnectionEventListener {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFirstStep{10};
  static constexpr std::chrono::seconds kPace{60};

  explicit PVChannelCatchUp(ov::OVAutoPtr<PVContextInstance> context,
                            std::chrono::milliseconds firstStep = kFirstStep,
                            std::chrono::milliseconds pace = kPace,
                            std::function<Clock::time_point()> now = &Clock::now);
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
  const std::chrono::milliseconds _firstStep;
  const std::chrono::milliseconds _pace;
  const std::function<Clock::time_point()> _now;
  std::mutex _mutex;
  std::condition_variable _firstAttempt;
  bool _attempted = false;
  bool _lost = false;
  // When the channel last opened, the step the last comparison waited, and when that
  // comparison was due.
  std::optional<Clock::time_point> _openedAt;
  std::chrono::milliseconds _step{0};
  std::optional<Clock::time_point> _lastDue;
};

}  // namespace parvel
}  // namespace sync
}  // namespace pv
