#include "modules/core/src/storage/PVFileStorageList.h"

#include "modules/core/src/storage/PVFileExtraction.h"
#include "modules/core/src/storage/PVSqlRunner.h"

namespace pv {

// The display columns, then a NULL for the placeholder flag the reader expects.
const char* const PVFileStorageList::QUERY =
    "SELECT localUid, pathOrig as path, pathOrig, dir, dirOrig, parentId, itemId, localState, "
    "remoteState, isDirectory, pathRename, displayName, displayNameRename, hash, etag, size, "
    "modified, storeState, collectionOwner, collectionId, shareLink, resourceType, updated, "
    "created, NULL FROM files_view_indexed WHERE dir = ? OR (dirOrig = ? AND dirOrig != dir) ";

PVFileStorageList::PVFileStorageList(ov::db::OVDBSession& session, const ov::fs::OVPath& directory,
                                     bool /*recursive*/) {
  std::vector<PVFile> records;
  const std::string text = directory.toString();
  PVSqlRunner::run(session, QUERY, {text, text}, ov::db::into(records));
  addAll(records);
}

PVFileStorageList::PVFileStorageList(const std::vector<PVFile>& records) { addAll(records); }

PVFileStorageList::~PVFileStorageList() = default;

ov::fs::OVPath PVFileStorageList::getDirectory() const { return ov::fs::OVPath(); }

ov::fs::OVPath PVFileStorageList::getRoot() const { return ov::fs::OVPath(); }

void PVFileStorageList::addAll(const std::vector<PVFile>& records) {
  for (const PVFile& record : records) {
    if (record.isDirectory) {
      addDir(record);
    } else {
      addFile(record);
    }
  }
}

}  // namespace pv
