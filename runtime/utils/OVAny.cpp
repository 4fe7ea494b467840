/*
 * Turns a held value into text by switching on its type, so each get() asks for the type actually
 * held.
 */
#include "runtime/utils/OVAny.h"

#include <fmt/format.h>

namespace ov {

std::string OVAny::toString() const {
  switch (type()) {
    case Type::BOOL:
      return *get<bool>() ? "1" : "0";
    case Type::INT:
      return fmt::format("{}", *get<int32_t>());
    case Type::STRING:
      return *get<std::string>();
    case Type::EMPTY:
      break;
  }
  return std::string();
}

}  // namespace ov
