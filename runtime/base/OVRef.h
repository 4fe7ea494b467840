#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/base/OVExport.h"

namespace ov {

// Intrusive reference-counted base. Born with a count of 1; the last release()
// deletes the object through its virtual destructor, so instances live on the heap.
// The count is atomic, but an object held by OVAutoPtr still belongs to one thread
// at a time: atomicity only keeps hand-overs free of data races.
// A subclass that allows copies gets them with defaulted members: the copy is a new
// object with a count of 1, and assignment never touches either count.
class OV_API OVRef {
 public:
  virtual ~OVRef();

  void retain();
  // Drops one count; at 0 the object is deleted and must not be touched again.
  void release();
  uint32_t getReferenceCount() const;

 protected:
  OVRef();
  OVRef(const OVRef&);
  OVRef& operator=(const OVRef&);

 private:
  std::atomic<int32_t> _count;
};

// An OVRef with a second construction step.
class OV_API OVObjectRef : public OVRef {
 public:
  OVObjectRef();
  virtual bool init();
};

}  // namespace ov
