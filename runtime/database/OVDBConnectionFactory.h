#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/database/OVIDBConnector.h"

namespace ov {
namespace db {

// The process-wide registry of database connectors, by name. Thread-safe; the
// program registers its connectors at start-up.
class OV_API OVDBConnectionFactory {
 public:
  static OVDBConnectionFactory& instance();

  OVDBConnectionFactory(const OVDBConnectionFactory&) = delete;
  OVDBConnectionFactory& operator=(const OVDBConnectionFactory&) = delete;

  // Registers `connector` under its name. When the name is taken the registry is
  // left as it is and `connector` is destroyed before add returns.
  void add(std::unique_ptr<OVIDBConnector> connector);
  // Unregisters `name`; an unknown name does nothing. The connector is destroyed
  // when nothing uses it any more.
  void remove(const std::string& name);
  // Opens a session through the connector registered as `name`. Connections are
  // opened one at a time. Throws OVException "Unknown connector {name}: {connection
  // string}" (code 0) for an unknown name; the driver's failures pass through.
  OVDBSession create(const std::string& name, const std::string& connectionString,
                     uint64_t timeout);

 private:
  OVDBConnectionFactory();
  ~OVDBConnectionFactory();

  std::mutex _mutex;
  std::map<std::string, std::shared_ptr<OVIDBConnector>> _connectors;
};

}  // namespace db
}  // namespace ov
