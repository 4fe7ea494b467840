#include "modules/core/src/storage/PVFileStorageList.h"

#include <utility>

#include "modules/core/src/storage/PVFileExtraction.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVException.h"

namespace pv {

// The display columns, then a NULL for the placeholder flag the reader expects.
#define PV_STORED_LIST_COLUMNS                                                                \
  "SELECT localUid, pathOrig as path, pathOrig, dir, dirOrig, parentId, itemId, localState, " \
  "remoteState, isDirectory, pathRename, displayName, displayNameRename, hash, etag, size, "  \
  "modified, storeState, collectionOwner, collectionId, shareLink, resourceType, updated, "   \
  "created, NULL FROM files_view_indexed "

// The rows shown in the folder: those whose stored folder is shown under its own path,
// and those shown there under another. A row whose stored folder path is the text but
// whose folder is shown elsewhere is another folder's (one the server gave a new name
// whose old one another folder took).
const char* const PVFileStorageList::QUERY =
    PV_STORED_LIST_COLUMNS "WHERE (dir = ? AND dirOrig = dir) OR (dirOrig = ? AND dirOrig != dir) ";

const char* const PVFileStorageList::STORED_FOLDER_QUERY = PV_STORED_LIST_COLUMNS "WHERE dir = ? ";

#undef PV_STORED_LIST_COLUMNS

ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> PVFileStorageList::rowsInto(
    PVFileStorageList& list) {
  // The rows go straight into the list, one new record per row, moved in.
  return ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>(
      new PVEachRecordExtraction([&list](PVFile&& record) {
        if (record.isDirectory) {
          list.addDir(std::move(record));
        } else {
          list.addFile(std::move(record));
        }
      }));
}

PVFileStorageList::PVFileStorageList() = default;

PVFileStorageList::PVFileStorageList(ov::db::OVDBSession& session, const ov::fs::OVPath& directory,
                                     bool /*recursive*/) {
  const std::string text = directory.toString();
  PVSqlRunner::run(session, QUERY, {text, text}, rowsInto(*this));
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
