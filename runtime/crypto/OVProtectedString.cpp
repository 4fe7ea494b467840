/*
 * Encrypts texts into Base64 in two ways. One hands text and entropy to the platform's data
 * protection; the other derives a key from a passphrase and seals the text with AES-GCM, storing
 * in the result what decryption needs besides the passphrase. The entropy phrase is shared state
 * behind a mutex, and callers pass it in themselves: none of the encryption functions here reads
 * it.
 */
#include "runtime/crypto/OVProtectedString.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "runtime/base/OVException.h"
#include "runtime/crypto/OVAesGcm.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/utils/OVString.h"

namespace ov {
namespace crypto {

namespace {

std::mutex g_phraseMutex;
std::string g_phrase = "Turnips Velocities";

constexpr char kAesVersion = 1;
constexpr size_t kSaltSize = 16;
// Not stored in the result, so with a different count the derived key differs and texts encrypted
// before no longer open.
constexpr int kIterations = 100000;

// Wipes the key on every exit, exceptions included; OPENSSL_cleanse is not optimised away as a
// plain memset may be.
struct DerivedKey {
  std::array<uint8_t, OVAesGcm::KEY_SIZE> key{};
  ~DerivedKey() { OPENSSL_cleanse(key.data(), key.size()); }
};

void deriveKey(const std::string& passphrase, const std::string& salt, DerivedKey& derived) {
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(derived.key.size()), derived.key.data()) != 1) {
    throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
  }
}

}  // namespace

std::string encryptString(const std::string& text, const std::string& entropy) {
  return OVString::base64encode(platform::OVDataProtection::protect(text, entropy));
}

std::string decryptString(const std::string& protectedText, const std::string& entropy) {
  if (protectedText.empty()) return std::string();
  return platform::OVDataProtection::unprotect(OVString::base64decode(protectedText), entropy);
}

std::string entropyPhrase() {
  std::lock_guard<std::mutex> lock(g_phraseMutex);
  // Copied while the lock is held, so a concurrent change cannot disturb the copy.
  return g_phrase;
}

void setEntropyPhrase(const std::string& phrase) {
  std::lock_guard<std::mutex> lock(g_phraseMutex);
  g_phrase = phrase;
}

std::string encryptStringAES(const std::string& text, const std::string& passphrase) {
  if (passphrase.empty()) throw OVInvalidArgumentException("Empty passphrase", 0);
  // Drawn anew for each call, so equal texts with equal passphrases still get different keys.
  std::string salt(kSaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&salt[0]), kSaltSize) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  DerivedKey derived;
  deriveKey(passphrase, salt, derived);
  std::string sealed;
  if (!OVAesGcm::seal(derived.key.data(), text, std::string(), sealed)) {
    throw std::runtime_error("EVP_EncryptFinal_ex failed");
  }
  return OVString::base64encode(std::string(1, kAesVersion) + salt + sealed);
}

std::string decryptStringAES(const std::string& encrypted, const std::string& passphrase) {
  if (passphrase.empty()) throw OVInvalidArgumentException("Empty passphrase", 0);
  const std::string raw = OVString::base64decode(encrypted);
  // The size is tested first, so raw[0] and the substr calls below stay in range. Version and salt
  // take 17 bytes; an empty cipher text gives exactly the minimum and passes.
  if (raw.size() < 1 + kSaltSize + OVAesGcm::IV_SIZE + OVAesGcm::TAG_SIZE ||
      raw[0] != kAesVersion) {
    throw OVInvalidArgumentException("Not an encrypted text", 0);
  }
  DerivedKey derived;
  deriveKey(passphrase, raw.substr(1, kSaltSize), derived);
  std::string plain;
  // Bytes 1 to 16 are the salt, so the sealed part starts at 17.
  if (!OVAesGcm::open(derived.key.data(), raw.substr(1 + kSaltSize), std::string(), plain)) {
    throw std::runtime_error("EVP_DecryptFinal_ex failed");
  }
  return plain;
}

}  // namespace crypto
}  // namespace ov
