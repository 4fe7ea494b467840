/*
 * Decides which verbs apply to a selection and installs what lets the file managers show them: the
 * Python extension with its JSON settings in each host's folder, the service menus, and the file
 * actions of PVFileActions. Writing goes on past a failed file and reports it in the result, but
 * ends early when the executable cannot stand in an Exec line. Removal walks the list that files()
 * gives and then the former menus, so a new kind of written file must be added to that list as
 * well. Nothing is kept between calls.
 */
#include "desktop/PVFileManagerVerbs.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "desktop/PVDesktopFiles.h"
#include "desktop/PVFileActions.h"
#include "desktop/PVFileManagerExtensionSource.h"

namespace pv {
namespace desktop {

namespace {

// The first entry is also the copy that the file actions run for their conditions, so reordering
// changes extensionPath and the command in those actions.
const char* const kExtensionHosts[] = {"nautilus-python", "nemo-python", "caja-python"};
constexpr const char* kExtensionFile = "parvel_foldwise.py";
constexpr const char* kConfigFile = "parvel_foldwise.json";

std::string serviceMenuFolder(const std::string& dataHome) {
  return dataHome + "/kio/servicemenus/";
}

// Service menu files, one per verb, since each asks the program about its own verb:
// what it applies to, and its verb (id, title, option).
struct Menu {
  const char* file;
  const char* mimeTypes;
  // Names the action group and, through busMethod, the method Dolphin calls.
  const char* id;
  std::string PVFileManagerVerbs::Config::*title;
  const char* option;
};

std::vector<Menu> menus() {
  using C = PVFileManagerVerbs::Config;
  return {
      {"halden.orvane.parvel.Foldwise-move.desktop", "all/all;", "move", &C::move, "-move"},
      {"halden.orvane.parvel.Foldwise-share.desktop", "inode/directory;", "share", &C::share,
       "-share"},
      {"halden.orvane.parvel.Foldwise-link.desktop", "all/allfiles;", "link", &C::link, "-share"},
      {"halden.orvane.parvel.Foldwise-online.desktop", "all/allfiles;", "online", &C::online,
       "-placeholder"},
      {"halden.orvane.parvel.Foldwise-offline.desktop", "all/allfiles;", "offline", &C::offline,
       "-offline"},
  };
}

// Service menus of earlier versions, removed with the current ones.
const char* const kFormerMenus[] = {"halden.orvane.parvel.Foldwise-folder.desktop",
                                    "halden.orvane.parvel.Foldwise-file.desktop"};

// A plain prefix test is not enough: with root /home/u/Sync, the path /home/u/Sync2/a shares the
// prefix, but the character after it is "2", not "/". Root "/" already ends in the separator and
// so is tested apart. Any other root must come without a trailing slash, which verbsFor sees to.
bool inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

// Keeps a title or icon name on its own line of the desktop entry, where a break would start a new
// one.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

const char* PVFileManagerVerbs::extensionSource() { return kFileManagerExtensionSource; }

std::string PVFileManagerVerbs::extensionPath(const std::string& dataHome) {
  return dataHome + "/" + kExtensionHosts[0] + "/extensions/" + kExtensionFile;
}

std::vector<std::string> PVFileManagerVerbs::files(const std::string& dataHome) {
  std::vector<std::string> out;
  for (const char* host : kExtensionHosts) {
    out.push_back(dataHome + "/" + host + "/extensions/" + kExtensionFile);
    out.push_back(dataHome + "/" + host + "/extensions/" + kConfigFile);
  }
  for (const Menu& menu : menus()) out.push_back(serviceMenuFolder(dataHome) + menu.file);
  for (const std::string& file : PVFileActions::files(dataHome)) out.push_back(file);
  return out;
}

std::vector<std::string> PVFileManagerVerbs::verbsFor(const std::vector<Item>& items,
                                                      const std::string& syncRoot) {
  std::string root = syncRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // With an empty root, inside() would accept every absolute path.
  if (items.empty() || root.empty()) return {};
  size_t within = 0;
  size_t folders = 0;
  size_t available = 0;
  for (const Item& item : items) {
    within += inside(item.path, root) ? 1 : 0;
    folders += item.directory ? 1 : 0;
    // A folder is never counted here, even with the flag set.
    available += !item.directory && item.availablePlaceholder ? 1 : 0;
  }
  // The order matters, since later tests rely on the earlier ones. Three files in the sync folder,
  // two of them available, match none of the tests and reach the empty result at the end, because
  // neither "online" nor "offline" fits all three. A selection partly inside the root, or mixing
  // folders and files, gives no verb either.
  if (within == 0) return {"move"};
  if (within < items.size()) return {};
  if (folders == items.size()) return {"share"};
  if (folders > 0) return {};
  if (available == items.size()) return {"link", "online"};
  if (available == 0) return {"offline"};
  return {};
}

std::string PVFileManagerVerbs::busMethod(const std::string& id) {
  std::string name = id;
  // The id must start with a lower-case ASCII letter, as those in menus() do; "move" gives
  // "MoveApplies".
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + "Applies";
}

std::string PVFileManagerVerbs::configJson(const Config& config) {
  // Trimmed as in verbsFor, so that the extension and the bus answers start from the same root;
  // "/" alone stays.
  std::string root = config.syncRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  nlohmann::json json = {{"executable", config.executable},
                         {"syncRoot", root},
                         {"icon", config.icon},
                         {"titles",
                          {{"move", config.move},
                           {"share", config.share},
                           {"link", config.link},
                           {"online", config.online},
                           {"offline", config.offline}}},
                         {"emblems",
                          {{"onlineOnly", std::string(PVDesktopFiles::kAppId) + "-online-only"},
                           {"kept", std::string(PVDesktopFiles::kAppId) + "-kept"},
                           {"inSync", std::string(PVDesktopFiles::kAppId) + "-in-sync"},
                           {"syncing", std::string(PVDesktopFiles::kAppId) + "-syncing"}}}};
  // Names that are not UTF-8 are written with replacement characters rather than
  // refused; the extension then simply finds no match for them.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::vector<std::pair<std::string, std::string>> PVFileManagerVerbs::serviceMenus(
    const Config& config) {
  std::string exec;
  if (!PVDesktopFiles::execArgument(config.executable, exec)) return {};
  std::vector<std::pair<std::string, std::string>> out;
  for (const Menu& menu : menus()) {
    std::string text = "[Desktop Entry]\nType=Service\nMimeType=";
    text += menu.mimeTypes;
    text += "\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\nActions=";
    // This id has to match the "Desktop Action" group below, or the action is not found.
    text += std::string(menu.id) + ";\n";
    // "<name> <object> <interface>.<method>": KIO calls the method with the selected
    // URLs and shows the verb only on the answer true.
    text += "X-KDE-ShowIfDBusCall=" + std::string(kBusName) + " " + kBusPath + " " + kBusInterface +
            "." + busMethod(menu.id) + "\n";
    text += "\n[Desktop Action " + std::string(menu.id) + "]\n";
    text += "Name=" + oneLine(config.*menu.title) + "\n";
    text += "Icon=" + oneLine(config.icon) + "\n";
    // %F: each selected path as one argument of its own (KIO runs no shell).
    text += "Exec=" + exec + " " + menu.option + " %F\n";
    out.emplace_back(menu.file, text);
  }
  return out;
}

bool PVFileManagerVerbs::write(const Config& config, const std::string& dataHome) {
  bool ok = true;
  const std::string settings = configJson(config);
  for (const char* host : kExtensionHosts) {
    const std::string folder = dataHome + "/" + host + "/extensions/";
    // The settings go before the extension, so a newly written extension already has them beside
    // it.
    ok = PVDesktopFiles::writeAtomically(folder + kConfigFile, settings, 0600) && ok;
    ok = PVDesktopFiles::writeAtomically(folder + kExtensionFile, kFileManagerExtensionSource,
                                         0644) &&
         ok;
  }
  // pcmanfm-qt's actions ask the extension, from its first place, whether they apply.
  ok =
      PVFileActions::write(config, dataHome,
                           dataHome + "/" + kExtensionHosts[0] + "/extensions/" + kExtensionFile) &&
      ok;
  auto menus = serviceMenus(config);
  // The executable could not be quoted. The extension files written above stay in place.
  if (menus.empty()) return false;
  for (const auto& menu : menus) {
    // Plasma runs only service menus that are marked executable.
    ok = PVDesktopFiles::writeAtomically(serviceMenuFolder(dataHome) + menu.first, menu.second,
                                         0755) &&
         ok;
  }
  return ok;
}

bool PVFileManagerVerbs::remove(const std::string& dataHome) {
  bool ok = true;
  for (const std::string& file : files(dataHome)) ok = PVDesktopFiles::removeFile(file) && ok;
  // These names are absent from files() and have to be removed apart; one that does not exist
  // counts as removed.
  for (const char* file : kFormerMenus) {
    ok = PVDesktopFiles::removeFile(serviceMenuFolder(dataHome) + file) && ok;
  }
  return ok;
}

}  // namespace desktop
}  // namespace pv
