#include "modules/core/src/common/PVUserQuota.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Decimal reading that stops at the first non-digit; false when no digit is found or
// the number does not fit 64 bits.
bool tryParseLongLong(const std::string& text, int64_t& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  value = parsed;
  return true;
}

}  // namespace

namespace pv {
namespace internal {

PVUserQuotaValue::PVUserQuotaValue(int64_t usedSize, int64_t availableSize)
    : _usedSize(usedSize), _availableSize(availableSize) {}

PVUserQuotaValue::PVUserQuotaValue(const std::string& text) { assign(text); }

void PVUserQuotaValue::assign(const std::string& text) {
  std::vector<int64_t> numbers;
  size_t start = 0;
  while (true) {
    size_t end = text.find(';', start);
    int64_t number = 0;
    if (tryParseLongLong(text.substr(start, end - start), number)) numbers.push_back(number);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (numbers.size() != 2) return;
  _usedSize = numbers[0];
  _availableSize = numbers[1];
}

PVUserQuotaValue::operator std::string() const {
  return std::to_string(_usedSize) + ";" + std::to_string(_availableSize);
}

}  // namespace internal
}  // namespace pv
