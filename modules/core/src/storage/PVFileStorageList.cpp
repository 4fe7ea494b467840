#include "modules/core/src/storage/PVFileStorageList.h"

#include <utility>

#include "modules/core/src/storage/PVFileExtraction.h"
#include "modules/core/src/storage/PVSqlRunner.h"
#include "runtime/base/OVException.h"

namespace pv {

// The display columns, then a NULL for the placeholder flag the reader expects.
const char* const PVFileStorageList::QUERY =
    "SELECT localUid, pathOrig as path, pathOrig, dir, dirOrig, parentId, itemId, localState, "
    "remoteState, isDirectory, pathRename, displayName, displayNameRename, hash, etag, size, "
    "modified, storeState, collectionOwner, collectionId, shareLink, resourceType, updated, "
    "created, NULL FROM files_view_indexed WHERE dir = ? OR (dirOrig = ? AND dirOrig != dir) ";

namespace {

// Reads the rows of QUERY straight into the list, one new record per row, moved in.
class ListRowsExtraction : public ov::db::OVDBAbstractExtraction {
 public:
  explicit ListRowsExtraction(PVFileStorageList& list) : _list(list) {}

  uint64_t columnsUsed() const override { return PV_FILE_RECORD_COLUMNS; }
  uint64_t rowsExtracted() override { return _rows; }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw ov::OVNullPointerException(0);
    static const PVFile defaults;
    PVFile record;
    readFileRecord(pos, record, defaults, _extractor);
    ++_rows;
    if (record.isDirectory) {
      _list.addDir(std::move(record));
    } else {
      _list.addFile(std::move(record));
    }
    return 1;
  }

 private:
  PVFileStorageList& _list;
  uint64_t _rows = 0;
};

}  // namespace

ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> PVFileStorageList::rowsInto(
    PVFileStorageList& list) {
  return ov::OVSharedPtr<ov::db::OVDBAbstractExtraction>(new ListRowsExtraction(list));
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
