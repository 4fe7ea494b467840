#pragma once

#include <cstdint>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/crypto/OVHash.h"

namespace ov {
namespace crypto {

class OVSHA256CtxOpenSSL;

// Incremental SHA-256. After finish() the 32 digest bytes are in `digest`.
// Belongs to one thread at a time; not copyable.
class OV_API OVSHA256Ctx {
 public:
  // Throws OVInvalidHashException when OpenSSL cannot set up the digest.
  OVSHA256Ctx();
  ~OVSHA256Ctx();
  OVSHA256Ctx(const OVSHA256Ctx&) = delete;
  OVSHA256Ctx& operator=(const OVSHA256Ctx&) = delete;

  // Adds `length` bytes. Throws OVNullPointerException without implementation and
  // OVInvalidHashException when OpenSSL fails.
  void update(const uint8_t* bytes, uint64_t length);
  // Writes the digest into `digest`; further updates start nothing new. Throws as
  // update.
  void finish();

  OVHash digest;

 private:
  OVAutoPtr<OVSHA256CtxOpenSSL> _impl;
};

}  // namespace crypto
}  // namespace ov
