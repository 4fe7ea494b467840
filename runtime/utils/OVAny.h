#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/base/OVException.h"
#include "runtime/base/OVExport.h"

namespace ov {

// A copyable value holding nothing, a bool, a signed 32-bit integer or a text: the
// value type of settings sections. Not synchronised; copies are independent.
class OV_API OVAny {
 public:
  enum class Type { EMPTY, BOOL, INT, STRING };

  OVAny() = default;
  OVAny(bool value) : _value(value) {}                      // NOLINT(google-explicit-constructor)
  OVAny(int32_t value) : _value(value) {}                   // NOLINT(google-explicit-constructor)
  OVAny(const std::string& value) : _value(value) {}        // NOLINT(google-explicit-constructor)
  OVAny(std::string&& value) : _value(std::move(value)) {}  // NOLINT
  // Without this a string literal would be taken as a bool.
  OVAny(const char* value) : _value(std::string(value ? value : "")) {}  // NOLINT

  Type type() const { return static_cast<Type>(_value.index()); }
  bool empty() const { return type() == Type::EMPTY; }
  bool isBool() const { return type() == Type::BOOL; }
  bool isInt() const { return type() == Type::INT; }
  bool isString() const { return type() == Type::STRING; }

  // A bool as "1" or "0", an integer in decimal, a text as it stands, nothing as "".
  std::string toString() const;

  // The held value when it is of type T (bool, int32_t or std::string), else null.
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&_value);
  }

  bool operator==(const OVAny& other) const { return _value == other._value; }
  bool operator!=(const OVAny& other) const { return _value != other._value; }

 private:
  std::variant<std::monostate, bool, int32_t, std::string> _value;
};

// The held value of type T (bool, int32_t or std::string). Throws OVBadCastException
// with "OVRefAnyCast: Failed to convert between const OVAny types" when `any` holds
// nothing or another type.
template <typename T>
const T& OVRefAnyCast(const OVAny& any) {
  const T* value = any.get<T>();
  if (value == nullptr)
    throw OVBadCastException("OVRefAnyCast: Failed to convert between const OVAny types", 0);
  return *value;
}

// A copy of the held value of type T; throws as OVRefAnyCast.
template <typename T>
T OVAnyCast(const OVAny& any) {
  return OVRefAnyCast<T>(any);
}

}  // namespace ov
