#pragma once

#include <sys/types.h>

#include <ctime>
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
  // A file of the user's that the program edits in place of its whole (a list the user
  // keeps their own entries in), as it was when read.
  struct UserFile {
    bool exists = false;
    std::string text;
    // What replaceUserFile checks the file against, and the mode it keeps.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    mode_t mode = 0;
  };
  // Reads the user's file at `path`, at most `maxBytes` of it, without following a
  // symbolic link and without waiting on anything that is not a file. True with `file`
  // filled (`exists` false when there is no file); false, with `reason` saying why, for
  // an entry the program leaves alone: a symbolic link, anything but a regular file, a
  // file of another user or with other names (hard links), one larger than `maxBytes`,
  // or one that cannot be read.
  static bool readUserFile(const std::string& path, size_t maxBytes, UserFile& file,
                           std::string& reason);
  // Replaces the user's file `read` (as readUserFile gave it) with `text`, through a
  // temporary file in the same folder: the file keeps its mode (a new one gets
  // `newMode`), and is replaced only when it is still the one that was read (its inode,
  // size and modified time), or still missing. False, with `reason`, otherwise.
  static bool replaceUserFile(const std::string& path, const UserFile& read,
                              const std::string& text, mode_t newMode, std::string& reason);
};

}  // namespace desktop
}  // namespace pv
