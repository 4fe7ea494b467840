#pragma once

#include <chrono>
#include <future>
#include <string>

#include "modules/core/src/common/PVUserQuota.h"
#include "modules/core/src/modules/parvel/PVReplyCache.h"
#include "modules/core/src/modules/parvel/WSCommandsQueue.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The account service of servers older than the chat-service HTTP API: it asks for
// avatars and quotas with XML `iq` requests over the websocket of WSCommandsQueue,
// checks and parses the replies and keeps them in the reply cache.
//
// Receivers are as for PVSyncParvelAPI (deliverAvatar, deliverQuota), called on the
// worker thread; a receiver must outlive the service's jobs.
//
// start and stop are called by the owner; the other operations from any thread.
class OV_API PVSyncParvelWSAPI {
 public:
  // How long the avatar and the quota job wait for their reply.
  static constexpr std::chrono::seconds AVATAR_WAIT{15};
  static constexpr std::chrono::seconds QUOTA_WAIT{10};

  // Opens the reply cache in `databaseFile` (validity one hour) and prepares the
  // websocket to `url` for `user`. Throws ov::OVException when the database cannot be
  // opened and PVException for a URL the websocket cannot use.
  PVSyncParvelWSAPI(const ov::fs::OVPath& databaseFile, const std::string& url,
                    const std::string& user, const std::string& password);
  PVSyncParvelWSAPI(const PVSyncParvelWSAPI&) = delete;
  PVSyncParvelWSAPI& operator=(const PVSyncParvelWSAPI&) = delete;
  virtual ~PVSyncParvelWSAPI();

  // Connects and signs in asynchronously. Always true.
  bool start();
  // Always true; see WSCommandsQueue::stop.
  bool stop(bool wait);
  bool isRunning() const { return _queue.isRunning(); }
  bool isAuthenticated() const { return _queue.isAuthenticated(); }

  // Sends `text`; see WSCommandsQueue::wsrequest.
  std::shared_future<std::string> wsrequest(const std::string& text) {
    return _queue.wsrequest(text);
  }

  // Throws PVAuthenticationException("User not authenticated", 400) when `reply` is
  // the server's not-authenticated answer; true otherwise.
  bool checkResponse(const std::string& reply) const;
  // An account-image reply: its Base64 picture (one line) or, for an element without
  // data, the empty text. False for any other reply; `picture` is then unchanged.
  bool parseAvatar(const std::string& reply, std::string& picture) const;
  // An account-quota reply: the mailbox size as used and the mailbox quota as
  // available, the size before the quota, each within the signed 64-bit range. False for
  // any other reply; `quota` is then unchanged.
  bool parseQuota(const std::string& reply, pv::api::PVUserQuota& quota) const;

  bool getFromCache(const std::string& id, const std::string& key, std::string& value) const {
    return _cache.getFromCache(id, key, value);
  }
  void setToCache(const std::string& id, const std::string& key, const std::string& value) {
    _cache.setToCache(id, key, value);
  }

  // Queues the avatar request of `email`; returns at once.
  template <class Receiver>
  void getUserAvatarAsync(const std::string& email, Receiver* receiver);
  // Queues the quota request of `email`; always true.
  template <class Receiver>
  bool getUserQuota(const std::string& email, Receiver* receiver);

  // The request texts, with `email` XML-escaped.
  static std::string avatarRequest(const std::string& email);
  static std::string quotaRequest(const std::string& email);
  // The server's answer to a request on a connection that is not signed in.
  static std::string notAuthenticatedReply();

 private:
  PVReplyCache _cache;
  WSCommandsQueue _queue;
};

template <class Receiver>
void PVSyncParvelWSAPI::getUserAvatarAsync(const std::string& email, Receiver* receiver) {
  _queue.push([this, email, receiver] {
    try {
      std::shared_future<std::string> reply = wsrequest(avatarRequest(email));
      if (!reply.valid() || reply.wait_for(AVATAR_WAIT) != std::future_status::ready) return;
      const std::string text = reply.get();
      checkResponse(text);
      std::string picture;
      if (!parseAvatar(text, picture)) return;
      setToCache(email, "avatar", picture);
      receiver->deliverAvatar(picture.empty() ? std::string() : "data:image/png;base64," + picture);
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking the chat service for the user's picture");
    }
  });
}

template <class Receiver>
bool PVSyncParvelWSAPI::getUserQuota(const std::string& email, Receiver* receiver) {
  _queue.push([this, email, receiver] {
    try {
      std::shared_future<std::string> reply = wsrequest(quotaRequest(email));
      if (!reply.valid() || reply.wait_for(QUOTA_WAIT) != std::future_status::ready) return;
      const std::string text = reply.get();
      checkResponse(text);
      pv::api::PVUserQuota quota;
      if (!parseQuota(text, quota)) return;
      setToCache(email, "quota", quota);
      receiver->deliverQuota(quota);
    } catch (...) {
      OV_LOG_IGNORED(ov::OV_LOG_ERROR, "asking the chat service for the user's quota");
    }
  });
  return true;
}

}  // namespace pv
