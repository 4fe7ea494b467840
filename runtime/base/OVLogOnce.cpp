/*
 * Keeps one mutex-guarded set of keys for the whole process: first() inserts a key it has not seen
 * and answers true, and reset() empties the set together with the flag that a full set was
 * reported.
 */
#include "runtime/base/OVLogOnce.h"

#include <mutex>
#include <unordered_set>

#include "runtime/base/OVLog.h"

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

// Whether the set was found full since the last reset.
bool& fullTold() {
  static bool told = false;
  return told;
}

}  // namespace

bool OVLogOnce::first(const std::string& key) {
  bool tellFull = false;
  {
    std::lock_guard<std::mutex> lock(keysMutex());
    std::unordered_set<std::string>& seen = keys();
    if (seen.count(key) != 0) return false;
    if (seen.size() < kCapacity) {
      seen.insert(key);
      return true;
    }
    tellFull = !fullTold();
    fullTold() = true;
  }
  // Logged after the lock is released, so other callers of first() need not wait for the log.
  if (tellFull) {
    OV_LOG(OV_LOG_ERROR,
           "Log: {0} distinct repeated conditions were logged; further ones are not logged\n",
           kCapacity);
  }
  return false;
}

void OVLogOnce::reset() {
  std::lock_guard<std::mutex> lock(keysMutex());
  keys().clear();
  fullTold() = false;
}

}  // namespace ov
