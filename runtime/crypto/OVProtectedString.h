#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace crypto {

// Protects `text` for storage on this machine for this user and returns it as
// Base64. `entropy` is bound to the result: decryptString needs the same text.
// Throws OVPlatformSpecificException when protection is unavailable.
OV_API std::string encryptString(const std::string& text, const std::string& entropy);
// The text encryptString protected. An empty input gives the empty text. Throws
// OVInvalidArgumentException for malformed Base64 and OVPlatformSpecificException
// when the data cannot be unprotected (another user or key, another entropy,
// changed data).
OV_API std::string decryptString(const std::string& protectedText, const std::string& entropy);

// The entropy phrase the program protects its stored password with. A setting of
// the runtime, "Turnips Velocities" unless changed; thread-safe.
OV_API std::string entropyPhrase();
OV_API void setEntropyPhrase(const std::string& phrase);

// Passphrase encryption: PBKDF2-HMAC-SHA256 with a random 16-byte salt derives an
// AES-256-GCM key; the result is Base64 of a version byte, salt, IV, cipher text and
// tag. Throws OVInvalidArgumentException for an empty passphrase and
// std::runtime_error when OpenSSL fails.
OV_API std::string encryptStringAES(const std::string& text, const std::string& passphrase);
// Throws OVInvalidArgumentException for an empty passphrase or malformed input and
// std::runtime_error "EVP_DecryptFinal_ex failed" for another passphrase or changed
// data.
OV_API std::string decryptStringAES(const std::string& encrypted, const std::string& passphrase);

}  // namespace crypto
}  // namespace ov
