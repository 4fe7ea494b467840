#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "modules/core/src/common/PVUserQuota.h"
#include "modules/core/src/modules/parvel/APICommandsQueue.h"
#include "modules/core/src/modules/parvel/PVReplyCache.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVPath.h"
#include "webdav/PVRudidoVer.h"

namespace pv {

// The account service of servers that speak the chat-service HTTP API: it queues the
// profile's avatar, full-name and quota requests on its worker, converts the answers,
// keeps them in the reply cache and hands them to the receiver.
//
// A receiver (the user interface's profile model) provides
//   void deliverAvatar(const std::string& avatar);   // "" or a data: URL; avatarChanged
//   void deliverAccountName(const std::string& name);
//   void deliverQuota(const pv::api::PVUserQuota& quota);  // usedChanged, availableChanged
// which the jobs call on the worker thread. It must outlive the service's jobs.
//
// start and stop are called by the owner; the other operations from any thread.
class OV_API PVSyncParvelAPI {
 public:
  // Opens the reply cache in the state database `databaseFile` (validity one hour)
  // and keeps `api`. The worker is stopped. Throws ov::OVException when the database
  // cannot be opened.
  PVSyncParvelAPI(const ov::fs::OVPath& databaseFile, std::shared_ptr<PVRudidoVer> api);
  PVSyncParvelAPI(const PVSyncParvelAPI&) = delete;
  PVSyncParvelAPI& operator=(const PVSyncParvelAPI&) = delete;
  // Stops the worker, waiting for the job in progress.
  virtual ~PVSyncParvelAPI();

  // Starts the worker. Always true.
  bool start();
  // Stops the worker; without `wait` the queued jobs are dropped. Always true.
  bool stop(bool wait);
  // The worker runs and no stop came after the last start.
  bool isRunning() const;

  // Reads the chat service's quota text "limit:used", each a whole decimal number in
  // the signed 64-bit range: used and limit (as available) go to `quota`. Anything else
  // (no colon or two, blanks, units, ";", a number out of range) leaves `quota` as it
  // was and is false.
  bool parseQuota(const std::string& reply, pv::meta::PVUserQuota& quota) const;

  bool getFromCache(const std::string& id, const std::string& key, std::string& value) const {
    return _cache.getFromCache(id, key, value);
  }
  void setToCache(const std::string& id, const std::string& key, const std::string& value) {
    _cache.setToCache(id, key, value);
  }

  PVRudidoVer* getApi() const { return _queue.getApi(); }

  // Queues the avatar request of `email`; returns at once.
  template <class Receiver>
  void getUserAvatarAsync(const std::string& email, Receiver* receiver);
  // Queues the full-name request; always true.
  template <class Receiver>
  bool getUserName(const std::string& email, Receiver* receiver);
  // Queues the quota request; always true.
  template <class Receiver>
  bool getUserQuota(const std::string& email, Receiver* receiver);

  // "" for an empty picture, else the data URL of the Base64 picture.
  static std::string avatarUrl(const std::string& picture);

 private:
  PVReplyCache _cache;
  std::atomic<bool> _stopped{false};
  APICommandsQueue _queue;
};

template <class Receiver>
void PVSyncParvelAPI::getUserAvatarAsync(const std::string& email, Receiver* receiver) {
  _queue.push([this, email, receiver] {
    try {
      std::string address = email;
      PVRudidoVer* api = getApi();
      const std::string picture = api != nullptr ? api->getAvatar(address) : std::string();
      setToCache(email, "avatar", picture);
      receiver->deliverAvatar(avatarUrl(picture));
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking the server for the user's picture");
    }
  });
}

template <class Receiver>
bool PVSyncParvelAPI::getUserName(const std::string& email, Receiver* receiver) {
  _queue.push([this, email, receiver] {
    try {
      PVRudidoVer* api = getApi();
      const std::string name = api != nullptr ? api->getUserName() : std::string();
      setToCache(email, "account", name);
      receiver->deliverAccountName(name);
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking the server for the user's name");
    }
  });
  return true;
}

template <class Receiver>
bool PVSyncParvelAPI::getUserQuota(const std::string& email, Receiver* receiver) {
  _queue.push([this, email, receiver] {
    try {
      PVRudidoVer* api = getApi();
      const std::string text = api != nullptr ? api->getQuota() : std::string();
      pv::meta::PVUserQuota quota;
      if (text.empty() || !parseQuota(text, quota)) return;
      const std::string stored = quota;
      setToCache(email, "quota", stored);
      receiver->deliverQuota(pv::api::PVUserQuota(stored));
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking the server for the user's quota");
    }
  });
  return true;
}

}  // namespace pv
