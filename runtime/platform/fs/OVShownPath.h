#pragma once

#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {
namespace fs {

// The path as the user sees it of `native` in either of OVNativePath's forms: the
// backing form of a covered folder ("/proc/self/fd/<n>/...") as "<root>/..."; any other
// unchanged. For the paths the program shows or logs, which never name the process's
// own descriptors.
OV_API std::string shownPath(const std::string& native);

}  // namespace fs
}  // namespace platform
}  // namespace ov
