#pragma once

#include <cstdint>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {

// Random identities of 16 bytes shaped as version 4 GUIDs, as the platform's GUID
// generator makes them.
//
// The bytes come from OpenSSL's generator, drawn a block at a time into a buffer of
// the calling thread: one draw of the generator (and of its locks) serves many
// identities, and the bytes are the generator's as they would be one identity at a
// time. A forked child never hands out bytes buffered before the fork: its parent
// (or another child) would hand out the same ones. When the generator fails, the
// identity's bytes come from std::random_device instead.
//
// Thread-safe.
class OV_API OVRandomIdentity {
 public:
  static constexpr std::size_t kSize = 16;

  // A fresh identity.
  static std::vector<uint8_t> next();
};

}  // namespace platform
}  // namespace ov
