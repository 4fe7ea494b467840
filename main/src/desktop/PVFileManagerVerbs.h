#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pv {
namespace desktop {

// The program's verbs in the file managers' context menus, and the state emblems of
// the items of the sync folder, while the program runs.
//
// - Nautilus, Nemo and Caja: one Python extension (their Python extension hosts) in
//   "<data home>/{nautilus,nemo,caja}-python/extensions/parvel_foldwise.py", with its
//   settings in "parvel_foldwise.json" beside it. The extension checks each verb's
//   condition from the sync root and the placeholder records of the items, and shows
//   an emblem for online-only, kept-on-this-device and in-sync items.
// - Dolphin: KIO service menus in "<data home>/kio/servicemenus/" (KIO cannot test a
//   path or an attribute, so Dolphin offers every verb for its kind of item and the
//   program refuses what does not apply).
//
// Every verb starts the program with an argument vector (program, option, path), never
// through a shell, so any name reaches it unchanged. Stateless; thread-safe.
class PVFileManagerVerbs {
 public:
  PVFileManagerVerbs() = delete;

  struct Config {
    std::string executable;  // absolute path of the program
    std::string syncRoot;    // the sync folder, without a trailing "/"
    std::string icon;        // icon name of the verbs
    // Titles, already translated.
    std::string move = "Move To Parvel";
    std::string share = "Share With Parvel User";
    std::string link = "Link copy";
    std::string online = "Make online-only";
    std::string offline = "Offline available";
  };

  // The files `write` makes under `dataHome`, in the order it writes them.
  static std::vector<std::string> files(const std::string& dataHome);
  // The extension's settings as JSON text.
  static std::string configJson(const Config& config);
  // The Dolphin service menus: (file name, text). Empty when the executable cannot
  // stand in an Exec line.
  static std::vector<std::pair<std::string, std::string>> serviceMenus(const Config& config);

  // Writes every file; false when one could not be written (the others are kept).
  static bool write(const Config& config, const std::string& dataHome);
  // Removes every file; true when none is left.
  static bool remove(const std::string& dataHome);

  // The extension's Python source.
  static const char* extensionSource();
};

}  // namespace desktop
}  // namespace pv
