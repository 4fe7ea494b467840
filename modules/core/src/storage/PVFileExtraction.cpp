/*
 * Maps a result row to a PVFile purely by column position, so a query must select the 25 columns
 * in exactly the order read here. PVEachRecordExtraction calls readFileRecord once per row with a
 * fresh record and passes the result to its callback before returning. Both throw when there is no
 * extractor.
 */
#include "modules/core/src/storage/PVFileExtraction.h"

#include "runtime/base/OVException.h"

namespace pv {

namespace {

void readText(ov::db::OVDBAbstractExtractor& reader, uint64_t pos, std::string& field,
              const std::string& defaultValue) {
  if (!reader.readString(pos, field)) field = defaultValue;
}

void readHash(ov::db::OVDBAbstractExtractor& reader, uint64_t pos, PVHash& field) {
  std::string packed;
  // For a NULL or empty column the field keeps what it held, so a caller that reuses a record has
  // to clear its hashes first.
  if (reader.readString(pos, packed) && !packed.empty()) field.setPackedHash(packed);
}

}  // namespace

void readFileRecord(uint64_t pos, PVFile& record, const PVFile& defaults,
                    const ov::OVSharedPtr<ov::db::OVDBAbstractExtractor>& extractor) {
  if (!extractor) throw ov::OVNullPointerException(0);
  ov::db::OVDBAbstractExtractor& reader = *extractor;

  // Columns are offsets from pos: with pos 25, localUid comes from column 25 and isPlaceholder
  // from column 49.
  readText(reader, pos + 0, record.localUid, defaults.localUid);
  readText(reader, pos + 1, record.path, defaults.path);
  readText(reader, pos + 2, record.pathOrig, defaults.pathOrig);
  readText(reader, pos + 3, record.dir, defaults.dir);
  readText(reader, pos + 4, record.dirOrig, defaults.dirOrig);
  readText(reader, pos + 5, record.parentId, defaults.parentId);
  readText(reader, pos + 6, record.itemId, defaults.itemId);

  int32_t number = 0;
  // A NULL state becomes 0 here and in the next line, not the state held in defaults.
  record.localState = static_cast<PVFile::State>(reader.readInt32(pos + 7, number) ? number : 0);
  record.remoteState = static_cast<PVFile::State>(reader.readInt32(pos + 8, number) ? number : 0);
  ov::db::extractValue(pos + 9, record.isDirectory, defaults.isDirectory, extractor);

  readText(reader, pos + 10, record.pathRename, defaults.pathRename);
  readText(reader, pos + 11, record.displayName, defaults.displayName);
  readText(reader, pos + 12, record.displayNameRename, defaults.displayNameRename);
  readHash(reader, pos + 13, record.hash);
  readHash(reader, pos + 14, record.etag);

  int64_t size = 0;
  record.size = reader.readInt64(pos + 15, size) ? size : defaults.size;
  readText(reader, pos + 16, record.modified, defaults.modified);
  // PVFile::state returns a callable for the stored number, which is applied to the record at
  // once; NULL counts as 0 here too.
  PVFile::state(static_cast<PVFile::StoreState>(reader.readInt32(pos + 17, number) ? number : 0))(
      record);

  readText(reader, pos + 18, record.collectionOwner, defaults.collectionOwner);
  readText(reader, pos + 19, record.collectionId, defaults.collectionId);
  readText(reader, pos + 20, record.shareLink, defaults.shareLink);
  readText(reader, pos + 21, record.resourceType, defaults.resourceType);
  readText(reader, pos + 22, record.updated, defaults.updated);
  readText(reader, pos + 23, record.created, defaults.created);
  record.isPlaceholder = reader.readInt32(pos + 24, number) ? number : defaults.isPlaceholder;
}

uint64_t PVEachRecordExtraction::extractRow(uint64_t pos) {
  if (!_extractor) throw ov::OVNullPointerException(0);
  static const PVFile defaults;
  // A new record for each row keeps a hash or etag of the previous row from showing up where the
  // column is NULL.
  PVFile record;
  readFileRecord(pos, record, defaults, _extractor);
  // The row is counted before the callback runs, so it stays counted when the callback throws.
  ++_rows;
  _each(std::move(record));
  return 1;
}

}  // namespace pv
