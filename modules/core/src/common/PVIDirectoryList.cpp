#include "modules/core/src/common/PVIDirectoryList.h"

namespace pv {

namespace {

// The owner the ignore test is asked with for what is this account's own: files, and
// the folders of the disk.
const char* const kOwnUid = "__self__";

bool find(const PVIDirectoryList::Records& records, const std::string& key, PVFile& out) {
  auto it = records.find(key);
  if (it == records.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

PVIDirectoryList::PVIDirectoryList() = default;

PVIDirectoryList::PVIDirectoryList(const PVIDirectoryList& other) = default;
PVIDirectoryList::PVIDirectoryList(PVIDirectoryList&& other) noexcept = default;
PVIDirectoryList& PVIDirectoryList::operator=(const PVIDirectoryList& other) = default;
PVIDirectoryList& PVIDirectoryList::operator=(PVIDirectoryList&& other) noexcept = default;

PVIDirectoryList::~PVIDirectoryList() = default;

void PVIDirectoryList::addFile(const PVFile& file) {
  if (isRecordIgnored(file.path, kOwnUid)) return;
  _files.try_emplace(file.path, file);
}

void PVIDirectoryList::addFile(PVFile&& file) {
  if (isRecordIgnored(file.path, kOwnUid)) return;
  std::string key = file.path;
  _files.try_emplace(std::move(key), std::move(file));
}

void PVIDirectoryList::addDir(const PVFile& directory) {
  if (leavesOutFolder(directory)) return;
  _directories.try_emplace(directory.path, directory);
  _collections.try_emplace(directory.collectionId + "\\", directory);
}

void PVIDirectoryList::addDir(PVFile&& directory) {
  if (leavesOutFolder(directory)) return;
  _collections.try_emplace(directory.collectionId + "\\", directory);
  std::string key = directory.path;
  _directories.try_emplace(std::move(key), std::move(directory));
}

void PVIDirectoryList::changeRecords(const std::function<void(PVFile&)>& change) {
  for (Records* records : {&_directories, &_collections, &_files}) {
    for (auto& entry : *records) change(entry.second);
  }
}

bool PVIDirectoryList::isRecordIgnored(const std::string& recordPath, const std::string& uid) {
  // Without a test the path is not even parsed: stored listings have none.
  if (!_ignoreTest) return false;
  const std::size_t cut = recordPath.rfind('\\');
  // A folder's record path ends in its separator: parsed whole (a listing holds few).
  if (cut == std::string::npos || cut + 1 == recordPath.size()) {
    return isIgnored(PVFile::relativePath(recordPath), uid);
  }
  if (recordPath.compare(0, cut + 1, _testedFolderText) != 0) {
    _testedFolderText.assign(recordPath, 0, cut + 1);
    _testedFolder = PVFile::relativePath(_testedFolderText);
  }
  ov::fs::OVPath path = _testedFolder;
  path.setFileName(recordPath.substr(cut + 1));
  return isIgnored(path, uid);
}

bool PVIDirectoryList::leavesOutFolder(const PVFile& directory) {
  if (!isRecordIgnored(directory.path, directory.collectionOwner)) return false;
  // An owner the answer did not give (left out, or answered as not found) says nothing
  // of whose the folder is: a test that keeps the own folders and refuses it for that
  // alone has not found it to be another's, and what is stored for it is not gone.
  if (directory.collectionOwner.empty() && !isRecordIgnored(directory.path, kOwnUid)) {
    withhold(directory.path);
  }
  return true;
}

bool PVIDirectoryList::isIgnored(const ov::fs::OVPath& path, const std::string& uid) const {
  if (!_ignoreTest || path.isEmpty()) return false;
  return _ignoreTest(path, uid);
}

bool PVIDirectoryList::tryFindDir(const PVFile& probe, PVFile& out) const {
  return find(_directories, probe.path, out);
}

bool PVIDirectoryList::tryFindFile(const PVFile& probe, PVFile& out) const {
  return find(_files, probe.path, out);
}

bool PVIDirectoryList::tryFindRecord(const std::pair<std::string, PVFile>& probe,
                                     PVFile& out) const {
  return tryFindDir(probe.second, out) || tryFindFile(probe.second, out);
}

bool PVIDirectoryList::tryFindDirCollection(const PVFile& probe, PVFile& out) const {
  if (probe.collectionId.empty()) return false;
  return find(_collections, probe.collectionId + "\\", out);
}

bool PVIDirectoryList::tryFindFileCollection(const PVFile& probe, PVFile& out) const {
  return find(_files, probe.collectionId, out);
}

bool PVIDirectoryList::tryFindRecordCollection(const std::pair<std::string, PVFile>& probe,
                                               PVFile& out) const {
  return tryFindDirCollection(probe.second, out) || tryFindFileCollection(probe.second, out);
}

void PVIDirectoryList::setIgnoreTest(IgnoreTest test) { _ignoreTest = std::move(test); }

}  // namespace pv
