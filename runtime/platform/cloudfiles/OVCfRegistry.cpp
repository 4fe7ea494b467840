/*
 * Tracks connections, transfers and callback threads, and takes them apart as they end. Teardown
 * picks its items under `mutex`, then joins threads or fails transfers after releasing it.
 * endConnections works on connections already taken out of the map and drops their transfers
 * through forget.
 */
#include "runtime/platform/cloudfiles/OVCfRegistry.h"

#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"

namespace ov {
namespace platform {
namespace cloudfiles {

OVCfRegistry& OVCfRegistry::instance() {
  static OVCfRegistry* instance = new OVCfRegistry();
  return *instance;
}

void OVCfRegistry::reapFinished() {
  std::vector<OVCfLingering> finished;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = lingering.begin(); it != lingering.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = lingering.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joining waits for the thread to exit, so it happens with `mutex` released.
  for (auto& entry : finished) entry.thread.join();
}

void OVCfRegistry::forget(const std::shared_ptr<OVCfTransfer>& transfer) {
  std::lock_guard<std::mutex> lock(mutex);
  transfers.erase(transfer->key);
  auto it = byFile.find(transfer->file);
  // Another transfer may hold this file's slot by now; its entry must survive.
  if (it != byFile.end() && it->second == transfer) byFile.erase(it);
}

void OVCfRegistry::endConnections(Connections& ended) {
  if (ended.empty()) return;
  std::vector<std::shared_ptr<OVCfTransfer>> running;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [key, transfer] : transfers) {
      for (const auto& connection : ended) {
        if (transfer->connection == connection.first) running.push_back(transfer);
      }
    }
  }
  for (const auto& transfer : running) {
    {
      // Released before forget takes the registry's mutex, or the lock order would be reversed.
      std::lock_guard<std::mutex> lock(transfer->mutex);
      transfer->failTransfer();
    }
    forget(transfer);
  }
  ended.clear();
}

const OVCfConnection* OVCfRegistry::connectionHolding(const std::string& path,
                                                      OVCfConnectionKey& key) const {
  const OVCfConnection* best = nullptr;
  key = 0;
  for (const auto& [candidateKey, connection] : connections) {
    // Roots holding the same path are nested, so the longer is the inner: for /a/b/c, /a/b beats
    // /a.
    if (OVCfRootPaths::isInside(connection.root, path) &&
        (best == nullptr || connection.root.size() > best->root.size())) {
      best = &connection;
      key = candidateKey;
    }
  }
  return best;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
