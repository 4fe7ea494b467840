#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace crypto {

// Digest or identifier bytes produced by the functions of ov::crypto. A producer
// replaces what the hash held before, so one object may be reused. Move-only.
struct OV_API OVHash {
  std::unique_ptr<uint8_t[]> data;
  uint64_t size = 0;

  OVHash() = default;
  OVHash(OVHash&&) noexcept = default;
  OVHash& operator=(OVHash&&) noexcept = default;
  OVHash(const OVHash&) = delete;
  OVHash& operator=(const OVHash&) = delete;

  // Replaces the content by `count` bytes copied from `bytes`.
  void assign(const uint8_t* bytes, uint64_t count);
  // Replaces the content by `count` zero bytes (plus one extra zero byte after them,
  // so text results stay zero-terminated) and returns the array.
  uint8_t* allocate(uint64_t count);
  // The bytes as they stand, one character per byte.
  std::string toString() const;
  // Two lower-case hexadecimal digits per byte.
  std::string toHex() const;
};

// Two lower-case hexadecimal digits per byte of `bytes`.
OV_API std::string toHex(const uint8_t* bytes, uint64_t count);

}  // namespace crypto
}  // namespace ov
