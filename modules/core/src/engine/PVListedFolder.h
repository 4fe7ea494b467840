#pragma once

#include <string>
#include <unordered_set>

#include "runtime/fs/OVPath.h"

namespace pv {

// The names one folder on the disk holds, read in one listing and kept while the
// entries asked about stay in that folder: a pass over stored rows, ordered by their
// folders, asks about every row, and in a first sync almost none of them is on the disk
// yet. Asking about an entry of another folder lists that folder instead. Not
// thread-safe; one pass owns it.
class PVListedFolder {
 public:
  // False when `entry` is surely absent: its folder was read whole (or is not there)
  // and holds no entry of that name. True otherwise, also when the listing failed: the
  // entry itself is then looked at, as without the listing, and for a folder's path.
  bool mayHold(const ov::fs::OVPath& entry);

 private:
  std::string _folder;
  bool _listed = false;
  bool _whole = false;
  std::unordered_set<std::string> _names;
};

}  // namespace pv
