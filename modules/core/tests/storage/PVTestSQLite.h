#pragma once

#include <memory>

#include "runtime/database/OVDBConnectionFactory.h"
#include "runtime/database/sqlite/OVDBSQLiteConnector.h"

namespace pvtest {

// Registers the connector every store opens its database through.
inline void useSQLite() {
  ov::db::OVDBConnectionFactory::instance().add(std::make_unique<ov::db::OVDBSQLiteConnector>());
}

}  // namespace pvtest
