/*
 * Lists one folder of the disk into records keyed by their path below the root. The constructor
 * does all the work: it normalizes and checks the folder path, walks the entries once and files
 * each as a directory or a file. The getters then only return the paths kept from that.
 */
#include "modules/core/src/engine/PVLocalDirectoryList.h"

#include <utility>

#include "modules/core/src/storage/PVBlacklist.h"
#include "runtime/base/OVException.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"

namespace pv {

namespace {

// The parent id of a record in `dir`, as PVFile::setPath gives it: the last component
// of dir with its "\".
std::string parentIdOf(const std::string& dir) {
  if (dir.empty()) return std::string();
  // The search starts before the closing separator: "Docs\Sub\" has 9 characters, so it starts at
  // index 7, finds the one at 4 and gives "Sub\". "Docs\" has no earlier one and comes back whole.
  std::size_t cut = dir.rfind('\\', dir.size() - 2);
  return cut == std::string::npos ? dir : dir.substr(cut + 1);
}

}  // namespace

PVLocalDirectoryList::PVLocalDirectoryList(const ov::fs::OVPath& root, const std::string& directory,
                                           std::shared_ptr<PVBlacklist> blacklist)
    : _root(root), _directory(directory) {
  // The absolute paths below are the root's text followed directly by the record path, so the root
  // must be in directory form.
  if (_root.isFile()) _root.makeDirectory();
  // Record paths are built by plain appending, and parentIdOf counts on this closing separator.
  if (!_directory.empty() && _directory.back() != '\\') _directory.push_back('\\');
  setIgnoreTest(PVBlacklist::ignoreTest(std::move(blacklist)));
  const std::optional<PVRecordPath> checked = PVRecordPath::fromRecord(_directory, "local folder");
  if (!checked) throw ov::OVException("Cannot list local folder " + directory, 0);
  _folder = *checked;
  const ov::fs::OVPath folder = _folder.toLocal(_root);
  const std::string rootText = _root.toString(ov::fs::OVPath::Unix);
  const std::string parentId = parentIdOf(_directory);
  ov::fs::OVDirectoryIterator it(folder), end;
  for (; it != end; ++it) {
    const std::string& name = it.name();
    ov::fs::OVFile::EntryInfo info;
    if (!it.entryInfo(info) || info.isLink) continue;
    PVFile record;
    record.storeState = PVFile::STORE_LOCAL;
    record.isDirectory = info.isDirectory;
    record.dir = _directory;
    record.displayName = name;
    record.itemId = info.isDirectory ? name + "\\" : name;
    record.path = _directory + record.itemId;
    record.parentId = parentId;
    record.pathReverse = std::string(record.path.rbegin(), record.path.rend());
    record.absolutePath = rootText;
    // With root "/sync/", the record path "Docs\a.txt" becomes "/sync/Docs/a.txt".
    for (char c : record.path) record.absolutePath.push_back(c == '\\' ? '/' : c);
    record.size = static_cast<int64_t>(info.size);
    if (!info.isDirectory) record.modified = info.modified;
    record.localUid = info.uid;
    record.stampDevice = info.stampDevice;
    record.stampSize = info.stampSize;
    record.stampModifiedNs = info.stampModifiedNs;
    record.stampChangedNs = info.stampChangedNs;
    if (info.isDirectory) {
      addDir(std::move(record));
    } else {
      addFile(std::move(record));
    }
  }
  // A read error ends the loop just as the last entry does; this check tells the two apart.
  if (it.failed()) throw ov::OVException("Cannot read local folder " + folder.toString(), 0);
}

PVLocalDirectoryList::~PVLocalDirectoryList() = default;

ov::fs::OVPath PVLocalDirectoryList::getDirectory() const { return _folder.toRelative(); }

ov::fs::OVPath PVLocalDirectoryList::getRoot() const { return _root; }

}  // namespace pv
