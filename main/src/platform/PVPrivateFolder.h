#pragma once

#include <string>

namespace pv {
namespace platform {

// A folder only this user may enter, in a place others may write to as well (the
// temporary folder), for what must not be reached or replaced by anyone else: the
// single-instance lock and socket. Stateless; any thread.
class PVPrivateFolder {
 public:
  PVPrivateFolder() = delete;

  // Makes the folder `path` (its parent must exist) with mode 0700, or takes the one
  // there when it is a folder of this user, not a link, that nobody else may write to
  // (it is then narrowed to 0700). Looked at without following a link. False, with
  // `problem` saying why, for anything else there (a link, a file, another user's
  // folder, one that others may write to), which is left as it is.
  static bool make(const std::string& path, std::string& problem);
};

}  // namespace platform
}  // namespace pv
