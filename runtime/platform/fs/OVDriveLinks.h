#pragma once

#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {
namespace fs {

// Drive letters on Linux: a mapping is a symbolic link named "X:" (upper-case letter)
// in OVNativePath::driveFolder(), whose target is the mapped folder. The folder is
// created private to the user (0700) and is ignored when it is not a directory owned
// by the user and closed to others, so nobody else can plant mappings in it.
// Drive texts given here are already checked ("X:" with an ASCII letter).
// Thread-safe; concurrent changes of one letter are not coordinated.
class OV_API OVDriveLinks {
 public:
  // The letters in use ("X:"), in directory order; empty when there is no safe folder.
  static std::vector<std::string> list();
  // The runtime text (Windows form) of the folder `drive` maps to; false when the
  // letter is not mapped.
  static bool target(const std::string& drive, std::string& folder);
  // Maps `drive` to the folder text (made absolute against the current directory);
  // false with errno set when the link cannot be made (EEXIST when it exists).
  static bool create(const std::string& drive, const std::string& folder);
  // Removes the mapping of `drive`; false with errno set on failure.
  static bool remove(const std::string& drive);
};

}  // namespace fs
}  // namespace platform
}  // namespace ov
