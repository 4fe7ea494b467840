/*
 * Decides whether a path is ignored by asking, in turn, a built-in trash folder test, a
 * replaceable filter, the prefix patterns and the exact rules. The constructor and reload fill the
 * two rule lists from the store, while remove and clear change the table first and then the lists.
 * Database work is done before the mutex is taken, so a slow query does not hold up the checks
 * running on other threads.
 */
#include "modules/core/src/storage/PVBlacklist.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"

namespace pv {

namespace {

void eraseFirst(std::vector<ov::fs::OVPath>& list, const ov::fs::OVPath& path) {
  auto it = std::find(list.begin(), list.end(), path);
  if (it != list.end()) list.erase(it);
}

// Compares whole directory names, so "ab/" does not count as lying below "a/". The size test has
// to come first, because std::equal reads as many elements from own as dirs has. Empty dirs match
// every path.
bool startsWithDirs(const ov::fs::OVPath& path, const std::vector<std::string>& dirs) {
  const auto& own = path.getDirs();
  return own.size() >= dirs.size() && std::equal(dirs.begin(), dirs.end(), own.begin());
}

// The trash folders a file manager keeps at the top of the mounted sync folder, as the
// freedesktop.org trash names them: ".Trash" (with a folder per user) and ".Trash-<uid>".
bool inTrashFolder(const ov::fs::OVPath& path) {
  const auto& dirs = path.getDirs();
  // A file directly at the top has no directories, so a plain file named ".Trash" is not taken for
  // the trash folder.
  if (dirs.empty()) return false;
  const std::string& top = dirs.front();
  static const std::string kTrash = ".Trash";
  if (top == kTrash) return true;
  // A bare ".Trash-" has 7 characters and is turned away by the size test. ".Trash-1000" goes on
  // to the digit test below, which ".Trash-old" fails.
  if (top.size() <= kTrash.size() + 1 || top.compare(0, kTrash.size() + 1, kTrash + "-") != 0) {
    return false;
  }
  return top.find_first_not_of("0123456789", kTrash.size() + 1) == std::string::npos;
}

}  // namespace

PVBlacklist::PVBlacklist(const ov::fs::OVPath& path)
    : store(new PathIgnore(path.toString())), databasePath(path) {
  try {
    store->loadRules(exactPatterns, folderRules);
  } catch (const std::exception&) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "loading the ignore list");
  }
}

PVBlacklist::~PVBlacklist() = default;

void PVBlacklist::insert(const ov::fs::OVPath& path, PathIgnore::IgnoreRecordType type) {
  try {
    store->insertRule(path.toString(), type);
  } catch (const std::exception&) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "adding an ignore rule");
  }
}

void PVBlacklist::remove(const ov::fs::OVPath& path) {
  try {
    PathIgnore::removePath(databasePath.toString(), path.toString());
  } catch (const std::exception&) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "removing an ignore rule");
  }
  std::unique_lock<std::shared_mutex> lock(mutex);
  eraseFirst(exactPatterns, path);
  eraseFirst(folderRules, path);
}

void PVBlacklist::clear(bool all) {
  try {
    if (all) {
      PathIgnore::removeAll(databasePath.toString());
      std::unique_lock<std::shared_mutex> lock(mutex);
      folderRules.clear();
      exactPatterns.clear();
    } else {
      store->removePlainRules();
      std::unique_lock<std::shared_mutex> lock(mutex);
      // Folder rules are held in exactPatterns too, so once the plain rules are gone a copy of
      // folderRules is what remains. If the delete above throws, both lists keep their content.
      exactPatterns = folderRules;
    }
  } catch (const std::exception&) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "clearing the ignore list");
  }
}

void PVBlacklist::reload() {
  // Loading into local lists lets a failed read leave the current rules untouched; the exclusive
  // lock is then needed only for the two swaps.
  std::vector<ov::fs::OVPath> exact;
  std::vector<ov::fs::OVPath> folders;
  try {
    store->loadRules(exact, folders);
  } catch (const std::exception&) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "reloading the ignore list");
    return;
  }
  std::unique_lock<std::shared_mutex> lock(mutex);
  exactPatterns.swap(exact);
  folderRules.swap(folders);
}

