/*
 * Manages the buffer with the C heap; a size of 0 still requests one byte, because a zero-byte
 * realloc may free the block and return null.
 */
#include "runtime/base/OVData.h"

#include <cstdlib>

namespace ov {

OVData::OVData() = default;

OVData::OVData(uint8_t* data, uint32_t size) : _data(data), _size(size) {}

OVData::OVData(uint32_t size) : _data(static_cast<uint8_t*>(std::malloc(size ? size : 1))) {
  if (_data) _size = size;
}

OVData::~OVData() {
  std::free(_data);
  _data = nullptr;
  _size = 0;
}

bool OVData::resize(uint32_t size) {
  void* block = std::realloc(_data, size ? size : 1);
  // On failure realloc leaves the old block valid, so _data must not be overwritten before this
  // check.
  if (!block) return false;
  _data = static_cast<uint8_t*>(block);
  _size = size;
  return true;
}

}  // namespace ov
