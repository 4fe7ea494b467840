#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/storage/PathIgnore.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The ignore rules of the sync folder, consulted by the directory lists, the change
// listeners and the engine. All paths are relative to the sync folder.
//
// - prefixPatterns: fixed name patterns its owners append (system names); matched
//   with matchPattern, so a directory pattern covers everything below it and a bare
//   file name covers that name in every folder.
// - exactPatterns: every rule path and non-empty uid of path_ignore, as loaded.
// - folderRules: the same for the folder rules (type 1).
//
// insert() writes the table only; reload() (or the store's loaders) brings new rules
// into effect. Database failures of insert, remove, clear and the constructor are
// logged and swallowed.
//
// Thread safety: the checks take `mutex` shared; remove, clear and reload take it
// exclusively, so readers on other threads never see a list half changed. Owners fill
// prefixPatterns before the object is shared; the filter may be replaced at any time
// through setFilter.
class OV_API PVBlacklist {
 public:
  using Filter = std::function<bool(const ov::fs::OVPath& path, const std::string& uid)>;

  // Loads the rules of `databasePath` (a database that cannot be read leaves what was
  // loaded up to the failure).
  explicit PVBlacklist(const ov::fs::OVPath& databasePath);
  PVBlacklist(const PVBlacklist&) = delete;
  PVBlacklist& operator=(const PVBlacklist&) = delete;
  ~PVBlacklist();

  // Stores a rule; the lists in memory are not changed.
  void insert(const ov::fs::OVPath& path, PathIgnore::IgnoreRecordType type);
  void insert(const ov::fs::OVPath& path) { insert(path, PathIgnore::Plain); }
  // Deletes the rule of `path` and erases its first occurrence from exactPatterns and
  // folderRules (also when the delete failed).
  void remove(const ov::fs::OVPath& path);
  // all: deletes every rule and empties both lists. Otherwise deletes the plain rules
  // and leaves exactPatterns equal to folderRules.
  void clear(bool all);
  // Replaces exactPatterns and folderRules by what the table holds now.
  void reload();
  // Appends a system pattern once the object may be shared (under the exclusive lock);
  // a pattern already there is not added twice.
  void addPrefixPattern(const ov::fs::OVPath& pattern);

  // The direct sub-folders and files of `directory` named by folderRules (type 1) or
  // by exactPatterns (otherwise), in list order.
  std::vector<ov::fs::OVPath> getDirectoryList(const ov::fs::OVPath& directory,
                                               PathIgnore::IgnoreRecordType type) const;
  // Some folder rule covers `path` (matchPattern).
  bool isBlockedBySystem(const ov::fs::OVPath& path) const;
  // `path` lies in a trash folder of the sync folder's top (".Trash", ".Trash-<uid>",
  // which file managers keep there), the filter says so, a prefix pattern covers
  // `path`, or `path` equals an exact pattern. `uid` is for the filter only. Throws as
  // matchPattern.
  bool isIgnored(const ov::fs::OVPath& path, const std::string& uid) const;
  // A listing's ignore test that asks `blacklist` (shared with the test); an empty
  // test for a null blacklist.
  static PVIDirectoryList::IgnoreTest ignoreTest(std::shared_ptr<PVBlacklist> blacklist);
  // Whether `pattern` covers `path`: a directory pattern covers itself and everything
  // below it; a file pattern covers a file of that name in the pattern's directory or
  // below; a file pattern never covers a directory. Names compare byte for byte.
  // Throws OVInvalidArgumentException "Can compare only relative paths" (code 0) when
  // either path is absolute.
  static bool matchPattern(const ov::fs::OVPath& pattern, const ov::fs::OVPath& path);
  // Replaces the filter (empty: none) while other threads may be checking paths.
  void setFilter(Filter replacement);
  // A copy of exactPatterns.
  std::vector<ov::fs::OVPath> patterns() const;

  std::vector<ov::fs::OVPath> folderRules;
  std::vector<ov::fs::OVPath> prefixPatterns;
  std::vector<ov::fs::OVPath> exactPatterns;
  Filter filter;
  ov::OVSharedPtr<PathIgnore> store;
  ov::fs::OVPath databasePath;
  mutable std::shared_mutex mutex;
};

}  // namespace pv
