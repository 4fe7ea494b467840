/*
 * Asks the engine for a whole comparison of the server's tree at each opening of the channel,
 * spacing the requests out when openings follow closely. Opening and error events both pass
 * through attempted(), which releases a start-up waiting for the first attempt. The mutex guards
 * the state shared with that waiting thread.
 */
#include "modules/core/src/modules/parvel/PVChannelCatchUp.h"

#include <algorithm>
#include <utility>

#include "runtime/base/OVLog.h"

namespace pv {
namespace sync {
namespace parvel {

PVChannelCatchUp::PVChannelCatchUp(ov::OVAutoPtr<PVContextInstance> context,
                                   std::chrono::milliseconds firstStep,
                                   std::chrono::milliseconds pace,
                                   std::function<Clock::time_point()> now)
    : _context(std::move(context)), _firstStep(firstStep), _pace(pace), _now(std::move(now)) {}

void PVChannelCatchUp::waitForFirstAttempt(std::chrono::milliseconds longest) {
  std::unique_lock<std::mutex> lock(_mutex);
  // The flag is never reset, so a wait begun after the first attempt returns at once.
  _firstAttempt.wait_for(lock, longest, [this] { return _attempted; });
}

void PVChannelCatchUp::onConnectionOpened() {
  bool wasLost = false;
  Clock::time_point due;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    wasLost = _lost;
    _lost = false;
    const Clock::time_point now = _now();
    // With steps of 10 s and a pace of 60 s, openings at 0, 5, 12 and 20 s are due at 0, 15, 15
    // and 60 s. The step doubles at 12 s too, though the earlier due time is kept.
    if (_openedAt && now - *_openedAt < _pace) {
      _step = _step.count() == 0 ? _firstStep : std::min(_pace, _step * 2);
    } else {
      _step = std::chrono::milliseconds(0);
    }
    _openedAt = now;
    due = now + _step;
    // A comparison still waiting to be due answers this opening too.
    if (_lastDue && now < *_lastDue) due = *_lastDue;
    _lastDue = due;
  }
  // Called outside the block above because it locks the same mutex, which is not recursive.
  attempted(false);
  if (wasLost) {
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(due - _now());
    if (wait.count() > 0) {
      OV_LOG(ov::OV_LOG_INFO,
             "The notification channel is open again: the server's tree is compared for what "
             "it did not tell in {0} s\n",
             wait.count());
    } else {
      OV_LOG(ov::OV_LOG_INFO,
             "The notification channel is open again: the server's tree is compared for what "
             "it did not tell\n");
    }
  }
  if (_context) _context->activity().requestServerPass(due);
}

void PVChannelCatchUp::onConnectionError() { attempted(true); }

void PVChannelCatchUp::attempted(bool lost) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _attempted = true;
    if (lost) _lost = true;
  }
  _firstAttempt.notify_all();
}

}  // namespace parvel
}  // namespace sync
}  // namespace pv
