/*
 * Converts a storage quota between two sizes and their text form, so that written text reads back
 * as the same pair.
 */
#include "modules/core/src/common/PVUserQuota.h"

#include <vector>

#include "runtime/utils/OVNumber.h"
#include "runtime/utils/OVString.h"

namespace pv {
namespace internal {

PVUserQuotaValue::PVUserQuotaValue(int64_t usedSize, int64_t availableSize)
    : _usedSize(usedSize), _availableSize(availableSize) {}

PVUserQuotaValue::PVUserQuotaValue(const std::string& text) { assign(text); }

void PVUserQuotaValue::assign(const std::string& text) {
  std::vector<int64_t> numbers;
  ov::OVString::split(text, ";", [&numbers](const std::string& piece) {
    int64_t number = 0;
    if (ov::OVNumber::tryParseLongLong(piece, number)) numbers.push_back(number);
  });
  // Only pieces that parsed are counted, so "10;x;20" still sets 10 and 20, while "10" changes
  // neither field.
  if (numbers.size() != 2) return;
  _usedSize = numbers[0];
  _availableSize = numbers[1];
}

PVUserQuotaValue::operator std::string() const {
  return std::to_string(_usedSize) + ";" + std::to_string(_availableSize);
}

}  // namespace internal
}  // namespace pv
