/*
 * Turns record paths, whose components are separated by "\", into local paths that stay below a
 * given root. A path is split into components, each is checked as a name, and the parts are then
 * assembled one by one into a path object. The join runs these steps in that order and compares
 * its result with the root once more before handing it out. Fitting a prefixed name into the file
 * name limit is independent of that chain.
 */
#include "modules/core/src/common/PVSafePath.h"

#include <algorithm>

#include "runtime/base/OVLog.h"
#include "runtime/fs/OVFile.h"

namespace pv {

bool PVSafePath::isSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
    // characters without this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::vector<std::string> PVSafePath::components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    // Steps over the separator: "a\b\" gives "a" and "b", while "\a" gives an empty first
    // component, which the name check refuses.
    start = end + 1;
  }
  return parts;
}

bool PVSafePath::isSafeRelative(const std::string& path) {
  if (path.empty()) return true;
  // A leading "\" would make an absolute path, a doubled one an empty name.
  for (const std::string& part : components(path)) {
    if (!isSafeName(part)) return false;
  }
  return true;
}

ov::fs::OVPath PVSafePath::relative(const std::string& path) {
  ov::fs::OVPath result;
  std::vector<std::string> parts = components(path);
  const bool directory = !path.empty() && path.back() == '\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 == parts.size() && !directory) {
      result.setFileName(parts[i]);
    } else {
      result.pushDirectory(parts[i]);
    }
  }
  return result;
}

std::string PVSafePath::prefixedName(const std::string& prefix, const std::string& name) {
  const std::size_t limit = ov::fs::OVFile::kMaxNameBytes;
  if (prefix.size() + name.size() <= limit) return prefix + name;
  std::size_t dot = name.rfind('.');
  // Without an extension, as in "notes" or ".profile", the whole name is the stem.
  if (dot == std::string::npos || dot == 0) dot = name.size();
  std::string stem = name.substr(0, dot);
  std::string extension = name.substr(dot);
  // An extension that leaves no byte for the stem is given up, and the name is cut as one piece.
  if (prefix.size() + extension.size() >= limit) {
    stem = name;
    extension.clear();
  }
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. With a limit of
  // 20, a prefix of 4 bytes and ".txt", the stem gets 12.
  std::size_t room =
      limit > prefix.size() + extension.size() ? limit - prefix.size() - extension.size() : 0;
  if (room < stem.size()) {
    while (room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80) --room;
    stem.resize(room);
  }
  return prefix + stem + extension;
}

bool PVSafePath::join(const ov::fs::OVPath& root, const std::string& path, ov::fs::OVPath& out,
                      const char* what) {
  if (!isSafeRelative(path)) {
    OV_LOG(ov::OV_LOG_ERROR, "Refused {0} '{1}': not a plain relative name\n", what, path);
    return false;
  }
  ov::fs::OVPath base(root);
  if (base.isFile()) base.makeDirectory();
  ov::fs::OVPath joined = ov::fs::OVPath::join({base, relative(path)});
  const std::vector<std::string>& rootDirs = base.getDirs();
  const std::vector<std::string>& dirs = joined.getDirs();
  // A result equal to the root itself passes only for the empty path.
  const bool inside = joined.getNode() == base.getNode() && joined.getDrive() == base.getDrive() &&
                      dirs.size() >= rootDirs.size() &&
                      std::equal(rootDirs.begin(), rootDirs.end(), dirs.begin()) &&
                      (dirs.size() > rootDirs.size() || joined.isFile() || path.empty());
  if (!inside) {
    OV_LOG(ov::OV_LOG_ERROR, "Refused {0} '{1}': outside of the sync folder\n", what, path);
    return false;
  }
  out = joined;
  return true;
}

}  // namespace pv
