#pragma once

#include <string>

namespace pv {
namespace desktop {

// Small helpers for the per-user files the program writes for the desktop (XDG
// autostart entry, file-manager extension, service menus, folder icon).
// Stateless; thread-safe.
class PVDesktopFiles {
 public:
  PVDesktopFiles() = delete;

  // The program's desktop id, and the name of its icon in the hicolor theme.
  static constexpr const char* kAppId = "halden.orvane.parvel.Foldwise";
  static constexpr const char* kIconName = "parvelfs";

  // $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share.
  static std::string configHome();
  static std::string dataHome();

  // One argument of an Exec line of a desktop entry, quoted where a desktop entry
  // needs it ("quoted" with ", `, $ and \ escaped), "%" doubled, and
  // then escaped as a string value (every \ doubled). Line breaks cannot appear in an
  // Exec value: false when `argument` holds one.
  static bool execArgument(const std::string& argument, std::string& out);

  // Writes `text` to `path` through a temporary file in the same folder that then
  // replaces it, with `mode`; makes the missing folders (0700). False on failure.
  static bool writeAtomically(const std::string& path, const std::string& text, int mode = 0600);
  // Removes `path`; true when it is gone afterwards.
  static bool removeFile(const std::string& path);
  // The whole content of the file `path`; false when it is missing or cannot be read.
  static bool readFile(const std::string& path, std::string& out);
  // The file a write of `path` replaces: the target of a symbolic link (a link the user
  // keeps, e.g. into a folder of dotfiles, stays one), else `path`.
  static std::string writeTarget(const std::string& path);
};

}  // namespace desktop
}  // namespace pv
