#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// The runtime library's version, 1.0.1, packed as major << 16 | minor << 8 | patch.
OV_API int32_t version();

// Logs "Orvane v. {number}" (the packed number, without the log-line prefix) and
// returns "1.0.1".
OV_API std::string versionString();

}  // namespace ov
