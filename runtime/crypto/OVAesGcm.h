#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ov {
namespace crypto {

// AES-256-GCM sealing used by the protected strings and the passphrase functions.
// A sealed text is: 12 random IV bytes, the cipher text, the 16-byte tag.
// Internal to the runtime; thread-safe (no shared state).
class OVAesGcm {
 public:
  static constexpr size_t KEY_SIZE = 32;
  static constexpr size_t IV_SIZE = 12;
  static constexpr size_t TAG_SIZE = 16;

  // Seals `plain` under `key` (KEY_SIZE bytes) with `aad` authenticated alongside.
  // False when OpenSSL or the random generator fails.
  static bool seal(const uint8_t* key, const std::string& plain, const std::string& aad,
                   std::string& sealed);
  // Opens a sealed text; false when it is too short, was sealed under another key
  // or `aad`, or was changed in any byte.
  static bool open(const uint8_t* key, const std::string& sealed, const std::string& aad,
                   std::string& plain);
};

}  // namespace crypto
}  // namespace ov
