#include "modules/core/src/engine/PVListedFolder.h"

#include "runtime/fs/OVDirectoryIterator.h"

namespace pv {

bool PVListedFolder::mayHold(const ov::fs::OVPath& entry) {
  // A folder's own path names no entry in a folder above it: looked at as it is.
  if (entry.getFileName().empty()) return true;
  const ov::fs::OVPath folder = entry.dirPath();
  const std::string key = folder.toString();
  if (!_listed || key != _folder) {
    _folder = key;
    _listed = true;
    _names.clear();
    ov::fs::OVDirectoryIterator it(folder);
    for (const ov::fs::OVDirectoryIterator end; it != end; ++it) _names.insert(it.name());
    _whole = !it.failed();
  }
  return !_whole || _names.count(entry.getFileName()) != 0;
}

}  // namespace pv
