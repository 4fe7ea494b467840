#include "modules/core/src/modules/parvel/PVChannelCatchUp.h"

#include <utility>

#include "runtime/base/OVLog.h"

namespace pv {
namespace sync {
namespace parvel {

PVChannelCatchUp::PVChannelCatchUp(ov::OVAutoPtr<PVContextInstance> context)
    : _context(std::move(context)) {}

void PVChannelCatchUp::waitForFirstAttempt(std::chrono::milliseconds longest) {
  std::unique_lock<std::mutex> lock(_mutex);
  _firstAttempt.wait_for(lock, longest, [this] { return _attempted; });
}

void PVChannelCatchUp::onConnectionOpened() {
  bool wasLost = false;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    wasLost = _lost;
    _lost = false;
  }
  attempted(false);
  if (wasLost) {
    OV_LOG(ov::OV_LOG_INFO,
           "The notification channel is open again: the server's tree is compared for what "
           "it did not tell\n");
  }
  if (_context) _context->activity().requestServerPass();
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
