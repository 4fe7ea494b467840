#pragma once

#include <cstdint>

#include "runtime/base/OVRef.h"

namespace ov {

// An owned byte buffer on the C heap (malloc/realloc/free). Handed around by
// pointer, never copied.
class OV_API OVData : public OVObjectRef {
 public:
  OVData();
  // Takes ownership of `data`, which must come from malloc.
  OVData(uint8_t* data, uint32_t size);
  // Allocates `size` bytes of undefined content.
  explicit OVData(uint32_t size);
  ~OVData() override;

  uint8_t* getData() { return _data; }
  const uint8_t* getData() const { return _data; }
  uint8_t** getDataRef() { return &_data; }
  uint32_t getSize() const { return _size; }
  uint32_t* getSizeRef() { return &_size; }

  // Keeps the first min(old, new) bytes. False, with nothing changed, when the
  // heap cannot supply the block.
  bool resize(uint32_t size);

 private:
  uint8_t* _data = nullptr;
  uint32_t _size = 0;
};

}  // namespace ov
