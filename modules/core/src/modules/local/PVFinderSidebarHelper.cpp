/*
 * Brings a sync folder's path into one native form and passes it on with the fixed display name,
 * so that adding and removing name the same entry.
 */
#include "modules/core/src/modules/local/PVFinderSidebarHelper.h"

#include "runtime/fs/OVPath.h"
#include "runtime/platform/desktops/OVFileManagerPlaces.h"

namespace pv {

namespace {

// The folder as other programs see it, without a trailing "/".
std::string visible(const std::string& path) {
  // The size check keeps the root: "/data/x/" becomes "/data/x", while "/" stays as it is instead
  // of becoming empty.
  std::string native = ov::fs::OVPath::parse(path).toString(ov::fs::OVPath::Unix);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

}  // namespace

bool PVFinderSidebarHelper::addFolderToSidebar(const std::string& path) {
  return ov::platform::desktops::OVFileManagerPlaces::add(visible(path), kDisplayName);
}

bool PVFinderSidebarHelper::removeFolderFromSidebar(const std::string& path) {
  ov::platform::desktops::OVFileManagerPlaces::remove(visible(path), kDisplayName);
  return true;
}

void PVFinderSidebarHelper::findFolders(std::vector<std::string>& marked,
                                        std::vector<std::string>& labelled) {
  ov::platform::desktops::OVFileManagerPlaces::find(kDisplayName, marked, labelled);
}

}  // namespace pv
