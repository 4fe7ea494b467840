#pragma once

#include <cstdint>

#include "runtime/base/OVExport.h"
#include "runtime/io/OVIStream.h"

namespace ov {

// A character output stream.
class OV_API OVIOutputStreamBase : public virtual OVIStream {
 public:
  ~OVIOutputStreamBase() override;

  virtual void reserve(uint64_t size) = 0;
  // Writes `length` bytes; false when the stream cannot take them.
  virtual bool write(const char* buffer, uint64_t length) = 0;
  // Hands what was written to the system; false when it refused (full disk).
  virtual bool flush() = 0;

 protected:
  OVIOutputStreamBase();
};

}  // namespace ov
