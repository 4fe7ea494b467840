#include "runtime/fs/OVMove.h"

#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVDirectoryIterator.h"

namespace ov {
namespace fs {

bool isWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool matchWildcard(const std::string& pattern, const std::string& name) {
  // Greedy matching with one back-track point for the last "*": linear in practice and
  // never exponential.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool move(const OVPath& src, const OVPath& dst) {
  if (src.isFile() && dst.isDirectory() && isWildcard(src.getFileName())) {
    // Names are collected first: moving while listing could skip or revisit entries.
    std::vector<OVPath> matches;
    try {
      for (OVDirectoryIterator it(src.dirPath()), end; it != end; ++it) {
        if (matchWildcard(src.getFileName(), it.name())) matches.push_back(it.path());
      }
    } catch (const OVException&) {
      return false;
    }
    bool all = true;
    for (const OVPath& entry : matches) {
      OVPath target(dst);
      target.setFileName(entry.getFileName());
      if (!OVPath::move(entry, target)) all = false;
    }
    return all;
  }
  OVPath target(dst);
  if (src.isFile() && target.isDirectory()) target.setFileName(src.getFileName());
  if (src.isFile() != target.isFile()) return false;
  try {
    return OVPath::move(OVPath::parse(src.toString()), OVPath::parse(target.toString()));
  } catch (const OVException&) {
    return false;
  }
}

bool rename(const OVPath& path, const std::string& newName) {
  // A new name, not a new place: a separator or a dot name would send the entry to
  // another folder (or onto the folder itself).
  if (newName.empty() || newName == "." || newName == ".." ||
      newName.find_first_of("\\/") != std::string::npos)
    return false;
  OVPath target(path);
  target.setFileName(newName);
  return OVPath::move(path, target);
}

}  // namespace fs
}  // namespace ov
