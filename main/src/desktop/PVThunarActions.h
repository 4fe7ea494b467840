#pragma once

#include <string>
#include <vector>

#include "desktop/PVFileManagerVerbs.h"

namespace pv {
namespace desktop {

// The program's verbs in Thunar, as custom actions in the user's own
// "<config home>/Thunar/uca.xml", which also holds the actions the user made. Ours are
// the "<action>" elements whose "<unique-id>" starts with kIdPrefix: they are put in
// after the user's, replaced at every write and taken out by `remove`, and nothing
// else of the file is changed. A user without the file sees the system's actions
// ("<config dir>/Thunar/uca.xml", from $XDG_CONFIG_DIRS): the file then starts as a
// copy of those, so they stay in the menu.
//
// Custom actions can test only the kind of the selected items (folders, other files)
// and their names, not where they lie nor their placeholder state: Thunar shows the
// move verb on every item, the share verb on folders, and the link, online-only and
// offline verbs on files; the program checks each item it is given.
// Each action runs the program with the selected paths as arguments of their own
// (Thunar quotes them and runs no shell). Stateless; thread-safe.
class PVThunarActions {
 public:
  PVThunarActions() = delete;

  static constexpr const char* kIdPrefix = "halden.orvane.parvel.Foldwise-";

  // "<config home>/Thunar/uca.xml".
  static std::string path(const std::string& configHome);
  // The system's actions file Thunar reads when the user has none; empty when none exists.
  static std::string systemFile();

  // Our "<action>" elements, one per verb, each ending in a line break.
  static std::string actions(const PVFileManagerVerbs::Config& config);
  // `text` without our actions; false when `text` is not a list of actions ("<actions>").
  static bool strip(const std::string& text, std::string& out);
  // `text` with `ours` in place of any earlier actions of ours, after the user's; false
  // when `text` is not a list of actions.
  static bool merge(const std::string& text, const std::string& ours, std::string& out);
  // The unique ids of the actions in `text`, in their order.
  static std::vector<std::string> uniqueIds(const std::string& text);

  // Puts our actions into the user's file (`system`: the file a missing one starts
  // from, none when empty). False when the file is not a list of actions (it is then
  // left as it is) or cannot be written.
  static bool write(const PVFileManagerVerbs::Config& config, const std::string& configHome,
                    const std::string& system);
  // Takes our actions out of the user's file; true when none of ours is left in it.
  static bool remove(const std::string& configHome);
};

}  // namespace desktop
}  // namespace pv
