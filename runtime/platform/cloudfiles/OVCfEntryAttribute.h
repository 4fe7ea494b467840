#pragma once

#include <sys/stat.h>

#include <string>

#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// Reads and writes the placeholder layer's extended attributes on the real files: the
// entry record of each placeholder ("user.parvel.cf", laid out in OVCfEntryRecord.h)
// with its stamp, and the raw text of any other attribute of the layer.
//
// Stateless; safe on any thread. Paths are native absolute or relative paths; below a
// mounted sync root they reach the real files, never the mount. Nothing throws: a
// failure returns false with errno as the system call left it.
class OVCfEntryAttribute {
 public:
  OVCfEntryAttribute() = delete;

  // The whole value of attribute `name` of `path` (a link is not followed), or of the
  // open file `fd`; false when it is absent or unreadable.
  static bool readText(const std::string& path, const char* name, std::string& value);
  static bool readText(int fd, const char* name, std::string& value);

  // The entry record of the open file `fd` or of `path`; false when there is none or
  // it does not read as a placeholder's record.
  static bool read(int fd, OVCfEntryRecord& entry);
  static bool read(const std::string& path, OVCfEntryRecord& entry);

  // Writes `entry` as it is, its stamp untouched.
  static bool write(int fd, const OVCfEntryRecord& entry);

  // Writes `entry` with a stamp of the file as it is now. Writing the record moves the
  // change time itself, so the stamp holds a bound just past the moment of the write;
  // the write is checked against it and made again if it took longer. A stamp that
  // does not settle leaves the file reading as changed, the safe side.
  static bool writeStamped(int fd, OVCfEntryRecord& entry);

  // True when the file `st` describes has not changed since `entry` was stamped.
  static bool stampMatches(const struct stat& st, const OVCfEntryRecord& entry);

  // True when a placeholder whose stamp no longer matches still holds nothing of its
  // own: its size and modified time are the stamped ones and not one byte of content
  // is on the disk. Renaming it, or changing its mode or attributes, moves the change
  // time as an edit does; fetching its content then replaces nothing.
  static bool stillEmpty(int fd, const struct stat& st, const OVCfEntryRecord& entry);

  // A file is in sync while marked so and unchanged since; a directory while marked.
  static bool inSync(const struct stat& st, const OVCfEntryRecord& entry);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
