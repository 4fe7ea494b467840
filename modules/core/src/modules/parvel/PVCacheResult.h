#pragma once

#include <cstdint>
#include <string>

#include "runtime/database/OVDBTypeHandler.h"

namespace pv {

// One lookup of the reply cache: the stored value and whether it is still fresh.
// A missing row reads as an empty value that is not valid.
struct PVCacheResult {
  std::string value;
  bool isValid = false;
};

}  // namespace pv

namespace ov {
namespace db {

// A cache lookup reads two columns: the value text, then the freshness flag.
template <>
struct OVDBTypeHandler<pv::PVCacheResult> {
  static constexpr uint64_t size() { return 2; }
  static void extract(uint64_t pos, pv::PVCacheResult& result,
                      const pv::PVCacheResult& defaultValue,
                      const OVSharedPtr<OVDBAbstractExtractor>& extractor) {
    extractValue(pos, result.value, defaultValue.value, extractor);
    extractValue(pos + 1, result.isValid, defaultValue.isValid, extractor);
  }
};

}  // namespace db
}  // namespace ov
