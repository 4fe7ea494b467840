#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/base/OVExport.h"

namespace pv {

// What the pass that made a command saw of the local entry the command acts on: that
// there was none, or the entry's stamp (identity and device, size, last write and last
// change times in nanoseconds). A folder seen with `tree` holds, as size and change
// time, the number of entries below it and the latest change of it or below it. The
// command checks it (PVLocalGuard) just before it changes the disk. A plain value.
struct OV_API PVLocalSeen {
  enum State : int32_t {
    // Nobody looked (a command made elsewhere): the command looks when it starts.
    UNSEEN = 0,
    ABSENT = 1,
    PRESENT = 2,
  };

  State state = UNSEEN;
  bool directory = false;
  bool tree = false;
  std::string identity;
  uint64_t device = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
};

// A record's PVLocalSeen, kept apart from the record: only a command's record carries
// one, and the records of a large listing (100,000 of a folder) would each hold the
// room for two. Reads as UNSEEN until something is stored; copies copy what is held. A
// plain value.
class OV_API PVLocalSeenSlot {
 public:
  PVLocalSeenSlot() = default;
  PVLocalSeenSlot(const PVLocalSeen& seen) { *this = seen; }  // NOLINT: a stored look
  PVLocalSeenSlot(const PVLocalSeenSlot& other) { *this = other; }
  PVLocalSeenSlot(PVLocalSeenSlot&&) noexcept = default;
  PVLocalSeenSlot& operator=(const PVLocalSeenSlot& other) {
    if (this != &other) {
      _seen = other._seen ? std::make_unique<PVLocalSeen>(*other._seen) : nullptr;
    }
    return *this;
  }
  PVLocalSeenSlot& operator=(PVLocalSeenSlot&&) noexcept = default;
  PVLocalSeenSlot& operator=(const PVLocalSeen& seen) {
    if (_seen) {
      *_seen = seen;
    } else {
      _seen = std::make_unique<PVLocalSeen>(seen);
    }
    return *this;
  }
  ~PVLocalSeenSlot() = default;

  const PVLocalSeen& get() const { return _seen ? *_seen : unseen(); }
  operator const PVLocalSeen&() const { return get(); }  // NOLINT: reads as the look
  const PVLocalSeen* operator->() const { return &get(); }

 private:
  static const PVLocalSeen& unseen() {
    static const PVLocalSeen kUnseen;
    return kUnseen;
  }

  std::unique_ptr<PVLocalSeen> _seen;
};

}  // namespace pv
