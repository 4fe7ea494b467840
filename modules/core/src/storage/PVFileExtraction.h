#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBAbstractExtraction.h"
#include "runtime/database/OVDBExtraction.h"
#include "runtime/database/OVDBTypeHandler.h"

namespace pv {

// The number of columns a stored record is read from: the 24 record columns of the
// journal view followed by isPlaceholder.
constexpr uint64_t PV_FILE_RECORD_COLUMNS = 25;

// Reads one row of the record columns, starting at column `pos`, into `record`.
// A NULL column gives the field of `defaults`; a NULL or empty hash or etag leaves
// the field as it is; fields without a column (absolute path, collection flags)
// are not touched. A query without the isPlaceholder column reads it as NULL.
// Throws ov::OVNullPointerException when `extractor` is empty, and the errors of
// PVHash::setPackedHash for a malformed stored hash.
OV_API void readFileRecord(uint64_t pos, PVFile& record, const PVFile& defaults,
                           const ov::OVSharedPtr<ov::db::OVDBAbstractExtractor>& extractor);

// An extraction that reads each row into a record of its own and hands it, moved, to
// `each` as it is read: no list of the rows is ever held. `each` must outlive it.
class OV_API PVEachRecordExtraction : public ov::db::OVDBAbstractExtraction {
 public:
  using Each = std::function<void(PVFile&&)>;
  explicit PVEachRecordExtraction(Each each) : _each(std::move(each)) {}

  uint64_t columnsUsed() const override { return PV_FILE_RECORD_COLUMNS; }
  uint64_t rowsExtracted() override { return _rows; }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override;

 private:
  Each _each;
  uint64_t _rows = 0;
};

}  // namespace pv

namespace ov {
namespace db {

// A stored record takes the record columns from its position onwards, so
// OVDBExtraction<pv::PVFile> reads one record (every row overwrites it; without a
// row it keeps its value) and OVDBExtraction<std::vector<pv::PVFile>> appends an
// empty record per row and reads the row into it.
template <>
struct OVDBTypeHandler<pv::PVFile> {
  static constexpr uint64_t size() { return pv::PV_FILE_RECORD_COLUMNS; }
  static void extract(uint64_t pos, pv::PVFile& value, const pv::PVFile& defaultValue,
                      const OVSharedPtr<OVDBAbstractExtractor>& extractor) {
    pv::readFileRecord(pos, value, defaultValue, extractor);
  }
};

}  // namespace db
}  // namespace ov
