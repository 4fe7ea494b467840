#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace pv {
namespace internal {

// The storage quota of the account: used and available size in the unit the producing
// service reports (no conversion here); -1 means not known. Its text form is
// "{used};{available}" in decimal, e.g. "1024;4096", and "-1;-1" for a default quota.
// A plain value; no thread affinity.
class OV_API PVUserQuotaValue {
 public:
  // Both sizes -1.
  PVUserQuotaValue() = default;
  PVUserQuotaValue(int64_t usedSize, int64_t availableSize);
  // Both sizes -1, then assign(text).
  explicit PVUserQuotaValue(const std::string& text);

  // Reads a text form: the text is split at every ";", each piece read as a decimal
  // number (leading blanks and a sign allowed, reading stops at the first non-digit;
  // pieces without a digit or out of range are dropped). Exactly two numbers set used
  // and available in that order; anything else leaves the value as it was. Never throws.
  void assign(const std::string& text);
  void fromString(const std::string& text) { assign(text); }

  operator std::string() const;  // NOLINT: the text form is how the value travels

  int64_t usedSize() const { return _usedSize; }
  int64_t availableSize() const { return _availableSize; }

 private:
  int64_t _usedSize = -1;
  int64_t _availableSize = -1;
};

}  // namespace internal

// The quota as the chat service's HTTP interface reports it.
namespace meta {
class OV_API PVUserQuota : public internal::PVUserQuotaValue {
 public:
  using internal::PVUserQuotaValue::PVUserQuotaValue;
};
}  // namespace meta

// The quota as the websocket interface reports it; the same value, a distinct type.
namespace api {
class OV_API PVUserQuota : public internal::PVUserQuotaValue {
 public:
  using internal::PVUserQuotaValue::PVUserQuotaValue;
};
}  // namespace api

}  // namespace pv
