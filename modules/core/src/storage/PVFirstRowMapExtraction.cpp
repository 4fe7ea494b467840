/*
 * Collects a two-column query result into a map the caller owns, one row at a time.
 */
#include "modules/core/src/storage/PVFirstRowMapExtraction.h"

#include "runtime/base/OVException.h"

namespace pv {

PVFirstRowMapExtraction::PVFirstRowMapExtraction(std::map<std::string, std::string>& target)
    : _target(&target) {
  _target->clear();
}

uint64_t PVFirstRowMapExtraction::extractRow(uint64_t pos) {
  if (!_extractor) throw ov::OVNullPointerException(0);
  std::string key;
  std::string value;
  if (!_extractor->readString(pos, key)) key.clear();
  if (!_extractor->readString(pos + 1, value)) value.clear();
  // emplace leaves an existing key alone: rows (a, 1) and (a, 2) end as a = 1.
  _target->emplace(key, value);
  return 1;
}

}  // namespace pv
