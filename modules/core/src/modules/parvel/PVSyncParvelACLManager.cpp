/*
 * Reads and changes the access list of a folder over WebDAV and reports the results to an event
 * handler. A public call first records the folder's URL in a cached model on the caller's thread,
 * then queues a job. The job copies that model, talks to the server through the connection, stores
 * the refreshed model and hands the handler a list of rows with avatars. The cache is shared by
 * callers and jobs under one mutex, which is not held during requests. The connection pointer can
 * be withdrawn while jobs exist, so jobs fetch it again for each request.
 */
#include "modules/core/src/modules/parvel/PVSyncParvelACLManager.h"

#include <future>
#include <utility>

#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/modules/parvel/PVAccountServices.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/base/PVTimedLog.h"
#include "webdav/PVRudidoVer.h"
#include "webdav/PVWebdavClient.h"

namespace pv {

namespace {

const char* const FETCH_ACL = "FetchACL";
// The root of a request for a folder another account shares.
const char* const SHARED_ROOT = "/webdav/";

// Turns base64 picture data into a data URI: "iVBO" becomes "data:image/png;base64,iVBO". An empty
// picture stays empty, so a row without a picture does not get a URI with no data behind it.
std::string avatarFrom(const std::string& picture) {
  return picture.empty() ? std::string() : "data:image/png;base64," + picture;
}

// The row's avatar from the cache or over the websocket; false when none was found.
bool avatarOverWebsocket(PVSyncParvelWSAPI& service, const std::string& email, PVACLUser& row) {
  std::string cached;
  if (service.getFromCache(email, "avatar", cached)) {
    row.avatar = avatarFrom(cached);
    return true;
  }
  try {
    std::shared_future<std::string> reply =
        service.wsrequest(PVSyncParvelWSAPI::avatarRequest(email));
    // The wait is bounded because the caller may be the sharing worker, where a reply that never
    // comes would hold up the jobs queued behind it. A reply later than AVATAR_WAIT is not used
    // for this row, whose avatar then stays as it was.
    if (!reply.valid() ||
        reply.wait_for(PVSyncParvelACLManager::AVATAR_WAIT) != std::future_status::ready) {
      return false;
    }
    // An error stored in the future is rethrown here and ends in the catch below, so a failed
    // request costs the row its picture and not the whole list.
    const std::string text = reply.get();
    service.checkResponse(text);
    std::string picture;
    if (!service.parseAvatar(text, picture)) return false;
    service.setToCache(email, "avatar", picture);
    row.avatar = avatarFrom(picture);
    return true;
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "looking up a user's picture");
  }
  return false;
}

// The row's avatar from the cache (renewing the entry) or from the chat API.
void avatarOverHttp(PVSyncParvelAPI& service, const std::string& email, PVACLUser& row) {
  try {
    std::string picture;
    if (!service.getFromCache(email, "avatar", picture)) {
      PVRudidoVer* api = service.getApi();
      std::string address = email;
      picture = api != nullptr ? api->getAvatar(address) : std::string();
    }
    service.setToCache(email, "avatar", picture);
    row.avatar = avatarFrom(picture);
  } catch (...) {
    OV_LOG_IGNORED(ov::OV_LOG_ERROR, "looking up a user's picture");
  }
}

// The avatar of one row through the service of the server's generation. Throws
// ov::OVNullPointerException when that service does not exist.
void lookUpAvatar(PVACLUser& row) {
  // The websocket service is used only when the chat API exists and reports an old server. With no
  // chat API at all the lookup takes the HTTP branch.
  std::shared_ptr<PVRudidoVer> chat = PVAccountServices::pvApi();
  if (chat && chat->isOldServerVersion()) {
    avatarOverWebsocket(*PVAccountServices::api(), row.email, row);
  } else {
    avatarOverHttp(*PVAccountServices::metadata(), row.email, row);
  }
}

// After a change the server has accepted, a row whose avatar cannot be looked up (no
// account service) keeps an empty avatar instead of failing the change.
void lookUpAvatarsAfterChange(PVACLList& list) {
  for (PVACLUser& row : list.users) {
    try {
      lookUpAvatar(row);
    } catch (const ov::OVException&) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "looking up a user's picture after a change");
    }
  }
}

}  // namespace

// The manager keeps a plain pointer and does not delete the client, so the client must outlive its
// use here; releaseConnection ends that use.
PVSyncParvelACLManager::PVSyncParvelACLManager(PVWebdavClient* client) : _client(client) {
  // A stopped queue keeps what is pushed until the first start, instead of that start
  // dropping it: changes asked for before the manager runs wait for it.
  _worker.stop(false);
}

PVSyncParvelACLManager::~PVSyncParvelACLManager() { _worker.stop(false); }

void PVSyncParvelACLManager::getACLUsers(const std::string& path, bool isOwner, bool preview) {
  getACLUsers(path, isOwner, preview, false);
}

