#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/OVExport.h"

// Client of the server's chat-service HTTP API (JSON over HTTP(S) through libcurl):
// the server version, the websocket path, the user's real name, quota and avatars,
// short links and folder information.
//
// Every operation reports failure (no answer, a status outside 200-299, a reply that
// is not JSON, "ok" false, a member of the wrong type) by an empty result and throws
// nothing; only the constructor can throw. A service that cannot be reached is logged
// once per host and cause in the process.
//
// TLS: the server's certificate is verified against the system's authorities and the
// host name, as libcurl does; a certificate the user accepted for the request's host
// (PVSSLCertificateStore, the same DER the WebDAV and websocket clients honour) is
// taken for that host alone. Operations may be called from any thread:
// the client serialises them on its own mutex, so its one transfer handle and its
// token are never used by two threads at once. A call blocks for up to the time-outs
// (5 s to connect, 15 s in all). Held through std::shared_ptr; not copyable.
class OV_API PVRudidoVer {
 public:
  // `baseUrl` ends in "/rudidover/"; request URLs are it followed by the method path.
  // `clientName` ends the device identity sent at sign-in. Throws std::runtime_error
  // "curl_easy_init failed" when no transfer handle can be created.
  PVRudidoVer(const std::string& baseUrl, const std::string& user, const std::string& password,
              const std::string& clientName);
  virtual ~PVRudidoVer();
  PVRudidoVer(const PVRudidoVer&) = delete;
  PVRudidoVer& operator=(const PVRudidoVer&) = delete;

  // The server's version text (GET "version"); empty when it gives none.
  std::string getServerVersion();
  // The version query's outcome: `answered` is false when the service could not be
  // reached at all (no connection, a TLS handshake refused, a time-out), which says
  // nothing of the server's age; `version` is the text of a well-formed answer.
  struct VersionAnswer {
    bool answered = false;
    std::string version;
  };
  VersionAnswer queryServerVersion();
  // True when the server answered and its version is before the JSON notification
  // protocol (compared as numbers; a server that answers without a version counts as
  // old). A server that could not be reached is not taken for an old one.
  bool isOldServerVersion();
  // The websocket identifier (POST "rtm.connect"), signing in first when no token is
  // held. Learns the user's real name when the reply carries one.
  std::string getWssPath();
  // The real name learnt by the last successful getWssPath; empty before.
  std::string getUserName();
  // "size:used" in decimal (GET "users.getQuota"), for example "100:7".
  std::string getQuota();
  // The avatar picture of `email` as Base64 text; empty on failure and for a 1x1 GIF or
  // PNG placeholder. The address is percent-encoded into the URL.
  std::string getAvatar(std::string& email);
  // The invitation ticket for the item `id` (POST "files.invite"); empty when the reply
  // has none.
  std::string getShortLink(std::string& id);
  // {"parentId": parent, "fodlerId": folderId} of a folder of `account`
  // (POST "files.folders.info").
  std::optional<std::map<std::string, std::string>> getFolderInfo(std::string& folderId,
                                                                  std::string& account);

  // While `*flag` is true every transfer of this client, running or started later, ends
  // at once with no result. The owner of a connection step uses it so that stopping
  // does not wait for the time-outs. Null clears it. Thread-safe.
  void setCancelFlag(std::shared_ptr<const std::atomic<bool>> flag);

 private:
  // Each of these expects `_mutex` to be held.
  std::optional<std::string> authenticate();
  std::string currentToken();
  std::optional<std::string> httpGet(const std::string& method);
  std::optional<std::string> httpGetBase64(const std::string& method);
  std::optional<std::string> httpPost(const std::string& method, nlohmann::json& body);
  // Runs one request on the reset handle; the body goes to `received`. Returns the
  // HTTP status, or 0 when there was no answer.
  long perform(const std::string& url, const std::string* postBody, std::string& received);
  // One transfer of `perform`. A POST follows no redirect; its target, if any, goes
  // to `location`.
  long performOnce(const std::string& url, const std::string* postBody, std::string& received,
                   std::string& location);
  // Whether the last transfer reached the server (an HTTP status came back).
  bool _lastAnswered = false;

  static std::string GenerateUUIDv4();

  std::string _realName;
  void* _handle = nullptr;
  std::string _baseUrl;
  std::string _user;
  std::string _password;
  std::string _clientName;
  std::string _token;
  std::mutex _mutex;
  std::shared_ptr<const std::atomic<bool>> _cancelFlag;
  std::mutex _cancelMutex;
};
