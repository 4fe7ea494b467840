#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {
namespace db {

// Description of one result column of a compiled statement.
struct OV_API OVDBColumnMetadata {
  // Codes of the declared column types; 9, 12 and 14 are reserved and never produced.
  enum OVColumnDataType {
    FDT_BOOL = 0,
    FDT_INT8 = 1,
    FDT_UINT8 = 2,
    FDT_INT16 = 3,
    FDT_UINT16 = 4,
    FDT_INT32 = 5,
    FDT_UINT32 = 6,
    FDT_INT64 = 7,
    FDT_UINT64 = 8,
    FDT_FLOAT = 9,
    FDT_DOUBLE = 10,
    FDT_STRING = 11,
    FDT_WSTRING = 12,
    FDT_BLOB = 13,
    FDT_CLOB = 14,
    FDT_DATE = 15,
    FDT_TIME = 16,
    FDT_TIMESTAMP = 17,
  };

  std::string name;
  uint64_t position = 0;
  OVColumnDataType type = FDT_STRING;
};

}  // namespace db
}  // namespace ov
