#include "desktop/PVFileManagerVerbs.h"

#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "desktop/PVDesktopFiles.h"
#include "desktop/PVFileManagerExtensionSource.h"

namespace pv {
namespace desktop {

namespace {

const char* const kExtensionHosts[] = {"nautilus-python", "nemo-python", "caja-python"};
constexpr const char* kExtensionFile = "parvel_foldwise.py";
constexpr const char* kConfigFile = "parvel_foldwise.json";

std::string serviceMenuFolder(const std::string& dataHome) {
  return dataHome + "/kio/servicemenus/";
}

// Service menu files: what they apply to, and their verbs (action id, title, option).
struct Menu {
  const char* file;
  const char* mimeTypes;
  std::vector<std::tuple<const char*, std::string PVFileManagerVerbs::Config::*, const char*>>
      verbs;
};

std::vector<Menu> menus() {
  using C = PVFileManagerVerbs::Config;
  return {
      {"halden.orvane.parvel.Foldwise-move.desktop", "all/all;", {{"move", &C::move, "-move"}}},
      {"halden.orvane.parvel.Foldwise-folder.desktop",
       "inode/directory;",
       {{"share", &C::share, "-share"}}},
      {"halden.orvane.parvel.Foldwise-file.desktop",
       "all/allfiles;",
       {{"link", &C::link, "-share"},
        {"online", &C::online, "-placeholder"},
        {"offline", &C::offline, "-offline"}}},
  };
}

std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

const char* PVFileManagerVerbs::extensionSource() { return kFileManagerExtensionSource; }

std::vector<std::string> PVFileManagerVerbs::files(const std::string& dataHome) {
  std::vector<std::string> out;
  for (const char* host : kExtensionHosts) {
    out.push_back(dataHome + "/" + host + "/extensions/" + kExtensionFile);
    out.push_back(dataHome + "/" + host + "/extensions/" + kConfigFile);
  }
  for (const Menu& menu : menus()) out.push_back(serviceMenuFolder(dataHome) + menu.file);
  return out;
}

std::string PVFileManagerVerbs::configJson(const Config& config) {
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
                           {"inSync", std::string(PVDesktopFiles::kAppId) + "-in-sync"}}}};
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
    for (const auto& verb : menu.verbs) text += std::string(std::get<0>(verb)) + ";";
    text += "\n";
    for (const auto& verb : menu.verbs) {
      text += "\n[Desktop Action " + std::string(std::get<0>(verb)) + "]\n";
      text += "Name=" + oneLine(config.*std::get<1>(verb)) + "\n";
      text += "Icon=" + oneLine(config.icon) + "\n";
      // %F: each selected path as one argument of its own (KIO runs no shell).
      text += "Exec=" + exec + " " + std::get<2>(verb) + " %F\n";
    }
    out.emplace_back(menu.file, text);
  }
  return out;
}

bool PVFileManagerVerbs::write(const Config& config, const std::string& dataHome) {
  bool ok = true;
  const std::string settings = configJson(config);
  for (const char* host : kExtensionHosts) {
    const std::string folder = dataHome + "/" + host + "/extensions/";
    ok = PVDesktopFiles::writeAtomically(folder + kConfigFile, settings, 0600) && ok;
    ok = PVDesktopFiles::writeAtomically(folder + kExtensionFile, kFileManagerExtensionSource,
                                         0644) &&
         ok;
  }
  auto menus = serviceMenus(config);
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
  return ok;
}

}  // namespace desktop
}  // namespace pv
