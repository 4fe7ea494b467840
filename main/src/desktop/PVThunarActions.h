#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "desktop/PVFileManagerVerbs.h"

namespace pv {
namespace desktop {

// The program's verbs in Thunar, as custom actions in the user's own
// "<config home>/Thunar/uca.xml", which also holds the actions the user made. Ours are
// the "<action>" elements right below "<actions>" whose "<unique-id>" starts with
// kIdPrefix: they are put in after the user's, replaced at every write and taken out by
// `remove`, and nothing else of the file is changed, to the byte (comments, the user's
// own actions, the file's mode). A user without the file sees the system's actions
// ("<config dir>/Thunar/uca.xml", from $XDG_CONFIG_DIRS): the file then starts as a
// copy of those, so they stay in the menu.
//
// The file is the user's: one that is a symbolic link, not a regular file, another
// user's, one with other names (hard links), one larger than kMaxFileBytes or one that
// is not a well-formed list of actions is left as it is, and the caller is told why.
// The file is replaced only when it is still the one that was read.
//
// Custom actions can test only the kind of the selected items (folders, other files)
// and their names, not where they lie nor their placeholder state: Thunar shows the
// move verb on every item, the share verb on folders, and the link, online-only and
// offline verbs on files; the program checks each item it is given.
// Each action runs the program with the selected paths as arguments of their own
// (Thunar quotes them and runs no shell), all of them in one run. Stateless;
// thread-safe.
class PVThunarActions {
 public:
  PVThunarActions() = delete;

  static constexpr const char* kIdPrefix = "halden.orvane.parvel.Foldwise-";
  // A list of actions a person keeps is a few kilobytes; a larger file is not edited.
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

  // "<config home>/Thunar/uca.xml".
  static std::string path(const std::string& configHome);
  // The system's actions file Thunar reads when the user has none; empty when none exists.
  static std::string systemFile();

  // Our "<action>" elements, one per verb, each ending in a line break.
  static std::string actions(const PVFileManagerVerbs::Config& config);
  // Whether `text` is a well-formed list of actions ("<actions>" at its root).
  static bool isActionList(const std::string& text);
  // `text` without our actions; false when `text` is not a list of actions.
  static bool strip(const std::string& text, std::string& out);
  // `text` with `ours` in place of any earlier actions of ours, after the user's; false
  // when `text` is not a list of actions.
  static bool merge(const std::string& text, const std::string& ours, std::string& out);
  // The unique ids of the actions in `text`, in their order; none when it is not a list
  // of actions.
  static std::vector<std::string> uniqueIds(const std::string& text);

  // Puts our actions into the user's file (`system`: the file a missing one starts
  // from, none when empty). False, with `reason`, when the file is left as it is (see
  // above) or cannot be written.
  static bool write(const PVFileManagerVerbs::Config& config, const std::string& configHome,
                    const std::string& system, std::string& reason);
  // Takes our actions out of the user's file; true when none of ours is left in it (or
  // there is no file); false, with `reason`, when the file is left as it is.
  static bool remove(const std::string& configHome, std::string& reason);
};

}  // namespace desktop
}  // namespace pv
