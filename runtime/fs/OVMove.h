#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace fs {

// True when `text` holds "*" or "?".
OV_API bool isWildcard(const std::string& text);

// True when `name` matches `pattern` as a whole, byte for byte and case-sensitively:
// "*" matches any run (the empty one included), "?" exactly one byte.
OV_API bool matchWildcard(const std::string& pattern, const std::string& name);

// Moves one entry as OVPath::move does (after normalising both paths through their
// Windows form). When `src` is a file path whose name is a wildcard and `dst` a
// directory path, every entry of src's directory whose name matches (directories
// included) moves into `dst`; the result is then true when every such move succeeded,
// and also when nothing matched. False on any failure; nothing is thrown.
OV_API bool move(const OVPath& src, const OVPath& dst);

// Gives the file `path` the name `newName` in its directory. A directory path cannot be
// renamed this way: false, nothing changes.
OV_API bool rename(const OVPath& path, const std::string& newName);

}  // namespace fs
}  // namespace ov
