/*
 * Keeps connectors by name in one map and opens sessions through them. One mutex guards the map
 * and stays held while a connector opens its session, so a connector must not call back into the
 * factory from there.
 */
#include "runtime/database/OVDBConnectionFactory.h"

#include <fmt/format.h>

#include "runtime/base/OVException.h"

namespace ov {
namespace db {

OVDBConnectionFactory& OVDBConnectionFactory::instance() {
  static OVDBConnectionFactory factory;
  return factory;
}

OVDBConnectionFactory::OVDBConnectionFactory() = default;
OVDBConnectionFactory::~OVDBConnectionFactory() = default;

void OVDBConnectionFactory::add(std::unique_ptr<OVIDBConnector> connector) {
  if (!connector) throw OVNullPointerException(0);
  std::shared_ptr<OVIDBConnector> shared(std::move(connector));
  std::lock_guard<std::mutex> lock(_mutex);
  // Read before the pointer is moved into the map; emplace keeps an existing entry.
  std::string name = shared->name();
  _connectors.emplace(name, std::move(shared));
}

void OVDBConnectionFactory::remove(const std::string& name) {
  // Declared before the lock, so a connector released here is destroyed after the mutex is
  // unlocked.
  std::shared_ptr<OVIDBConnector> removed;
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _connectors.find(name);
  if (it == _connectors.end()) return;
  removed = std::move(it->second);
  _connectors.erase(it);
}

OVDBSession OVDBConnectionFactory::create(const std::string& name,
                                          const std::string& connectionString, uint64_t timeout) {
  std::lock_guard<std::mutex> lock(_mutex);
  auto it = _connectors.find(name);
  if (it == _connectors.end()) {
    throw OVException(fmt::format("Unknown connector {0}: {1}", name, connectionString), 0);
  }
  return OVDBSession(it->second->createSession(connectionString, timeout));
}

}  // namespace db
}  // namespace ov
