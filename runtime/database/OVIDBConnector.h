#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/database/OVIDBSessionProvider.h"

namespace ov {
namespace db {

// A named factory of sessions of one database driver.
class OV_API OVIDBConnector {
 public:
  virtual ~OVIDBConnector() = default;
  // The name the connector is registered under; stable for its lifetime.
  virtual const std::string& name() const = 0;
  // Opens a connection; failures of the driver are thrown.
  virtual OVAutoPtr<OVIDBSessionProvider> createSession(const std::string& connectionString,
                                                        uint64_t timeout) = 0;
};

}  // namespace db
}  // namespace ov
