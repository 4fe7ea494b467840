#pragma once

#include "runtime/base/OVException.h"
#include "runtime/base/OVExport.h"

namespace ov {
namespace crypto {

// A digest or identifier could not be produced.
OV_DECLARE_EXCEPTION(OV_API, OVInvalidHashException, ::ov::OVException)

}  // namespace crypto
}  // namespace ov
