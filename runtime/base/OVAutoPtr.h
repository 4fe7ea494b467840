#pragma once

#include <utility>

#include "runtime/base/OVException.h"

namespace ov {

// Smart pointer over OVRef objects. Taking a raw pointer adopts the count it brings
// (a fresh object's 1); copies retain; destruction and reassignment release.
// Member access on an empty pointer throws OVNullPointerException (code 0).
template <class T, class U = T>
class OVAutoPtr {
 public:
  OVAutoPtr() = default;
  OVAutoPtr(T* ptr) : _ptr(ptr) {}  // NOLINT: adopting a fresh object reads naturally
  OVAutoPtr(const OVAutoPtr& other) : _ptr(other._ptr) {
    if (_ptr) _ptr->retain();
  }
  OVAutoPtr(OVAutoPtr&& other) noexcept : _ptr(other._ptr) { other._ptr = nullptr; }
  template <class V, class W>
  OVAutoPtr(const OVAutoPtr<V, W>& other) : _ptr(other.get()) {  // NOLINT: upcast
    if (_ptr) _ptr->retain();
  }
  ~OVAutoPtr() {
    if (_ptr) _ptr->release();
  }

  OVAutoPtr& operator=(const OVAutoPtr& other) {
    if (this == &other) return *this;
    T* previous = _ptr;
    _ptr = other._ptr;
    if (_ptr) _ptr->retain();
    if (previous) previous->release();
    return *this;
  }
  OVAutoPtr& operator=(OVAutoPtr&& other) noexcept {
    if (this != &other) {
      T* previous = _ptr;
      _ptr = other._ptr;
      other._ptr = nullptr;
      if (previous) previous->release();
    }
    return *this;
  }
  // Adopts `ptr` without retaining it; the same pointer again changes nothing.
  OVAutoPtr& operator=(T* ptr) {
    if (ptr == _ptr) return *this;
    T* previous = _ptr;
    _ptr = ptr;
    if (previous) previous->release();
    return *this;
  }

  T* operator->() const { return checked(); }
  T& operator*() const { return *checked(); }
  T* get() const { return _ptr; }
  explicit operator bool() const { return _ptr != nullptr; }
  bool isNull() const { return _ptr == nullptr; }

  // Exchanges the held pointers without touching any count.
  void swap(OVAutoPtr& other) noexcept { std::swap(_ptr, other._ptr); }

 private:
  T* checked() const {
    if (!_ptr) throw OVNullPointerException(0);
    return _ptr;
  }

  T* _ptr = nullptr;
};

template <class T, class U, class V, class W>
bool operator==(const OVAutoPtr<T, U>& a, const OVAutoPtr<V, W>& b) {
  return a.get() == b.get();
}
template <class T, class U, class V, class W>
bool operator!=(const OVAutoPtr<T, U>& a, const OVAutoPtr<V, W>& b) {
  return a.get() != b.get();
}

}  // namespace ov
