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
//   an emblem for online-only, kept-on-this-device and in-sync items, and one for items
//   being uploaded, downloaded or fetched (syncing) in their place.
// - Dolphin: KIO service menus in "<data home>/kio/servicemenus/", one per verb. KIO
//   cannot test a path or an attribute itself; each menu's "X-KDE-ShowIfDBusCall" has
//   Dolphin ask the running program on the session bus (name kBusName, object kBusPath,
//   interface kBusInterface, the verb's method with the selected URLs, "as" -> "b")
//   whether the verb applies to the selection, by the same conditions (verbsFor). KF5
//   reads this key (deprecated since 5.76, still there in 5.103); without an answer
//   the verb is not shown.
// - pcmanfm-qt: freedesktop file actions (PVFileActions), whose conditions the
//   extension answers when run as a command.
// - Thunar: custom actions in the user's own list (PVThunarActions, written apart).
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

  // Where Dolphin asks whether a verb applies (see above).
  static constexpr const char* kBusName = "halden.orvane.parvel.Foldwise";
  static constexpr const char* kBusPath = "/halden/orvane/parvel/Foldwise";
  static constexpr const char* kBusInterface = "halden.orvane.parvel.Foldwise.Verbs";

  // What the verbs' conditions look at of one selected item.
  struct Item {
    std::string path;  // native, absolute
    bool directory = false;
    bool availablePlaceholder = false;  // a placeholder whose content is on this device
  };
  // The ids of the verbs that apply to every item of `items`: "move" when none lies in
  // the sync folder `syncRoot`; when all do, "share" for folders only, "link" and
  // "online" for available placeholders only, "offline" for files none of which is one.
  // None for an empty selection or an empty sync root.
  static std::vector<std::string> verbsFor(const std::vector<Item>& items,
                                           const std::string& syncRoot);
  // The bus method that tells whether verb `id` applies ("MoveApplies", ...).
  static std::string busMethod(const std::string& id);

  // The extension's first place under `dataHome`; run as a command it answers the file
  // actions' conditions ("applies") and keeps the items' emblems as GIO metadata
  // ("emblems", while its standard input stays open) for the file managers that read
  // emblems only from there.
  static std::string extensionPath(const std::string& dataHome);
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
