#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "modules/core/src/common/PVUserQuota.h"
#include "runtime/tests/support/OVWait.h"

namespace pvtest {

// A receiver of the account services' answers, as the profile model is one: it
// records every delivery. Deliveries come on the services' worker threads.
class ProfileReceiver {
 public:
  void deliverAvatar(const std::string& avatar) {
    std::lock_guard<std::mutex> lock(_mutex);
    _avatars.push_back(avatar);
  }
  void deliverAccountName(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    _names.push_back(name);
  }
  void deliverQuota(const pv::api::PVUserQuota& quota) {
    std::lock_guard<std::mutex> lock(_mutex);
    _quotas.push_back(quota);
  }

  std::vector<std::string> avatars() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _avatars;
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _names;
  }
  std::vector<pv::api::PVUserQuota> quotas() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _quotas;
  }
  // Waits until `count` deliveries of each kind asked for have come.
  bool waitForAvatars(size_t count) {
    return ov::test::waitUntil([&] { return avatars().size() >= count; });
  }
  bool waitForNames(size_t count) {
    return ov::test::waitUntil([&] { return names().size() >= count; });
  }
  bool waitForQuotas(size_t count) {
    return ov::test::waitUntil([&] { return quotas().size() >= count; });
  }

 private:
  std::mutex _mutex;
  std::vector<std::string> _avatars;
  std::vector<std::string> _names;
  std::vector<pv::api::PVUserQuota> _quotas;
};

}  // namespace pvtest
