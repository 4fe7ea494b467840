/*
 * A generator's success flag decides between throwing and copying its raw bytes; success without
 * data gives an empty string.
 */
#include "modules/core/src/common/PVHashBytesToString.h"

#include "runtime/crypto/OVInvalidHashException.h"

namespace pv {

std::string hashBytesToString(const std::function<bool(ov::crypto::OVHash&)>& generator) {
  ov::crypto::OVHash hash;
  if (!generator(hash)) throw ov::crypto::OVInvalidHashException(0);
  if (!hash.data) return std::string();
  // The explicit size keeps zero bytes inside the hash.
  return std::string(reinterpret_cast<const char*>(hash.data.get()), hash.size);
}

}  // namespace pv
