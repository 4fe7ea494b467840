#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/platform/cloudfiles/OVCfTransfer.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

class OVCfMount;

// One connection of a sync root to a callback table.
struct OVCfConnection {
  std::string root;   // resolved
  std::string shown;  // as the caller named it: the paths callbacks are given start with it
  const OVCfCallbackRegistration* table = nullptr;
  std::shared_ptr<OVCfMount> mount;  // the front other programs open files through
  bool mountTaken = false;           // another program unmounted it; not mounted again yet
};

// A callback thread; joined once it has finished.
struct OVCfLingering {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// The process's registry of connections and running transfers, and the callback threads
// still to be joined.
//
// One instance per process (instance()), never destroyed: a callback that never returns
// (a transfer stuck on the network) must not keep the process from ending, and one still
// running at exit must find the registry in place. Every member is guarded by `mutex`,
// which is taken before a transfer's own mutex where both are held, never after it.
// Methods say whether they take `mutex` themselves. Nothing throws but allocation.
class OVCfRegistry {
 public:
  using Connections = std::vector<std::pair<OVCfConnectionKey, OVCfConnection>>;

  static OVCfRegistry& instance();

  // Joins the callback threads that have finished; takes `mutex`.
  void reapFinished();

  // Forgets a transfer that has ended; takes `mutex`, called without the transfer's.
  void forget(const std::shared_ptr<OVCfTransfer>& transfer);

  // Takes the connections `match(key, connection)` selects out of the registry; called
  // with `mutex` held.
  template <typename Match>
  Connections takeConnections(Match match) {
    Connections taken;
    for (auto it = connections.begin(); it != connections.end();) {
      if (match(it->first, it->second)) {
        taken.emplace_back(it->first, std::move(it->second));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

  // Ends connections taken out of the registry; called without `mutex`. Their running
  // transfers fail at once: nothing they deliver is taken any more, so openers waiting
  // for them are answered now instead of when the callback gives up or their time runs
  // out. Then their mounts go. Leaves `ended` empty.
  void endConnections(Connections& ended);

  // The connection whose root holds the resolved path `path`, the innermost one when
  // roots nest; null (and `key` 0) when none does. Called with `mutex` held; the
  // pointer is valid while it stays held.
  const OVCfConnection* connectionHolding(const std::string& path, OVCfConnectionKey& key) const;

  std::mutex mutex;
  std::map<OVCfConnectionKey, OVCfConnection> connections;
  std::map<OVCfTransferKey, std::shared_ptr<OVCfTransfer>> transfers;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<OVCfTransfer>> byFile;
  std::vector<OVCfLingering> lingering;
  OVCfConnectionKey nextConnection = 1;
  OVCfTransferKey nextTransfer = 1;

 private:
  OVCfRegistry() = default;
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
