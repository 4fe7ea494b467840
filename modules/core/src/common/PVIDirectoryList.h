#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The content of one directory on one side (local disk, server or state database),
// one level deep: directory records by path and by collection id, file records by
// path. Each key holds the first record added under it. Records the ignore test names
// are not added. Built and read by one thread.
class OV_API PVIDirectoryList : public ov::OVRef {
 public:
  // What a remote listing lists: files, collections, or both.
  enum ListFilter : int32_t { ListNothing = 0, ListFiles = 1, ListCollections = 2, ListAll = 3 };
  using Records = std::map<std::string, PVFile>;

  PVIDirectoryList();
  // A new list (count 1) with the other's maps, withheld paths, path style and ignore
  // test.
  PVIDirectoryList(const PVIDirectoryList& other);
  PVIDirectoryList(PVIDirectoryList&& other) noexcept;
  PVIDirectoryList& operator=(const PVIDirectoryList& other);
  PVIDirectoryList& operator=(PVIDirectoryList&& other) noexcept;
  ~PVIDirectoryList() override;

  // The listed directory and the root of its side.
  virtual ov::fs::OVPath getDirectory() const = 0;
  virtual ov::fs::OVPath getRoot() const = 0;

  // Adds `file` under its path unless ignored (checked with the uid "__self__"). The
  // moving form takes the record over without a copy (also when it is not added).
  void addFile(const PVFile& file);
  void addFile(PVFile&& file);
  // Adds `directory` under its path and under its collection id followed by "\" (also
  // for an empty id) unless ignored (checked with its collection owner). The moving
  // form copies the record once, for the second map. A folder whose owner the side did
  // not name (an empty owner) that the test refuses, but would keep as one of the own
  // ("__self__", as the disk's folders are), is refused for want of its owner alone: it
  // is withheld (isWithheld), neither listed nor taken for gone.
  void addDir(const PVFile& directory);
  void addDir(PVFile&& directory);

  // On a hit the stored record is copied into `out`; on a miss `out` is untouched.
  bool tryFindDir(const PVFile& probe, PVFile& out) const;
  bool tryFindFile(const PVFile& probe, PVFile& out) const;
  // tryFindDir, then tryFindFile, with the pair's record.
  bool tryFindRecord(const std::pair<std::string, PVFile>& probe, PVFile& out) const;
  // False for an empty collection id; else the directory of that collection.
  bool tryFindDirCollection(const PVFile& probe, PVFile& out) const;
  // The file whose path equals the probe's collection id.
  bool tryFindFileCollection(const PVFile& probe, PVFile& out) const;
  bool tryFindRecordCollection(const std::pair<std::string, PVFile>& probe, PVFile& out) const;

  // Whether `path` (a record path, "Docs\\a.txt") names an entry the side holds but
  // left out of this listing (a server entry whose local name another entry of its
  // folder takes, a folder refused for want of its owner): such an entry is not gone,
  // and no deletion may be read from its absence.
  bool isWithheld(const std::string& path) const { return _withheld.count(path) != 0; }

  const Records& directories() const { return _directories; }
  const Records& collections() const { return _collections; }
  const Records& files() const { return _files; }

  // Whether the list stands for everything its side holds in the directory. A server
  // listing that lacks the directory's own entry, or left out an entry it could not
  // read or refused, is not whole: an item missing from it may still be there, so no
  // deletion is inferred from it. A new list is whole.
  bool isWhole() const { return _whole; }
  // Marks the list not whole (for good).
  void markNotWhole() { _whole = false; }

  ov::fs::OVPath::Style getPathStyle() const { return _pathStyle; }
  // Whether an entry is left out of the listing: called with the entry's relative path
  // and its owner ("__self__" for files, the collection owner for folders) on the
  // thread that adds entries. May throw; the add then throws too.
  using IgnoreTest = std::function<bool(const ov::fs::OVPath& path, const std::string& owner)>;
  // Replaces the ignore test; an empty one ignores nothing.
  void setIgnoreTest(IgnoreTest test);

 protected:
  // False without an ignore test or for an empty path; else the test's answer.
  bool isIgnored(const ov::fs::OVPath& path, const std::string& uid) const;
  void setPathStyle(ov::fs::OVPath::Style style) { _pathStyle = style; }
  // Records `path` as an entry present on this side but left out (see isWithheld).
  void withhold(const std::string& path) { _withheld.insert(path); }
  // Applies `change` to every record held (a directory's in both of its maps). The
  // change must leave what the records are keyed by alone: path and collectionId.
  void changeRecords(const std::function<void(PVFile&)>& change);

 private:
  Records _directories;
  Records _collections;
  Records _files;
  ov::fs::OVPath::Style _pathStyle = ov::fs::OVPath::Windows;
  IgnoreTest _ignoreTest;
  std::set<std::string> _withheld;
  bool _whole = true;

  // The folder part ("Docs\\") of the last file's record path tested, as a path: a
  // listing's files share their folder, which is then read once.
  std::string _testedFolderText;
  ov::fs::OVPath _testedFolder;

  // isIgnored for a record path ("Docs\\a.txt").
  bool isRecordIgnored(const std::string& recordPath, const std::string& uid);
  // Whether addDir leaves `directory` out (withholding it when refused for want of its
  // owner alone).
  bool leavesOutFolder(const PVFile& directory);
};

}  // namespace pv
