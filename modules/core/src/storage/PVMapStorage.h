#pragma once

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The folder map of the state database file: every server folder's identifier
// ("uid") with its path, in the table "folders_map".
// Not thread-safe: one thread uses a store at a time.
class OV_API PVMapStorage : public ov::OVRef {
 public:
  // Opens a connection to `databaseFile` and creates "folders_map" when missing.
  // Throws ov::OVException when either fails.
  explicit PVMapStorage(const ov::fs::OVPath& databaseFile);
  // A new store (count 1) sharing the other's connection.
  PVMapStorage(const PVMapStorage& other);
  PVMapStorage& operator=(const PVMapStorage& other);
  ~PVMapStorage() override;

  // Deletes every pair. Throws ov::OVException on a closed connection or an error.
  void removeAll();
  // Stores `path` under `uid`, replacing the path of an existing uid.
  void setMap(const std::string& uid, const std::string& path);

 private:
  std::string _tableName;
  ov::db::OVDBSession _session;
};

}  // namespace pv
