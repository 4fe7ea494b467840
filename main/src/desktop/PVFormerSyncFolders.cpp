/*
 * Both calls build a short-lived PVPathListFile on the same file name, which does the parsing,
 * duplicate check and writing.
 */
#include "desktop/PVFormerSyncFolders.h"

#include "desktop/PVPathListFile.h"

namespace pv {
namespace desktop {

std::vector<std::string> PVFormerSyncFolders::read(const std::string& dataFolder) {
  return PVPathListFile(dataFolder, kFileName).read();
}

bool PVFormerSyncFolders::add(const std::string& dataFolder, const std::string& folder) {
  // "/home/sync//" becomes "/home/sync", so both spellings count as one entry; "/" stays.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path[0] != '/') return false;
  return PVPathListFile(dataFolder, kFileName).add({path});
}

}  // namespace desktop
}  // namespace pv
