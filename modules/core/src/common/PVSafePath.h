#pragma once

#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Checks for names and record paths that come from the server or from a stored record
// before they become local paths: every create, rename or move the engine makes below
// the sync folder goes through these, so a hostile or damaged name can never address
// anything outside the folder or another item than its own.
//
// Record paths are relative, with "\" between components; a directory's path ends with
// "\". Stateless; any thread.
class OV_API PVSafePath {
 public:
  // One name: not empty, not "." or "..", and free of "/", "\", NUL and control
  // characters (below 0x20 and 0x7F).
  static bool isSafeName(const std::string& name);
  // Every component of the record path is a safe name; the empty path (the sync folder
  // itself) is safe.
  static bool isSafeRelative(const std::string& path);
  // The components of a record path (a directory's trailing "\" gives no component).
  static std::vector<std::string> components(const std::string& path);
  // A relative OVPath built component by component from a record path, so that no
  // name is parsed (a Linux name such as "x:y" would read as a drive). A path ending
  // in "\" becomes a directory path.
  static ov::fs::OVPath relative(const std::string& path);
  // `prefix` followed by `name`, with the end of the name's stem (before its extension;
  // a leading dot is no extension) cut at a UTF-8 character boundary so that the whole
  // fits a file name (ov::fs::OVFile::kMaxNameBytes).
  static std::string prefixedName(const std::string& prefix, const std::string& name);
  // `root` (a directory) joined with the record path. False, with a log line naming
  // `what`, when the path is not safe or the result would leave `root`; `out` is then
  // untouched.
  static bool join(const ov::fs::OVPath& root, const std::string& path, ov::fs::OVPath& out,
                   const char* what = "path");
};

}  // namespace pv
