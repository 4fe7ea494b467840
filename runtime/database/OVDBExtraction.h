/*
 * Stores result rows in a caller's variable, vector or map. Each into() wraps the target's address
 * in an extraction; the statement then calls extractRow per row, which leaves conversion and NULL
 * handling to OVDBTypeHandler and the column reader. Vector and map targets are not cleared, so
 * rows are added to what they already hold, also when the statement runs again.
 */
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBAbstractExtraction.h"
#include "runtime/database/OVDBTypeHandler.h"

namespace ov {
namespace db {

// Typed extraction into a caller's variable, which must outlive the statement's
// execution. A scalar target holds the last row's value; a NULL column gives the
// default value. Reading uses OVDBTypeHandler<T>.
template <class T>
class OVDBExtraction : public OVDBAbstractExtraction {
 public:
  explicit OVDBExtraction(T* target, const T& defaultValue = T())
      : _target(target), _default(defaultValue) {
    if (!_target) throw OVNullPointerException(0);
  }

  uint64_t columnsUsed() const override { return OVDBTypeHandler<T>::size(); }
  uint64_t rowsExtracted() override { return _extracted ? 1 : 0; }
  uint64_t rowCapacity() override { return 1; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw OVNullPointerException(0);
    // Set before the read, so a row counts as taken even when its read throws.
    _extracted = true;
    OVDBTypeHandler<T>::extract(pos, *_target, _default, _extractor);
    return 1;
  }
  void resetExtracted() override { _extracted = false; }

 private:
  T* _target;
  T _default;
  bool _extracted = false;
};

// Appends one element per row; a NULL column leaves the default element.
template <class T, class A>
class OVDBExtraction<std::vector<T, A>> : public OVDBAbstractExtraction {
 public:
  explicit OVDBExtraction(std::vector<T, A>* target, const T& defaultValue = T())
      : _target(target), _default(defaultValue) {
    if (!_target) throw OVNullPointerException(0);
  }

  uint64_t columnsUsed() const override { return OVDBTypeHandler<T>::size(); }
  // Counts elements that were there before the run too: 2 old ones and 3 rows give 5.
  uint64_t rowsExtracted() override { return _target->size(); }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw OVNullPointerException(0);
    // The element is added first and then filled in place, so a read that throws leaves it behind
    // in the vector.
    _target->push_back(_default);
    OVDBTypeHandler<T>::extract(pos, _target->back(), _default, _extractor);
    return 1;
  }

 private:
  std::vector<T, A>* _target;
  T _default;
};

// Key columns followed by value columns; a later row with the same key replaces
// the earlier value.
template <class K, class V, class C, class A>
class OVDBExtraction<std::map<K, V, C, A>> : public OVDBAbstractExtraction {
 public:
  explicit OVDBExtraction(std::map<K, V, C, A>* target, const K& defaultKey = K(),
                          const V& defaultValue = V())
      : _target(target), _defaultKey(defaultKey), _defaultValue(defaultValue) {
    if (!_target) throw OVNullPointerException(0);
  }

  uint64_t columnsUsed() const override {
    return OVDBTypeHandler<K>::size() + OVDBTypeHandler<V>::size();
  }
  // Counts distinct keys, not rows: keys 1, 2, 1 read into an empty map give 2.
  uint64_t rowsExtracted() override { return _target->size(); }
  uint64_t rowCapacity() override { return 2147483647; }
  uint64_t extractRow(uint64_t pos) override {
    if (!_extractor) throw OVNullPointerException(0);
    // Fresh copies for each row, so nothing carries over from the row before.
    K key = _defaultKey;
    V value = _defaultValue;
    OVDBTypeHandler<K>::extract(pos, key, _defaultKey, _extractor);
    // The value starts after the key's columns: with pos 2 and a one-column key, the key is read
    // from 2 and the value from 3.
    OVDBTypeHandler<V>::extract(pos + OVDBTypeHandler<K>::size(), value, _defaultValue, _extractor);
    (*_target)[key] = value;
    return 1;
  }

 private:
  std::map<K, V, C, A>* _target;
  K _defaultKey;
  V _defaultValue;
};

// Shorthands for streaming into a statement: `stmt << into(count) << now`.
template <class T>
OVSharedPtr<OVDBAbstractExtraction> into(T& target, const T& defaultValue = T()) {
  return OVSharedPtr<OVDBAbstractExtraction>(new OVDBExtraction<T>(&target, defaultValue));
}
// More specialised than the general overload, so vectors land here; the default is that of one
// element, not of the whole vector.
template <class T, class A>
OVSharedPtr<OVDBAbstractExtraction> into(std::vector<T, A>& target, const T& defaultValue = T()) {
  return OVSharedPtr<OVDBAbstractExtraction>(
      new OVDBExtraction<std::vector<T, A>>(&target, defaultValue));
}
// Takes no defaults, so the extraction falls back on K() and V().
template <class K, class V, class C, class A>
OVSharedPtr<OVDBAbstractExtraction> into(std::map<K, V, C, A>& target) {
  return OVSharedPtr<OVDBAbstractExtraction>(new OVDBExtraction<std::map<K, V, C, A>>(&target));
}

}  // namespace db
}  // namespace ov
