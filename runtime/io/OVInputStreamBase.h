#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/io/OVIInputStreamBase.h"

namespace ov {

// Common state of the runtime's byte input streams.
class OV_API OVInputStreamBase : public OVIInputStreamBase {
 public:
  ~OVInputStreamBase() override;

  int64_t getFixedSize() override { return _fixedSize; }
  // True when the size is known and not 0 (an empty file has no fixed size).
  bool hasFixedSize() override { return getFixedSize() != 0; }
  bool isValid() override { return _valid; }
  std::string getShareLink() override { return std::string(); }
  // Bytes read since the last reset.
  int64_t getTotalReadSize() const { return _totalReadSize; }

 protected:
  OVInputStreamBase();
  void setFixedSize(int64_t size) { _fixedSize = size; }

  bool _valid = false;
  int64_t _totalReadSize = 0;
  int64_t _fixedSize = 0;
};

}  // namespace ov
