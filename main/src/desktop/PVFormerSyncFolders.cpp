#include "desktop/PVFormerSyncFolders.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "desktop/PVDesktopFiles.h"

namespace pv {
namespace desktop {

namespace {

std::string recordFile(const std::string& dataFolder) {
  std::string folder = dataFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + PVFormerSyncFolders::kFileName;
}

}  // namespace

std::vector<std::string> PVFormerSyncFolders::read(const std::string& dataFolder) {
  std::vector<std::string> folders;
  std::ifstream in(recordFile(dataFolder), std::ios::binary);
  if (!in) return folders;
  std::ostringstream text;
  text << in.rdbuf();
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_array()) return folders;
  for (const auto& item : json) {
    if (item.is_string() && !item.get<std::string>().empty() && item.get<std::string>()[0] == '/')
      folders.push_back(item.get<std::string>());
  }
  return folders;
}

bool PVFormerSyncFolders::add(const std::string& dataFolder, const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path[0] != '/') return false;
  std::vector<std::string> folders = read(dataFolder);
  for (const std::string& known : folders)
    if (known == path) return true;
  folders.push_back(path);
  // A name that is not UTF-8 cannot stand in JSON text: it is not recorded.
  std::string text;
  try {
    text = nlohmann::json(folders).dump(1) + "\n";
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return PVDesktopFiles::writeAtomically(recordFile(dataFolder), text, 0600);
}

}  // namespace desktop
}  // namespace pv
