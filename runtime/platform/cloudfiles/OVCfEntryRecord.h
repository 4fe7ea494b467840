#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov {
namespace platform {
namespace cloudfiles {

// The record the placeholder layer keeps for each placeholder in the user extended
// attribute "user.parvel.cf". It is small and binary so that it fits inside the inode:
// an attribute block of its own would count as a data block of an otherwise empty
// placeholder.
//
// Byte layout (integers little-endian):
//
//   offset      size  field
//   0           1     version: 2; 1 for records written before the change time was kept
//   1           1     state flags (kStatePlaceholder | kStateInSync | kStatePartial |
//                     kStateFetching)
//   2           1     pin state
//   3           1     identity length N (at most 255; a longer identity is cut)
//   4           N     identity bytes
//   4+N         8     stamp: file size when the record was written (uint64)
//   12+N        8     stamp: modified time then, nanoseconds since the epoch (int64)
//   20+N        8     stamp: latest change time that write can have left, ns (int64);
//                     version 2 only
//
// A record is exactly 4 + N + 24 bytes (version 2) or 4 + N + 16 (version 1); any
// other length, another version or a record without kStatePlaceholder does not read.
// Version 1 records read with the change-time bound -1, so such a file never reads as
// unchanged since the record was written.
//
// A plain value; the functions are stateless and safe on any thread.
struct OVCfEntryRecord {
  enum State : uint32_t {
    kStatePlaceholder = 1,
    kStateInSync = 2,
    kStatePartial = 4,
    // Set before a fetch writes the first byte of content and cleared when it ends: a
    // partial file holding it was left by a fetch whose process ended meanwhile.
    kStateFetching = 8,
  };
  static constexpr uint8_t kVersionWithoutChangeTime = 1;
  static constexpr uint8_t kVersion = 2;

  uint32_t state = 0;
  uint32_t pin = 0;
  std::vector<uint8_t> identity;
  // What the file looked like when the record was last written by this layer, and the
  // latest change time that write can have left. The change time is the part user
  // space cannot set back: an edit that restores size and modified time afterwards
  // (cp -p, rsync -t, touch -r, tar) still moves it past the bound.
  uint64_t stampSize = 0;
  int64_t stampModifiedNs = 0;
  int64_t stampChangeNs = 0;

  // The version 2 bytes of `entry` (state and pin keep their low byte).
  static std::string encode(const OVCfEntryRecord& entry);
  // Reads `text` into `entry`; false (with `entry` partly filled) when it does not
  // read as a placeholder's record (see above).
  static bool decode(const std::string& text, OVCfEntryRecord& entry);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
