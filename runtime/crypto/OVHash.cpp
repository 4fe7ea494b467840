/*
 * Stores digest bytes in an owned array and renders them as raw text or hex; assign() goes through
 * allocate(), which replaces the array.
 */
#include "runtime/crypto/OVHash.h"

#include <cstring>

namespace ov {
namespace crypto {

void OVHash::assign(const uint8_t* bytes, uint64_t count) {
  uint8_t* target = allocate(count);
  // allocate() has already freed the old array, so `bytes` must not point into this hash.
  if (count) std::memcpy(target, bytes, count);
}

uint8_t* OVHash::allocate(uint64_t count) {
  data.reset(new uint8_t[count + 1]());
  size = count;
  return data.get();
}

std::string OVHash::toString() const {
  if (!data) return std::string();
  return std::string(reinterpret_cast<const char*>(data.get()), size);
}

std::string OVHash::toHex() const { return crypto::toHex(data.get(), data ? size : 0); }

std::string toHex(const uint8_t* bytes, uint64_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (uint64_t i = 0; i < count; ++i) {
    // High half first: 0xA5 gives "a5".
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 0x0f]);
  }
  return hex;
}

}  // namespace crypto
}  // namespace ov
