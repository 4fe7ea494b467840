#pragma once

#include <string>
#include <vector>

namespace pv {
namespace desktop {

// The folders and files of the desktop that the program made where the user had none
// (the extension hosts' folders, the service menus' folder, the autostart folder, the
// GTK bookmarks file, the KDE places file, ...), kept in the data folder as
// "made-desktop-paths.json" (a JSON array of native paths) so that an uninstall takes
// away what the program made and nothing the user had. A path is recorded when it is
// missing just before the program writes there; what existed before stays the user's.
// Stateless; one process at a time.
class PVMadePaths {
 public:
  PVMadePaths() = delete;

  static constexpr const char* kFileName = "made-desktop-paths.json";

  // Records those of `paths` (native, absolute) that do not exist now, each once;
  // false when the record cannot be written.
  static bool noteMissing(const std::string& dataFolder, const std::vector<std::string>& paths);
  // Records `path`, made by the program, once.
  static bool add(const std::string& dataFolder, const std::string& path);
  // The recorded paths; none when the record is missing or unreadable.
  static std::vector<std::string> read(const std::string& dataFolder);

  // Whether the file at `path` holds nothing of the user's: no line of a GTK bookmarks
  // file, no bookmark or separator of an XBEL file, no custom action of Thunar's beyond
  // the system's (`systemActions`: the system's file, or empty), no byte but white
  // space of any other file.
  static bool holdsNothing(const std::string& path, const std::string& systemActions);
  // Removes, deepest first, each of `paths` that is an empty folder (not a link) or a
  // file that holds nothing of the user's; anything else stays. The paths that are gone
  // afterwards.
  static std::vector<std::string> removeEmpty(std::vector<std::string> paths,
                                              const std::string& systemActions);
};

}  // namespace desktop
}  // namespace pv
