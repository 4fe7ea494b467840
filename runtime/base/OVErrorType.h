#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"

namespace ov {

// A status and message pair, filled from a server's error reply.
class OV_API OVErrorType {
 public:
  OVErrorType() = default;
  OVErrorType(int32_t status, std::string message);
  OVErrorType(const OVErrorType&) = default;
  // Leaves the source with status 0 and an empty message.
  OVErrorType(OVErrorType&& other) noexcept;
  OVErrorType& operator=(const OVErrorType&) = default;
  OVErrorType& operator=(OVErrorType&& other) noexcept;

  int32_t status() const { return _status; }
  std::string message() const { return _message; }

 private:
  int32_t _status = 0;
  std::string _message;
};

}  // namespace ov
