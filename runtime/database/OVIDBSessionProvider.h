#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"

namespace ov {
namespace db {

class OVIDBStatement;

// One open connection of some driver. Reference counted: sessions and every
// statement created from it hold a count, so the connection lives until the last of
// them is gone. Belongs to one thread at a time.
class OV_API OVIDBSessionProvider : public OVRef {
 public:
  ~OVIDBSessionProvider() override;

  // A new statement over this connection. Throws OVException with the connection
  // string as message when the connection is closed.
  virtual OVAutoPtr<OVIDBStatement> createStatement() = 0;
  // Opens `connectionString`, or the stored one when it is empty.
  virtual void open(const std::string& connectionString) = 0;
  virtual void close() = 0;
  // close(), then open() of the stored connection string.
  virtual void reconnect();
  virtual bool isConnected() = 0;

  const std::string& getConnectionString() const { return _connectionString; }
  uint64_t getTimeout() const { return _timeout; }

 protected:
  OVIDBSessionProvider(const std::string& connectionString, uint64_t timeout);
  // Throws OVException "Session already exists!" while connected.
  void setConnectionString(const std::string& connectionString);

 private:
  std::string _connectionString;
  uint64_t _timeout;
};

}  // namespace db
}  // namespace ov
