#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// The data requests of OVCloudFilter: a hydration runs the connection's fetch-data
// callback on a thread of its own (OVCfRegistry keeps it until joined), the callback
// answers through transferData, and every opener of the file waits on the one
// OVCfTransfer. Each operation's contract is the one OVCloudFilter states.
// Thread-safe; nothing throws; failures return false.
class OVCfHydration {
 public:
  OVCfHydration() = delete;

  static bool hydrate(const std::string& path, uint64_t offset, uint64_t length,
                      std::chrono::milliseconds timeout);
  static bool transferData(const OVCfCallbackInfo& info, const void* data, uint64_t offset,
                           uint64_t length);
  static int waitingOpeners(const std::string& path);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
