#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBAbstractExtraction.h"

namespace pv {

// Two text columns into a map; the first row of each key stays (a NULL column
// reads as the empty text). Used by the stores for name/value and path/name rows.
class OV_API PVFirstRowMapExtraction : public ov::db::OVDBAbstractExtraction {
 public:
  // `target` is emptied and must outlive the statement's execution.
  explicit PVFirstRowMapExtraction(std::map<std::string, std::string>& target);

  uint64_t columnsUsed() const override { return 2; }
  uint64_t rowsExtracted() override { return _target->size(); }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override;

 private:
  std::map<std::string, std::string>* _target;
};

}  // namespace pv
