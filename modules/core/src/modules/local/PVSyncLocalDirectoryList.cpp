#include "modules/core/src/modules/local/PVSyncLocalDirectoryList.h"

#include <utility>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/storage/PVBlacklist.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVException.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPlaceholder.h"

namespace pv {

namespace {

// The owner of every folder on the disk: the account's own.
const char* const kOwnUid = "__self__";

// `context`, checked before anything else is looked at.
const ov::OVAutoPtr<PVContextInstance>& checked(const ov::OVAutoPtr<PVContextInstance>& context) {
  if (!context) throw ov::OVNullPointerException("The local listing needs a context.", 0);
  return context;
}

}  // namespace

PVSyncLocalDirectoryList::PVSyncLocalDirectoryList(const ov::fs::OVPath& directory,
                                                   const ov::fs::OVPath& root,
                                                   ov::OVAutoPtr<PVContextInstance> context)
    : PVSyncLocalDirectoryList(directory, root, checked(context)->getBlacklist()) {
  this->context = context;
  readEntries(storedParentId(*context));
}

PVSyncLocalDirectoryList::PVSyncLocalDirectoryList(const ov::fs::OVPath& directory,
                                                   const ov::fs::OVPath& root,
                                                   std::shared_ptr<PVBlacklist> blacklist)
    : directory(directory), rootDirectory(root) {
  if (this->directory.isFile()) this->directory.makeDirectory();
  if (rootDirectory.isFile()) rootDirectory.makeDirectory();
  setIgnoreTest(PVBlacklist::ignoreTest(std::move(blacklist)));
  setPathStyle(ov::fs::OVPath::Windows);
  rootText = rootDirectory.toString();

  std::string folderText = this->directory.toString();
  if (!folderText.empty() && folderText.back() != '\\') folderText.push_back('\\');
  const std::optional<PVRecordPath> parsed = PVRecordPath::fromRecord(folderText, "local folder");
  if (!parsed) throw ov::OVException("Cannot list local folder " + folderText, 0);
  folderPath = *parsed;
  folder = folderPath.toLocal(rootDirectory);
}

std::string PVSyncLocalDirectoryList::ownParentId() const {
  return folderPath.isRoot() ? std::string() : folderPath.name() + "\\";
}

ov::OVAutoPtr<PVSyncLocalDirectoryList> PVSyncLocalDirectoryList::readDisk(
    const ov::fs::OVPath& directory, const ov::fs::OVPath& root,
    std::shared_ptr<PVBlacklist> blacklist) {
  ov::OVAutoPtr<PVSyncLocalDirectoryList> list(
      new PVSyncLocalDirectoryList(directory, root, std::move(blacklist)));
  list->readEntries(list->ownParentId());
  return list;
}

void PVSyncLocalDirectoryList::takeStoredParentId(ov::OVAutoPtr<PVContextInstance> context) {
  this->context = checked(context);
  const std::string parentId = storedParentId(*context);
  if (parentId == ownParentId()) return;
  changeRecords([&parentId](PVFile& record) { record.parentId = parentId; });
}

std::string PVSyncLocalDirectoryList::storedParentId(PVContextInstance& context) const {
  const std::vector<PVFile> stored = context.files().getItemListView(this->directory, true);
  // Every entry shares the folder's parent id: the stored one of the first folder
  // listed in it, else the last component of the folder.
  for (const PVFile& sibling : stored) {
    if (sibling.dirOrig == folderPath.text()) return sibling.parentId;
  }
  return ownParentId();
}

void PVSyncLocalDirectoryList::readEntries(const std::string& parentId) {
  // A folder the ignore list leaves out is not listed (each of its entries would be left
  // out by the same test): the list says nothing of what it holds.
  if (isIgnored(directory, kOwnUid)) {
    markNotWhole();
    return;
  }
  const std::string unixRoot = rootDirectory.toString(ov::fs::OVPath::Unix);
  const std::string& folderText = folderPath.text();
  ov::fs::OVDirectoryIterator it(folder), end;
  for (; it != end; ++it) {
    ov::fs::OVFile::EntryInfo info;
    if (!it.entryInfo(info) || info.isLink) continue;
    if (!info.isDirectory && folderPath.isRoot()) continue;  // the root holds no files
    const std::string& name = it.name();
    // A placeholder written to while the program was stopped shows no size until it
    // is taken for the user's edit; from then on it is listed as what it holds. One
    // unchanged since its stamp holds no edit.
    if (info.dataAway && !info.isDirectory && !info.placeholderUnchanged) {
      std::string path = folder.toString(ov::fs::OVPath::Unix);
      if (path.empty() || path.back() != '/') path.push_back('/');
      path += name;
      if (ov::fs::OVPlaceholder::keepLocalEdit(path)) {
        ov::fs::OVFile::EntryInfo edited;
        if (ov::fs::OVFile(ov::fs::OVPath::parse(path)).getEntryInfo(edited)) info = edited;
      }
    }
    PVFile record;
    record.storeState = PVFile::STORE_LOCAL;
    record.isDirectory = info.isDirectory;
    record.dir = folderText;
    record.displayName = name;
    record.itemId = info.isDirectory ? name + "\\" : name;
    record.path = folderText + record.itemId;
    record.parentId = parentId;
    record.pathReverse = PVFile::reversePath(record.path);
    record.absolutePath = unixRoot;
    for (char c : record.path) record.absolutePath.push_back(c == '\\' ? '/' : c);
    if (!info.isDirectory) {
      record.modified = info.modified;
      record.size = static_cast<int64_t>(info.size);
    }
    record.localUid = info.uid;
    record.stampDevice = info.stampDevice;
    record.stampSize = info.stampSize;
    record.stampModifiedNs = info.stampModifiedNs;
    record.stampChangedNs = info.stampChangedNs;
    record.placeholderSettled = info.placeholderSettled;
    if (info.isDirectory) {
      record.collectionOwner = kOwnUid;
      addDir(std::move(record));
    } else {
      addFile(std::move(record));
    }
  }
  if (it.failed()) throw ov::OVException("Cannot read local folder " + folder.toString(), 0);
}

PVSyncLocalDirectoryList::~PVSyncLocalDirectoryList() = default;

}  // namespace pv
