#pragma once

#include <functional>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/crypto/OVHash.h"

namespace pv {

// Runs `generator` on a fresh, empty hash and returns the hash's bytes unchanged, one
// character per byte (no hexadecimal form): with ov::crypto::uuid the result is the
// 36-character UUID text. Throws ov::crypto::OVInvalidHashException (code 0) when the
// generator returns false.
OV_API std::string hashBytesToString(const std::function<bool(ov::crypto::OVHash&)>& generator);

}  // namespace pv
