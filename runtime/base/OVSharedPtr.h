#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "runtime/base/OVException.h"

namespace ov {

// The separately allocated count of an OVSharedPtr; changed only atomically.
class OVReferenceCounter {
 public:
  OVReferenceCounter() : _count(1) {}
  void add() { _count.fetch_add(1, std::memory_order_relaxed); }
  // Returns the value before the decrement.
  int32_t sub() { return _count.fetch_sub(1, std::memory_order_acq_rel); }
  int32_t count() const { return _count.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> _count;
};

template <class T>
struct OVReleasePolicy {
  static void release(T* object) { delete object; }
};

// Shared pointer for objects handed between threads. Every instance, empty ones
// included, owns or shares a heap counter; copies may be made and dropped on
// different threads at once. One OVSharedPtr object is not assigned concurrently.
template <class T, class C = OVReferenceCounter, class R = OVReleasePolicy<T>>
class OVSharedPtr {
 public:
  OVSharedPtr() : _counter(new C), _object(nullptr) {}
  explicit OVSharedPtr(T* object) : _counter(new C), _object(object) {}
  OVSharedPtr(const OVSharedPtr& other) : _counter(other._counter), _object(other._object) {
    _counter->add();
  }
  ~OVSharedPtr() { releaseAll(); }

  OVSharedPtr& operator=(const OVSharedPtr& other) {
    if (this == &other) return *this;
    OVSharedPtr copy(other);
    swap(copy);
    return *this;
  }

  // Holds `object` with a fresh counter; the previous content is released.
  void reset(T* object = nullptr) {
    OVSharedPtr fresh(object);
    swap(fresh);
  }

  void swap(OVSharedPtr& other) noexcept {
    std::swap(_counter, other._counter);
    std::swap(_object, other._object);
  }

  T* operator->() const { return checked(); }
  T& operator*() const { return *checked(); }
  T* get() const { return _object; }
  explicit operator bool() const { return _object != nullptr; }
  bool isNull() const { return _object == nullptr; }
  int32_t referenceCount() const { return _counter ? _counter->count() : 0; }

 private:
  T* checked() const {
    if (!_object) throw OVNullPointerException(0);
    return _object;
  }

  void releaseAll() {
    if (!_counter) return;
    if (_counter->sub() == 1) {
      if (_object) R::release(_object);
      delete _counter;
    }
    _object = nullptr;
    _counter = nullptr;
  }

  C* _counter;
  T* _object;
};

}  // namespace ov
