/*
 * Encrypts and authenticates texts with AES-256-GCM through OpenSSL. seal() lays out IV, cipher
 * text and tag in one string, and open() takes that layout apart again. Both feed the additional
 * data before the text, work in a local buffer and swap it into the caller's string only after the
 * last OpenSSL call succeeded, so a failure leaves that string as it was.
 */
#include "runtime/crypto/OVAesGcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace ov {
namespace crypto {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL takes these lengths as int; a larger size would not survive the casts.
bool fitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool OVAesGcm::seal(const uint8_t* key, const std::string& plain, const std::string& aad,
                    std::string& sealed) {
  if (!fitsInt(plain.size()) || !fitsInt(aad.size())) return false;
  // 5 plain bytes give 12 + 5 + 16 = 33, as GCM does not pad.
  std::string out(IV_SIZE + plain.size() + TAG_SIZE, '\0');
  auto* iv = reinterpret_cast<unsigned char*>(&out[0]);
  // A repeated IV under one key breaks GCM, so each call draws its own.
  if (RAND_bytes(iv, IV_SIZE) != 1) return false;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, iv) != 1) return false;
  // A null output buffer marks the input as additional data, authenticated but not encrypted.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1)
    return false;
  auto* cipher = iv + IV_SIZE;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), cipher, &length, bytes(plain),
                                          static_cast<int>(plain.size())) != 1)
    return false;
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &tail) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, cipher + plain.size()) != 1)
    return false;
  sealed.swap(out);
  return true;
}

bool OVAesGcm::open(const uint8_t* key, const std::string& sealed, const std::string& aad,
                    std::string& plain) {
  if (sealed.size() < IV_SIZE + TAG_SIZE || !fitsInt(sealed.size()) || !fitsInt(aad.size()))
    return false;
  // Cannot wrap after the length check above; a sealed empty text of 28 bytes gives 0.
  const size_t cipherSize = sealed.size() - IV_SIZE - TAG_SIZE;
  const unsigned char* iv = bytes(sealed);
  const unsigned char* cipher = iv + IV_SIZE;
  std::string tag = sealed.substr(IV_SIZE + cipherSize);
  std::string out(cipherSize, '\0');

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, iv) != 1) return false;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) != 1)
    return false;
  if (cipherSize && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &length,
                                      cipher, static_cast<int>(cipherSize)) != 1) {
    OPENSSL_cleanse(&out[0], out.size());
    return false;
  }
  // The expected tag has to be set before the final call, which compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, &tag[0]) != 1) return false;
  int tail = 0;
  unsigned char end[16];
  if (EVP_DecryptFinal_ex(ctx.get(), end, &tail) != 1) {
    // The tag does not check: nothing of the unauthenticated text leaves here.
    if (!out.empty()) OPENSSL_cleanse(&out[0], out.size());
    return false;
  }
  plain.swap(out);
  return true;
}

}  // namespace crypto
}  // namespace ov