std::vector<ov::fs::OVPath> PVBlacklist::getDirectoryList(const ov::fs::OVPath& directory,
                                                          PathIgnore::IgnoreRecordType type) const {
  std::shared_lock<std::shared_mutex> lock(mutex);
  const auto& source = type == PathIgnore::Folder ? folderRules : exactPatterns;
  const auto& dirs = directory.getDirs();
  std::vector<ov::fs::OVPath> kept;
  for (const auto& entry : source) {
    // A directory entry counts its own name among its dirs, a file entry does not. For the
    // directory "a/", the sub-folder "a/b/" needs 2 dirs and the file "a/x.txt" needs 1, so "a/"
    // itself and deeper entries drop out.
    const size_t wanted = dirs.size() + (entry.isDirectory() ? 1 : 0);
    if (entry.getDirs().size() == wanted && startsWithDirs(entry, dirs)) kept.push_back(entry);
  }
  return kept;
}

bool PVBlacklist::isBlockedBySystem(const ov::fs::OVPath& path) const {
  std::shared_lock<std::shared_mutex> lock(mutex);
  for (const auto& rule : folderRules) {
    if (matchPattern(rule, path)) return true;
  }
  return false;
}

void PVBlacklist::setFilter(Filter replacement) {
  std::unique_lock<std::shared_mutex> lock(mutex);
  filter = std::move(replacement);
}

void PVBlacklist::addPrefixPattern(const ov::fs::OVPath& pattern) {
  std::unique_lock<std::shared_mutex> lock(mutex);
  if (std::find(prefixPatterns.begin(), prefixPatterns.end(), pattern) == prefixPatterns.end()) {
    prefixPatterns.push_back(pattern);
  }
}

bool PVBlacklist::isIgnored(const ov::fs::OVPath& path, const std::string& uid) const {
  if (inTrashFolder(path)) return true;
  std::shared_lock<std::shared_mutex> lock(mutex);
  // The filter runs while this thread holds the mutex shared, so it must not call a method of this
  // object that locks it again, such as setFilter or isIgnored: that is undefined behaviour and
  // can deadlock.
  if (filter && filter(path, uid)) return true;
  for (const auto& pattern : prefixPatterns) {
    if (matchPattern(pattern, path)) return true;
  }
  // Exact rules compare the whole path, so a folder listed here does not cover its contents by
  // itself.
  return std::find(exactPatterns.begin(), exactPatterns.end(), path) != exactPatterns.end();
}

bool PVBlacklist::matchPattern(const ov::fs::OVPath& pattern, const ov::fs::OVPath& path) {
  if (pattern.isAbsolute() || path.isAbsolute())
    throw ov::OVInvalidArgumentException("Can compare only relative paths", 0);
  // The pattern's dirs need only be a prefix: the file pattern "a/x.txt" covers "a/b/x.txt" as
  // well as "a/x.txt", but not "c/x.txt".
  if (!startsWithDirs(path, pattern.getDirs())) return false;
  if (pattern.isDirectory()) return true;
  return path.isFile() && pattern.getFileName() == path.getFileName();
}

std::vector<ov::fs::OVPath> PVBlacklist::patterns() const {
  std::shared_lock<std::shared_mutex> lock(mutex);
  return exactPatterns;
}

PVIDirectoryList::IgnoreTest PVBlacklist::ignoreTest(std::shared_ptr<PVBlacklist> blacklist) {
  if (!blacklist) return nullptr;
  // Capturing the shared pointer by value keeps the blacklist alive as long as a copy of the test
  // exists.
  return [blacklist](const ov::fs::OVPath& path, const std::string& owner) {
    return blacklist->isIgnored(path, owner);
  };
}

}  // namespace pv
