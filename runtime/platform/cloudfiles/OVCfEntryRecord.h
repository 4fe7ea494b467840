#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov {
namespace platform {
namespace cloudfiles {

// The record the placeholder layer keeps for each placeholder in the user extended
// attribute "user.parvel.cf", together with the file's stored attribute bits. It is
// small, binary and alone so that it fits inside the inode: on ext4 with 256-byte
// inodes a second attribute beside it pushes both into an attribute block of their
// own, a data block for every otherwise empty placeholder.
//
// Byte layout (integers little-endian):
//
//   offset      size  field
//   0           1     version: 3; 2 and 1 for records written before the attribute
//                     bits (2) and the change time (1) were kept in it
//   1           1     state flags (kStatePlaceholder | kStateInSync | kStatePartial |
//                     kStateFetching)
//   2           1     pin state
//   3           1     identity length N (at most 255; a longer identity is cut)
//   4           N     identity bytes
//   4+N         8     stamp: file size when the record was written (uint64)
//   12+N        8     stamp: modified time then, nanoseconds since the epoch (int64)
//   20+N        8     stamp: latest change time that write can have left, ns (int64);
//                     versions 2 and 3
//   28+N        4     the file's stored attribute bits (uint32, the values of
//                     ov::platform::fs::OVAttributeBits); version 3 only. Bit 31
//                     (kAttributeRewriting) is set only while the layer takes the
//                     separate attribute in and reads as 0.
//
//   32+N        4     the file's own mode while the layer keeps it unreadable on the
//                     disk (heldMode: kHeld, kHeldInSync and the 12 mode bits);
//                     version 3, present only while it is not 0
//
// A record is exactly 4 + N + 28 or 4 + N + 32 bytes (version 3), 4 + N + 24 (version
// 2) or 4 + N + 16 (version 1); any other length, another version or a record without
// kStatePlaceholder does not read. A 16-byte identity makes 48 bytes.
// Version 1 records read with the change-time bound -1, so such a file never reads as
// unchanged since the record was written. Beside a version 1 or 2 record the bits are
// kept as decimal text in the attribute ov::platform::fs::kAttributeName, as for a file
// without a record; writing the record as version 3 takes them in (OVCfEntryAttribute).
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
  static constexpr uint8_t kVersionWithoutAttributes = 2;
  static constexpr uint8_t kVersion = 3;
  static constexpr uint32_t kAttributeRewriting = 0x80000000u;

  uint32_t state = 0;
  uint32_t pin = 0;
  std::vector<uint8_t> identity;
  // What the file looked like when the record was last written by this layer, and the
  // latest change time that write can have left. The change time is the part user
  // space cannot set back: an edit that restores size and modified time afterwards
  // (cp -p, rsync -t, touch -r, tar) still moves it past the bound. For a placeholder
  // whose content is not on the disk (partial, not being fetched) the real file is empty
  // and the size is the one the file has to programs.
  uint64_t stampSize = 0;
  int64_t stampModifiedNs = 0;
  int64_t stampChangeNs = 0;
  // The file's stored attribute bits (recall-on-data-access and offline among them).
  uint32_t attributes = 0;
  // While the program does not run, a placeholder whose content is not on the disk is
  // kept unreadable (mode 0) so that no program reads it as an empty document; its own
  // mode is kept here until the next start gives it back (OVCfRootSweep). kHeldInSync
  // says its stamp matched when it was held, so the start may renew it.
  static constexpr uint32_t kHeld = 0x10000u;
  static constexpr uint32_t kHeldInSync = 0x20000u;
  uint32_t heldMode = 0;
  // The version the record was read in; kVersion for one made here.
  uint8_t version = kVersion;
  // Not part of the bytes: `attributes` came from the separate attribute that a record
  // older than version 3 leaves beside it (OVCfEntryAttribute), which goes once this
  // record is written.
  bool separateAttributes = false;

  // Sets (absent true) or clears the bits that say the content is not on the disk:
  // recall-on-data-access and offline.
  void setContentAbsent(bool absent);

  // The version 3 bytes of `entry` (state and pin keep their low byte).
  static std::string encode(const OVCfEntryRecord& entry);
  // Reads `text` into `entry`; false (with `entry` partly filled) when it does not
  // read as a placeholder's record (see above). A record older than version 3 reads
  // with `attributes` 0.
  static bool decode(const std::string& text, OVCfEntryRecord& entry);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
