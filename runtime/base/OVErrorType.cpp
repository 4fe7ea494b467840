/*
 * Writes the moves by hand, because a defaulted move would leave the old status in the source.
 */
#include "runtime/base/OVErrorType.h"

#include <utility>

namespace ov {

OVErrorType::OVErrorType(int32_t status, std::string message)
    : _status(status), _message(std::move(message)) {}

OVErrorType::OVErrorType(OVErrorType&& other) noexcept
    : _status(std::exchange(other._status, 0)), _message(std::move(other._message)) {
  // The standard leaves a moved-from string's content unspecified, so it is emptied explicitly.
  other._message.clear();
}

OVErrorType& OVErrorType::operator=(OVErrorType&& other) noexcept {
  if (this != &other) {
    _status = std::exchange(other._status, 0);
    _message = std::move(other._message);
    other._message.clear();
  }
  return *this;
}

}  // namespace ov