void PVSyncParvelACLManager::getACLUsers(const std::string& path, bool isOwner, bool preview,
                                         bool withAllUsers) {
  // The list is built from the cached model without a request, so a preview can be shown at once
  // on the caller's thread. For a path not asked for before it has no rows.
  const PVACLList list = prepare(path, isOwner);
  ov::OVSharedPtr<PVIACLNotification> handler = eventHandler();
  if (handler && preview) handler->onAclPreview(list, _worker.isRunning());
  // While the worker is stopped a read is dropped, unlike addACL and removeACL, which queue their
  // change regardless. A read goes to the front of the queue, ahead of changes still waiting
  // there.
  if (!_worker.isRunning()) return;
  _worker.push_front(
      [this, path, isOwner, withAllUsers](int) { doGetACLUsers(path, isOwner, withAllUsers); }, 0);
}

void PVSyncParvelACLManager::addACL(const std::string& path, bool isOwner, const std::string& user,
                                    PVACLUserPermissions permissions) {
  // Called for its side effect: the job starts from the cached model, which needs its URL set
  // before the job loads or writes the list.
  prepare(path, isOwner);
  const int32_t value = static_cast<int32_t>(permissions);
  _worker.push([this, path, user, isOwner, value] { doAddACL(path, user, isOwner, value); });
}

void PVSyncParvelACLManager::removeACL(const std::string& path, bool isOwner,
                                       const std::string& user) {
  prepare(path, isOwner);
  _worker.push([this, path, isOwner, user] { doRemoveACL(path, isOwner, user); });
}

void PVSyncParvelACLManager::allUsers() {
  if (!_worker.isRunning()) return;
  _worker.push_front([this](int) { doAllUsers(); }, 0);
}

void PVSyncParvelACLManager::start() { _worker.start(); }

void PVSyncParvelACLManager::stop(bool wait) { _worker.stop(wait); }

bool PVSyncParvelACLManager::isRunning() { return _worker.isRunning(); }

void PVSyncParvelACLManager::eventHandlerChanged(ov::OVSharedPtr<PVIACLNotification> handler) {
  // The base keeps the handler; this copy is only released.
  handler = ov::OVSharedPtr<PVIACLNotification>();
}

void PVSyncParvelACLManager::releaseConnection() {
  // A job in progress makes no further request once the connection is forgotten; the
  // request it is in keeps the connection until the job is joined below.
  _client = nullptr;
  // Jobs still queued would otherwise run after the start below, find no connection and report
  // errors to the handler.
  _worker.clear();
  // A start first joins a worker that a stop without waiting left finishing its job; the
  // fresh worker finds nothing to run and is stopped again at once.
  _worker.start();
  _worker.stop(true);
}

// Loads the pointer once, so the null check and the returned reference concern the same client
// even if releaseConnection runs in between. The exception reaches the catch blocks of the jobs,
// which treat it like a failed request.
PVWebdavClient& PVSyncParvelACLManager::connection() const {
  PVWebdavClient* client = _client.load();
  if (client == nullptr) {
    throw ov::OVNullPointerException("The sharing manager has no connection.", 0);
  }
  return *client;
}

// Gives an empty root instead of throwing when the connection is gone, because prepare calls this
// on the caller's thread, outside the jobs' error handling.
std::string PVSyncParvelACLManager::rootFor(bool isOwner) const {
  if (!isOwner) return std::string(SHARED_ROOT);
  PVWebdavClient* client = _client.load();
  return client != nullptr ? client->getRootPath() : std::string();
}

PVACLList PVSyncParvelACLManager::prepare(const std::string& path, bool isOwner) {
  const std::string root = rootFor(isOwner);
  const std::string url =
      ov::fs::OVPath::join({ov::fs::OVPath::parse(root), ov::fs::OVPath::parse(path)})
          .toString(ov::fs::OVPath::Unix);
  // The lock covers buildList too, since `acl` refers to the entry inside the cache, which a job
  // may replace through storeModel.
  std::lock_guard<std::mutex> lock(_cacheMutex);
  PVWebDavACL& acl = _cache[path];
  acl.setUrl(url);
  return buildList(acl, root);
}

// Returns a copy so that the job can load and edit it without the lock. A path not yet in the
// cache gets an empty entry.
PVWebDavACL PVSyncParvelACLManager::cachedModel(const std::string& path) {
  std::lock_guard<std::mutex> lock(_cacheMutex);
  return _cache[path];
}

void PVSyncParvelACLManager::storeModel(const std::string& path, const PVWebDavACL& acl) {
  std::lock_guard<std::mutex> lock(_cacheMutex);
  _cache[path] = acl;
}

// Rows keep the order of the model's entries and start without avatars. The list carries both the
// full URL and the path relative to `root`, so `root` must be the one the URL was built with.
PVACLList PVSyncParvelACLManager::buildList(const PVWebDavACL& acl, const std::string& root) {
  PVACLList list;
  for (const PVACLUserPermission& entry : acl.getUserPermissions()) {
    PVACLUser row;
    row.email = entry.user;
    row.permission = static_cast<PVACLPermission>(entry.permission);
    list.users.push_back(std::move(row));
  }
  list.url = acl.url();
  list.path = ov::fs::OVPath::parse(list.url);
  list.path.relative(ov::fs::OVPath::parse(root));
  return list;
}

