/*
 * Computes SHA-256 piece by piece with OpenSSL, behind a class that keeps the OpenSSL types out of
 * its header. Construction prepares the context and the 32-byte digest buffer, updates feed the
 * context, and finish writes the result straight into that buffer.
 */
#include "runtime/crypto/OVSHA256Ctx.h"

#include <openssl/evp.h>

#include "runtime/base/OVRef.h"
#include "runtime/crypto/OVInvalidHashException.h"

namespace ov {
namespace crypto {

// One OpenSSL SHA-256 context, initialised at construction.
class OVSHA256CtxOpenSSL : public OVRef {
 public:
  OVSHA256CtxOpenSSL() : _ctx(EVP_MD_CTX_new()) {
    if (!_ctx || EVP_DigestInit_ex(_ctx, EVP_sha256(), nullptr) != 1) {
      // The destructor does not run when the constructor throws, so the context is freed here; a
      // null one is accepted.
      EVP_MD_CTX_free(_ctx);
      throw OVInvalidHashException("EVP_DigestInit_ex failed", 0);
    }
  }
  ~OVSHA256CtxOpenSSL() override { EVP_MD_CTX_free(_ctx); }

  virtual void update(const uint8_t* bytes, uint64_t length) {
    // A zero length skips OpenSSL, so `bytes` may then be null.
    if (length && EVP_DigestUpdate(_ctx, bytes, length) != 1) {
      throw OVInvalidHashException("EVP_DigestUpdate failed", 0);
    }
  }
  virtual void finish(uint8_t* out) {
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(_ctx, out, &size) != 1 || size != 32) {
      throw OVInvalidHashException("EVP_DigestFinal_ex failed", 0);
    }
  }

 private:
  EVP_MD_CTX* _ctx;
};

OVSHA256Ctx::OVSHA256Ctx() : _impl(new OVSHA256CtxOpenSSL()) { digest.allocate(32); }

// Defined here because the implementation class is complete only in this place.
OVSHA256Ctx::~OVSHA256Ctx() = default;

void OVSHA256Ctx::update(const uint8_t* bytes, uint64_t length) { _impl->update(bytes, length); }

void OVSHA256Ctx::finish() { _impl->finish(digest.data.get()); }

}  // namespace crypto
}  // namespace ov
