#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ov {
namespace db {

// A value handed to the database apart from the SQL text, for one "?" placeholder.
// Every value that comes from outside the program (file and folder names, server
// texts, rules) travels this way so that it can never change what the SQL does.
//
// Placeholders are numbered in the order they appear in the statement's whole text;
// with a text of several statements each compiled statement takes the next values.
// Integers of any width are stored as signed 64-bit (an unsigned 64-bit value keeps
// its bits and reads back unchanged through readUInt64); bool is 0 or 1.
struct OVDBBinding {
  using Blob = std::vector<uint8_t>;
  using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

  Value value;
};

// The SQL NULL.
inline OVDBBinding paramNull() { return OVDBBinding{OVDBBinding::Value{}}; }

template <class T, std::enable_if_t<std::is_integral<T>::value, int> = 0>
OVDBBinding param(T value) {
  return OVDBBinding{OVDBBinding::Value{static_cast<int64_t>(value)}};
}

template <class T, std::enable_if_t<std::is_floating_point<T>::value, int> = 0>
OVDBBinding param(T value) {
  return OVDBBinding{OVDBBinding::Value{static_cast<double>(value)}};
}

// Text is bound byte for byte (UTF-8 expected, embedded zero bytes kept).
inline OVDBBinding param(const std::string& text) { return OVDBBinding{OVDBBinding::Value{text}}; }
inline OVDBBinding param(std::string&& text) {
  return OVDBBinding{OVDBBinding::Value{std::move(text)}};
}
// A null pointer binds NULL.
inline OVDBBinding param(const char* text) { return text ? param(std::string(text)) : paramNull(); }
inline OVDBBinding param(std::nullptr_t) { return paramNull(); }

inline OVDBBinding paramBlob(OVDBBinding::Blob bytes) {
  return OVDBBinding{OVDBBinding::Value{std::move(bytes)}};
}

// An empty optional binds NULL.
template <class T>
OVDBBinding param(const std::optional<T>& value) {
  return value ? param(*value) : paramNull();
}

}  // namespace db
}  // namespace ov
