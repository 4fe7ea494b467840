#pragma once

#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace fs {

// The system side of OVPath: well-known folders, moves and copies, drive letters.
// Static operations on runtime path texts (Windows form, UTF-8); no state is kept
// between calls, so any thread may call them.
class OV_API OVPathImpl {
 public:
  OVPathImpl() = default;
  OVPathImpl(const OVPathImpl&) = default;
  OVPathImpl& operator=(const OVPathImpl&) = default;

  // The user's home, configuration ($XDG_CONFIG_HOME) and data ($XDG_DATA_HOME)
  // folders, without a trailing separator; empty on failure.
  static std::string home();
  static std::string appData();
  static std::string appDataLocal();
  // The current directory and the temporary folder, ending in "\"; empty on failure.
  static std::string cwd();
  static std::string temp();
  // The running executable's full path; empty on failure.
  static std::string image();
  static std::string resourceDir() { return image(); }

  // Moves or renames an entry, replacing an existing destination file; across file
  // systems a file is copied (modified time kept) and the source removed, while a
  // directory gives false. A locked file is neither moved nor replaced. Never throws.
  static bool move(const std::string& src, const std::string& dst);
  // Copies a file, replacing an existing destination (unless it is locked). Never throws.
  static bool copy(const std::string& src, const std::string& dst);

  // The drive letters in use ("X:"), sorted ascending. Never throws.
  static std::vector<std::string> getUsedMountPoints();
  // "A:" to "Z:" without the used ones, in order. Never throws.
  static std::vector<std::string> getUnusedMountPoints();
  // Maps `drive` ("X:", either case) to `folder`. With `replace`, the folder's other
  // letters are removed first. Mapping a letter again to the same folder does nothing.
  // Throws OVInvalidArgumentException (code 0) for a malformed drive text
  // ("<drive> must be in the form 'X:', where X is from the range [azAZ]"), a folder
  // that is not an existing directory ("<folder> does not exist or is not a
  // directory"), a letter mapped elsewhere ("<drive> is already mounted with different
  // path"); OVPlatformSpecificException ("DefineDosDeviceW call failed", errno) when
  // the mapping cannot be made.
  static void createMountPoint(const std::string& drive, const std::string& folder, bool replace);
  // Removes the mapping of `drive`, or with an empty drive every letter mapped to
  // `folder`. A letter that is not mapped is left alone. Throws
  // OVInvalidArgumentException for a malformed drive or "<drive> is mounted with
  // different path, cannot delete"; OVPlatformSpecificException ("DefineDosDeviceW
  // call failed", errno) when the mapping cannot be removed.
  static void deleteMountPoint(const std::string& drive, const std::string& folder);

 private:
  // The folder text `drive` maps to; empty when it is not mapped. Throws
  // OVInvalidArgumentException for a malformed drive text.
  static std::string getPathFromMountPoint(const std::string& drive);
};

}  // namespace fs
}  // namespace ov
