/*
 * Records desktop paths that are absent before a write, and later deletes those that hold nothing
 * worth keeping. noteMissing has to run before the paths are created, because it tests for
 * presence at that moment. removeEmpty works on the list it is handed and does not change the
 * record; for regular files it lets holdsNothing decide, by file name, what counts as empty.
 */
#include "desktop/PVMadePaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "desktop/PVDesktopFiles.h"
#include "desktop/PVPathListFile.h"
#include "desktop/PVThunarActions.h"

namespace pv {
namespace desktop {

namespace {

PVPathListFile record(const std::string& dataFolder) {
  return PVPathListFile(dataFolder, PVMadePaths::kFileName);
}

// lstat looks at a link itself, so a link whose target is gone still exists here and is not noted
// as missing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::vector<std::string> PVMadePaths::read(const std::string& dataFolder) {
  return record(dataFolder).read();
}

bool PVMadePaths::noteMissing(const std::string& dataFolder,
                              const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    if (!exists(path)) missing.push_back(path);
  }
  return record(dataFolder).add(missing);
}

bool PVMadePaths::add(const std::string& dataFolder, const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  return record(dataFolder).add({path});
}

bool PVMadePaths::holdsNothing(const std::string& path, const std::string& systemActions) {
  std::string text;
  // A file that cannot be read counts as holding something, so removeEmpty keeps it.
  if (!PVDesktopFiles::readFile(path, text)) return false;
  const std::string name = baseName(path);
  if (endsWith(name, ".xbel")) {
    // The space or ">" after the name keeps longer names, such as "<bookmark:icon", from counting
    // as a bookmark.
    return text.find("<bookmark ") == std::string::npos &&
           text.find("<bookmark>") == std::string::npos &&
           text.find("<separator") == std::string::npos;
  }
  if (name == "uca.xml") {
    // A list that cannot be read as one may hold anything of the user's.
    if (!PVThunarActions::isActionList(text)) return false;
    std::string system;
    std::vector<std::string> systemIds;
    // Without a readable system file systemIds stays empty, so a single action in the list is
    // enough to keep the file.
    if (!systemActions.empty() && PVDesktopFiles::readFile(systemActions, system)) {
      systemIds = PVThunarActions::uniqueIds(system);
    }
    for (const std::string& id : PVThunarActions::uniqueIds(text)) {
      if (std::find(systemIds.begin(), systemIds.end(), id) == systemIds.end()) return false;
    }
    return true;
  }
  // GTK bookmarks and anything else: one entry per line.
  return blank(text);
}

std::vector<std::string> PVMadePaths::removeEmpty(std::vector<std::string> paths,
                                                  const std::string& systemActions) {
  // Deepest first: a folder is empty only once what the program made in it is gone.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    // More slashes sort first: "/a/b/c" (3) comes before "/a/b" (2), so the file is unlinked
    // before rmdir tries its folder.
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  std::vector<std::string> gone;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      // A path that is already absent is reported as gone; one that lstat fails on for another
      // reason is not.
      if (errno == ENOENT) gone.push_back(path);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // rmdir itself refuses a folder that still has entries, so its contents need no check
      // beforehand.
      if (::rmdir(path.c_str()) == 0) gone.push_back(path);
    } else if (S_ISREG(info.st_mode) && holdsNothing(path, systemActions)) {
      if (::unlink(path.c_str()) == 0) gone.push_back(path);
    }
  }
  return gone;
}

}  // namespace desktop
}  // namespace pv
