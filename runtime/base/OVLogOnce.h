#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// Remembers which repeated conditions were logged already in this process, so that a
// line the same condition raises on every pass (a refused server name, say) is written
// once and not at every pass. Thread-safe; the memory is bounded: once kCapacity
// distinct keys are kept, every key not kept counts as logged already (a line too many
// is lost, never written again at every pass), and that the set is full is logged once.
class OV_API OVLogOnce {
 public:
  static constexpr size_t kCapacity = 10000;

  // True the first time `key` is asked for in this process, while the set has room.
  static bool first(const std::string& key);
  // Forgets every key (tests).
  static void reset();
};

}  // namespace ov