// Moves `step` on after each row, so each log line shows one user's time: lookups ending 2 s and 3
// s after the first step are logged as 2 and 1. An exception from a lookup leaves the remaining
// rows untouched.
void PVSyncParvelACLManager::lookUpAvatars(PVACLList& list, bool timed,
                                           std::chrono::system_clock::time_point* step) const {
  for (PVACLUser& row : list.users) {
    lookUpAvatar(row);
    if (timed && step != nullptr) {
      internal::logBlockLine('|', "Get user '{2}' avatar {1}s\n", FETCH_ACL,
                             internal::secondsSince(*step), row.email);
      *step = std::chrono::system_clock::now();
    }
  }
}

void PVSyncParvelACLManager::doGetACLUsers(const std::string& path, bool isOwner,
                                           bool withAllUsers) {
  ov::OVSharedPtr<PVIACLNotification> handler = eventHandler();
  if (!handler) return;
  const auto start = std::chrono::system_clock::now();
  auto step = start;
  internal::logBlockLine('/', "{0}\n", FETCH_ACL);
  try {
    PVWebDavACL acl = cachedModel(path);
    connection().loadACL(acl, true);
    // Stored before the avatars are looked up, so the fetched list stays in the cache even if a
    // later step fails.
    storeModel(path, acl);
    internal::logBlockLine('|', "Fetch acl '{2}' {1}s\n", FETCH_ACL, internal::secondsSince(step),
                           pv::shownRecordPath(path));
    step = std::chrono::system_clock::now();
    PVACLList list = buildList(acl, rootFor(isOwner));
    // Rows are shown before the avatar lookups, which may take a request per user. If a lookup or
    // getAllUsers then throws, the handler gets onAclLoadError after this preview.
    handler->onAclPreview(list, isOwner);
    lookUpAvatars(list, true, &step);
    if (withAllUsers) list.allUsers = connection().getAllUsers();
    handler->onAclChange(list);
  } catch (const ov::OVException& e) {
    OV_LOG(ov::OV_LOG_INFO, "getACL exception: {0}\n", e.message());
    handler->onAclLoadError(path);
  }
  internal::logBlockLine('\\', "{0}: Total time {1}\n", FETCH_ACL, internal::secondsSince(start));
}

void PVSyncParvelACLManager::doAddACL(const std::string& path, const std::string& user,
                                      bool isOwner, int32_t permissions) {
  // Without a handler the job ends before any request, so the change is not sent.
  ov::OVSharedPtr<PVIACLNotification> handler = eventHandler();
  if (!handler) return;
  PVWebDavACL acl = cachedModel(path);
  PVACLList list;
  try {
    // Loading first applies the change to the server's current list and not to a possibly outdated
    // cached one. Loading again after setACL makes the cache and the handler show what the server
    // actually kept.
    connection().loadACL(acl, true);
    const bool known = permissions == PVACLPermissionRead || permissions == PVACLPermissionWrite ||
                       permissions == PVACLPermissionAll || permissions == PVACLPermissionFull;
    // A value other than the four listed is set as PVACLPermissionNone, so an unexpected number is
    // never cast straight into the permission type.
    acl.setPermissionToUser(
        user, known ? static_cast<PVACLPermission>(permissions) : PVACLPermissionNone);
    connection().setACL(acl);
    connection().loadACL(acl, true);
    storeModel(path, acl);
    list = buildList(acl, rootFor(isOwner));
  } catch (const ov::OVException&) {
    acl.removeUser(user);
    storeModel(path, acl);
    handler->onAclChangeError(path);
    return;
  }
  lookUpAvatarsAfterChange(list);
  handler->onAclChange(list);
}

void PVSyncParvelACLManager::doRemoveACL(const std::string& path, bool isOwner,
                                         const std::string& user) {
  ov::OVSharedPtr<PVIACLNotification> handler = eventHandler();
  if (!handler) return;
  PVWebDavACL acl = cachedModel(path);
  PVACLList list;
  try {
    // Follows the same load, edit, write and reload order as doAddACL, for the same reasons.
    connection().loadACL(acl, true);
    acl.removeUser(user);
    connection().setACL(acl);
    connection().loadACL(acl, true);
    storeModel(path, acl);
    list = buildList(acl, rootFor(isOwner));
  } catch (const ov::OVException&) {
    storeModel(path, acl);
    handler->onAclChangeError(path);
    return;
  }
  // Outside the try block, because the server has already accepted the removal: a missing picture
  // must not be reported as a failed change.
  lookUpAvatarsAfterChange(list);
  handler->onAclChange(list);
}

// Sends nothing when no handler is set. A failed request is logged and goes no further, so the
// handler hears nothing of it.
void PVSyncParvelACLManager::doAllUsers() {
  if (!eventHandler()) return;
  try {
    const auto users = connection().getAllUsers();
    OV_LOG(ov::OV_LOG_INFO, "allUsers: {0} accounts\n", users.size());
  } catch (const ov::OVException& e) {
    OV_LOG(ov::OV_LOG_INFO, "allUsers exception: {0}\n", e.message());
  }
}

}  // namespace pv
