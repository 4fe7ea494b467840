/*
 * Implements the atomic count behind retain() and release().
 */
#include "runtime/base/OVRef.h"

namespace ov {

OVRef::OVRef() : _count(1) {}

OVRef::OVRef(const OVRef&) : _count(1) {}

OVRef& OVRef::operator=(const OVRef&) { return *this; }

OVRef::~OVRef() = default;

void OVRef::retain() { _count.fetch_add(1, std::memory_order_relaxed); }

void OVRef::release() {
  // fetch_sub yields the old count, so 1 means the last; acq_rel lets the destructor see writes
  // made before other threads' releases.
  if (_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

uint32_t OVRef::getReferenceCount() const {
  return static_cast<uint32_t>(_count.load(std::memory_order_relaxed));
}

OVObjectRef::OVObjectRef() = default;

bool OVObjectRef::init() { return true; }

}  // namespace ov
