#pragma once

#include <string>

namespace ov {
namespace platform {
namespace cloudfiles {

// The user's own trash (the freedesktop.org trash: "$XDG_DATA_HOME/Trash", with its
// "files" and "info" folders), for a file another program deletes through the mount.
//
// File managers on GIO cannot use a trash folder of the mount itself (GIO refuses to
// trash on a mount it does not list as a drive, and the mount is listed as none, so that
// no eject pulls the folder from under the program): they offer to delete permanently,
// and the deletion reaches the server. The mount keeps such a file in the user's trash
// instead, from where the file manager restores it to where it was.
//
// Stateless; safe on any thread; nothing throws.
class OVCfTrash {
 public:
  OVCfTrash() = delete;

  // The trash folder: "$XDG_DATA_HOME/Trash", "$HOME/.local/share/Trash" without it;
  // empty when neither is an absolute path.
  static std::string folder();

  // Moves the regular file `name` of the folder open as `dirFd` into the trash, as
  // deleted from `shownPath` (the absolute path other programs know it by) now: its
  // record ("info/<name>.trashinfo", made first and exclusively) and then the file
  // itself ("files/<name>", renamed there, or copied whole and then unlinked when the
  // trash lies on another file system). A name taken in the trash gets " 2", " 3"...
  // before its extension. 0 on success, otherwise the error (negative errno) and the
  // file stays where it is.
  static int keep(int dirFd, const char* name, const std::string& shownPath);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
