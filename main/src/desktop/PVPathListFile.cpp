/*
 * Keeps the record by loading the whole array, appending in memory and rewriting the whole file.
 * Since add() starts from what read() returns, entries that read() passes over are dropped from
 * the file at the next write.
 */
#include "desktop/PVPathListFile.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/PVDesktopFiles.h"

namespace pv {
namespace desktop {

namespace {

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

PVPathListFile::PVPathListFile(const std::string& dataFolder, const char* fileName) {
  std::string folder = dataFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  _file = folder + "/" + fileName;
}

std::vector<std::string> PVPathListFile::read() const {
  std::vector<std::string> paths;
  std::string text;
  if (!PVDesktopFiles::readFile(_file, text)) return paths;
  // With exceptions turned off, malformed text gives a discarded value, which fails the array
  // check below.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array()) return paths;
  for (const auto& item : json) {
    if (item.is_string() && isAbsolutePath(item.get<std::string>()))
      paths.push_back(item.get<std::string>());
  }
  return paths;
}

bool PVPathListFile::add(const std::vector<std::string>& paths) const {
  std::vector<std::string> known = read();
  bool changed = false;
  for (const std::string& path : paths) {
    // known grows inside the loop, so a path given twice in one call is also added once.
    if (!isAbsolutePath(path) || std::find(known.begin(), known.end(), path) != known.end())
      continue;
    known.push_back(path);
    changed = true;
  }
  if (!changed) return true;
  std::string text;
  try {
    // dump throws on text that is not UTF-8; the file then stays as it was and no path of this
    // call is recorded.
    text = nlohmann::json(known).dump(1) + "\n";
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return PVDesktopFiles::writeAtomically(_file, text, 0600);
}

}  // namespace desktop
}  // namespace pv
