#pragma once

#include <cstdint>

#include "runtime/base/OVExport.h"
#include "runtime/io/OVIOutputStreamBase.h"

namespace ov {

// Common state of the runtime's output streams.
class OV_API OVOutputStreamBase : public OVIOutputStreamBase {
 public:
  // Nothing to release: derived streams close themselves.
  ~OVOutputStreamBase() override;

  // Bytes accepted by successful writes.
  virtual uint64_t getTotalWriteSize() { return _totalWriteSize; }
  bool isValid() const { return _valid; }

 protected:
  OVOutputStreamBase();

  bool _valid = false;
  uint64_t _totalWriteSize = 0;
};

}  // namespace ov
