#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "modules/core/src/common/PVIACLManager.h"
#include "modules/core/src/modules/parvel/PVACLList.h"
#include "runtime/base/OVExport.h"
#include "runtime/threads/OVSThreadQueue.h"
#include "webdav/PVWebDavACL.h"

class PVWebdavClient;

namespace pv {

class PVSyncParvelWSAPI;
class PVSyncParvelAPI;

// The sharing manager: reads and changes who may access a server folder over the
// account's dedicated "acl" WebDAV connection, one job at a time on its own worker,
// and reports to the event handler with an avatar for every user.
//
// A path is the caller's text, relative to the account's root (`isOwner`) or to
// "/webdav/" for a folder another account shares. One access-control model per path
// is cached for the manager's lifetime.
//
// The operations are called on the user interface's thread; every handler call but
// the immediate preview happens on the worker. Loads go to the front of the queue (the
// newest first); additions and removals run in the order they were asked for, so the
// server ends with the last choice.
class OV_API PVSyncParvelACLManager : public PVIACLManager {
 public:
  // How long an avatar lookup over the websocket waits for its reply.
  static constexpr std::chrono::seconds AVATAR_WAIT{15};

  // `client` is not owned and must outlive the manager. The worker is stopped.
  explicit PVSyncParvelACLManager(PVWebdavClient* client);
  PVSyncParvelACLManager(const PVSyncParvelACLManager&) = delete;
  PVSyncParvelACLManager& operator=(const PVSyncParvelACLManager&) = delete;
  // Stops the worker without waiting for the queued jobs (the job in progress ends
  // first).
  ~PVSyncParvelACLManager() override;

  void getACLUsers(const std::string& path, bool isOwner, bool preview) override;
  // Previews what is cached (with `preview`, at once, busy = the worker runs), then,
  // when the worker runs, loads the list from the server at the front of the queue:
  // a preview without avatars (busy = isOwner), then the final list.
  void getACLUsers(const std::string& path, bool isOwner, bool preview, bool withAllUsers) override;
  // Gives `user` `permissions` on `path` and reports the server's new list. Queued
  // also while the worker is stopped.
  void addACL(const std::string& path, bool isOwner, const std::string& user,
              PVACLUserPermissions permissions) override;
  using PVIACLManager::addACL;
  // Removes `user` from `path`'s list and reports the new list. Queued also while the
  // worker is stopped.
  void removeACL(const std::string& path, bool isOwner, const std::string& user) override;
  // Fetches every account of the server when the worker runs; the list is logged only.
  void allUsers() override;
  void start() override;
  void stop(bool wait) override;
  bool isRunning() override;
  void eventHandlerChanged(ov::OVSharedPtr<PVIACLNotification> handler) override;

  // Waits for the job in progress (also one a stop without waiting left running), drops
  // the queued jobs and forgets the connection. The connection's owner calls it before
  // the connection goes, since a handle of the manager may outlive it; afterwards loads
  // and changes end with their error reports and the preview shows the bare path.
  // Not on the worker.
  void releaseConnection();

  // The list of a model: one row per entry, url, and path relative to `root`.
  static PVACLList buildList(const PVWebDavACL& acl, const std::string& root);

 private:
  std::string rootFor(bool isOwner) const;
  // The acl connection; ov::OVNullPointerException once it was released.
  PVWebdavClient& connection() const;
  // Sets the cached model's URL (creating the model) and returns its list.
  PVACLList prepare(const std::string& path, bool isOwner);
  PVWebDavACL cachedModel(const std::string& path);
  void storeModel(const std::string& path, const PVWebDavACL& acl);
  // Fills the avatars of `list`, row by row; with `timed`, a step line after each.
  void lookUpAvatars(PVACLList& list, bool timed,
                     std::chrono::system_clock::time_point* step) const;

  void doGetACLUsers(const std::string& path, bool isOwner, bool withAllUsers);
  void doAddACL(const std::string& path, const std::string& user, bool isOwner,
                int32_t permissions);
  void doRemoveACL(const std::string& path, bool isOwner, const std::string& user);
  void doAllUsers();

  std::atomic<PVWebdavClient*> _client;
  std::mutex _cacheMutex;
  std::map<std::string, PVWebDavACL> _cache;
  // Declared last: destroyed first, its destructor waits for the job in progress, which
  // may still use the cache.
  ov::threads::OVSThreadQueue _worker;
};

}  // namespace pv
