#pragma once

#include <string>
#include <utility>
#include <vector>

#include "desktop/PVFileManagerVerbs.h"

namespace pv {
namespace desktop {

// The program's verbs in pcmanfm-qt (LXQt), as freedesktop file actions: one file
// "<data home>/file-manager/actions/halden.orvane.parvel.Foldwise-<verb>.desktop" per
// verb. Each asks, through its "ShowIfTrue" command, the file managers' extension
// (run by Python from its place among the extension hosts, with the verb and the
// selected paths) whether the verb applies, by the same conditions as in the other
// file managers; the answer "true" shows it. The file manager quotes each path as one
// word and runs no shell, for the condition as for the verb, which starts the program
// with the selected paths. Stateless; thread-safe.
class PVFileActions {
 public:
  PVFileActions() = delete;

  // The Python the conditions run with: the system's, where there is one (the file
  // manager waits for every condition before it shows its menu), else "python3".
  static std::string python();
  // "<data home>/file-manager/actions/".
  static std::string folder(const std::string& dataHome);
  // The files, in the order `write` writes them.
  static std::vector<std::string> files(const std::string& dataHome);
  // (file name, text) of each verb's action; `extension` is the extension file that
  // answers the conditions. Empty when a path cannot stand in a command line.
  static std::vector<std::pair<std::string, std::string>> actions(
      const PVFileManagerVerbs::Config& config, const std::string& extension);

  // Writes every file; false when one could not be written.
  static bool write(const PVFileManagerVerbs::Config& config, const std::string& dataHome,
                    const std::string& extension);
  // Removes every file; true when none is left.
  static bool remove(const std::string& dataHome);
};

}  // namespace desktop
}  // namespace pv
