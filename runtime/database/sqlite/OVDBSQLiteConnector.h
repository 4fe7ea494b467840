#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVIDBConnector.h"

namespace ov {
namespace db {

// The SQLite driver's connector, registered under "sqlite"; the connection
// string is the database file path.
class OV_API OVDBSQLiteConnector : public OVIDBConnector {
 public:
  static const std::string NAME;

  OVDBSQLiteConnector();
  OVDBSQLiteConnector(const OVDBSQLiteConnector& other);
  ~OVDBSQLiteConnector() override;

  const std::string& name() const override;
  // An open connection to `path` (created when missing); open failures are thrown.
  OVAutoPtr<OVIDBSessionProvider> createSession(const std::string& path, uint64_t timeout) override;

  // `text` with every single quote doubled, for placing inside a quoted literal.
  // Kept for existing SQL; new code binds outside values instead (param()).
  static std::string escape(const std::string& text);
};

}  // namespace db
}  // namespace ov
