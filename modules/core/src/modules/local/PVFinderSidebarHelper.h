#pragma once

#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

namespace pv {

// The sync folder's entry in the side pane of the desktop's file managers, named
// "Parvel" (see ov::platform::desktops::OVFileManagerPlaces for where it is kept).
// Stateless; any thread, one at a time.
class OV_API PVFinderSidebarHelper {
 public:
  PVFinderSidebarHelper() = delete;

  // Adds the entry for the sync folder `path` (runtime text, UTF-8), once; true when
  // every file holds it.
  static bool addFolderToSidebar(const std::string& path);
  // Removes the entry for the sync folder `path`; always true (a file that cannot be
  // changed is logged).
  static bool removeFolderFromSidebar(const std::string& path);

  // The folders the side pane lists under the program's own marks, whatever sync folder
  // the settings name now (none after a log out): `marked`, by the KDE place's id (the
  // program's for sure); `labelled`, by a GTK bookmark's label "Parvel" alone (the
  // program's only when the caller knows the folder for one it made). Native paths.
  static void findFolders(std::vector<std::string>& marked, std::vector<std::string>& labelled);

  static constexpr const char* kDisplayName = "Parvel";
};

}  // namespace pv
