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

  // A stream with a buffer of its own may let the writer put bytes straight into it,
  // sparing the copy a write makes: room() gives an address where up to `granted`
  // (at most `wanted`, at least 1) bytes may be put, waiting for room as a write
  // waits, and commit() then takes the first `length` of them as a write would. room()
  // returns nullptr where a write would refuse. Only where inPlace() is true; the
  // defaults keep no such room.
  virtual bool inPlace() const { return false; }
  virtual char* room(uint64_t /*wanted*/, uint64_t& granted) {
    granted = 0;
    return nullptr;
  }
  virtual bool commit(uint64_t /*length*/) { return false; }

 protected:
  OVIOutputStreamBase();
};

}  // namespace ov
