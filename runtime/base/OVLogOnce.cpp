#include "runtime/base/OVLogOnce.h"

#include <mutex>
#include <unordered_set>

namespace ov {
namespace {

std::mutex& keysMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_set<std::string>& keys() {
  static std::unordered_set<std::string> seen;
  return seen;
}

}  // namespace

bool OVLogOnce::first(const std::string& key) {
  std::lock_guard<std::mutex> lock(keysMutex());
  std::unordered_set<std::string>& seen = keys();
  if (seen.count(key) != 0) return false;
  if (seen.size() < kCapacity) seen.insert(key);
  return true;
}

void OVLogOnce::reset() {
  std::lock_guard<std::mutex> lock(keysMutex());
  keys().clear();
}

}  // namespace ov
