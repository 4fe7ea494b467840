#pragma once

#include <cstdint>
#include <string>

#include "modules/core/src/common/PVIACLNotification.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"

namespace pv {

// The permission set of addACL: 1 read, 2 write, 4 all, 8 full. Its named values are
// defined with the sharing manager, as `enum PVACLUserPermissions : int32_t`.
enum PVACLUserPermissions : int32_t;

// Sharing (access rights) of server folders, reporting to one handler.
// Not thread-safe: setEventHandler is called before the manager's worker runs jobs
// that report to the handler. A copy shares its handler.
class OV_API PVIACLManager {
 public:
  PVIACLManager();
  PVIACLManager(const PVIACLManager& other);
  PVIACLManager& operator=(const PVIACLManager& other);
  virtual ~PVIACLManager();

  // The same as the four-argument form with `flag` false.
  virtual void getACLUsers(const std::string& path, bool isOwner, bool preview) = 0;
  // Loads the access list of `path`; with `preview` the handler first receives what
  // is already known.
  virtual void getACLUsers(const std::string& path, bool isOwner, bool preview, bool flag) = 0;
  // Grants `user` the permission set on `path`.
  virtual void addACL(const std::string& path, bool isOwner, const std::string& user,
                      PVACLUserPermissions permissions) = 0;
  // The same with the permission set as its number; forwards to the addACL above.
  virtual void addACL(const std::string& path, bool isOwner, const std::string& user,
                      int32_t permissions);
  virtual void removeACL(const std::string& path, bool isOwner, const std::string& user) = 0;
  // Loads the list of all users.
  virtual void allUsers() = 0;
  virtual void start() = 0;
  virtual void stop(bool wait) = 0;
  virtual bool isRunning() = 0;
  // Told about a new handler (also when the same handler is set again).
  virtual void eventHandlerChanged(ov::OVSharedPtr<PVIACLNotification> handler) = 0;

  // Keeps `handler` (unless it is the one already held), then calls
  // eventHandlerChanged with the stored handler.
  void setEventHandler(ov::OVSharedPtr<PVIACLNotification> handler);
  // The handler held; empty until one is set.
  ov::OVSharedPtr<PVIACLNotification> eventHandler() const { return _handler; }

 private:
  ov::OVSharedPtr<PVIACLNotification> _handler;
};

}  // namespace pv
