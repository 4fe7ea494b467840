#pragma once

#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace platform {
namespace desktops {

// The sync folder's entry in the side pane of the desktop's file managers: a line of
// the GTK bookmarks file ("$XDG_CONFIG_HOME/gtk-3.0/bookmarks", read by Files, Nemo,
// Thunar and the GTK file dialogs) and a bookmark element of the KDE places file
// ("$XDG_DATA_HOME/user-places.xbel", read by Dolphin and the KDE dialogs). The GTK
// line is ours by the folder's URI with our label, the KDE element by its own id. A
// bookmark of the user's own for the same folder (another label, or a place without
// our id) is never changed: while it is there, ours is not added.
//
// Each file is rewritten atomically (a temporary file beside it, then a rename), with
// every other line or element left byte for byte as it was; a missing file is created.
// The places file is read as XML with its namespaces; one that is not well-formed is
// left alone, with a log line, and no edit is written that would make it so. Stateless;
// two processes editing the same file at once may lose one's edit, as with every
// program that edits these files.
class OV_API OVFileManagerPlaces {
 public:
  OVFileManagerPlaces() = delete;

  // Adds the entry for `folder` (a native absolute path) shown as `label`, replacing an
  // earlier entry of ours (so that there is one). True when both files list the folder
  // afterwards (ours, or the user's own).
  static bool add(const std::string& folder, const std::string& label);
  // Removes our entry of `folder` (added as `label`) from both files; true when neither
  // holds it afterwards (also when there was none).
  static bool remove(const std::string& folder, const std::string& label);

  // The folders the two files list under our marks, whatever folder the program has
  // now (an uninstall after a log out that forgot the sync folder finds them here):
  // `marked`, those of KDE elements with our id; `labelled`, those of GTK lines with
  // `label`. A GTK line has no mark but its label, so a labelled folder is ours only when
  // the caller knows the folder for its own. Each in file order, once.
  static void find(const std::string& label, std::vector<std::string>& marked,
                   std::vector<std::string>& labelled);

  // Where the two files are.
  static std::string gtkBookmarksFile();
  static std::string kdePlacesFile();
  // The id our KDE bookmark element carries.
  static constexpr const char* kPlaceId = "parvel-foldwise-sync-folder";
  // "file://" and the path with every byte but unreserved ones and "/" percent-encoded.
  static std::string fileUri(const std::string& folder);
  // The path of a "file://" URI with its percent-encoding undone; false for any other
  // URI, a host other than none or "localhost", or a path that is not absolute.
  static bool folderOfUri(const std::string& uri, std::string& folder);
};

}  // namespace desktops
}  // namespace platform
}  // namespace ov
