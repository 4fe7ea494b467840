#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "webdav/PVNotificationClientListener.h"

class PVRudidoVer;
class PVWebsocketClient;

// One parsed XML `notify` element; a missing attribute is empty.
struct PVNotifyElement {
  std::string service;
  std::string email;
  std::string action;
  std::string type;
  std::string item;
  std::string folder;
  std::string folderType;
};

// Receives the server's change notifications over the websocket transport and hands
// each to the listener. Servers before version 14.3.0 speak XML: a DIGEST-MD5 login
// (md5-sess), a subscription, then `notify` elements. Newer servers send one JSON
// object per notification on "/rtm/<deviceid>". The generation is chosen per message
// by the version the transport read through the chat API.
//
// Every handler and listener call runs on the transport's service thread. A malformed
// message is logged and dropped; the connection goes on.
class OV_API PVNotificationClient {
 public:
  // Creates the transport ("PVNotificationClient") and runs its first connection step,
  // which makes the chat API's HTTP requests. The domain is kept only. Throws the
  // transport's PVException for an address it cannot use.
  PVNotificationClient(const std::string& url, const std::string& user, const std::string& domain,
                       const std::string& password);
  virtual ~PVNotificationClient();
  PVNotificationClient(const PVNotificationClient&) = delete;
  PVNotificationClient& operator=(const PVNotificationClient&) = delete;

  void start();
  void stop(bool force);
  // The transport's current chat API client; a reconnect replaces it.
  std::shared_ptr<PVRudidoVer> pvApi();
  void setListener(std::shared_ptr<PVNotificationClientListener>& listener);
  void setConnectionEventListener(
      std::shared_ptr<PVNotificationClientConnectionEventListener>& listener);

  // The `notify` elements of service "GW" in `message`, in document order; none when
  // the text is not well-formed XML.
  static std::vector<PVNotifyElement> parseNotifyElements(const std::string& message);

 private:
  void onOpen();
  void onError();
  void onClose();
  void onMessage(const std::string& message);
  void dispatchXml(const std::string& message);
  void dispatchJson(const std::string& message);
  void processChallengeResponse(const std::string& message);
  void processSuccessResponse(const std::string& message);
  void processSubscribeResponse(const std::string& message);
  void processFailureResponse(const std::string& message);
  void processNotifyResponse(const std::string& message);
  void putInSlot(const std::string& text);

  std::shared_ptr<PVNotificationClientListener> listener();
  std::shared_ptr<PVNotificationClientConnectionEventListener> connectionEventListener();

  std::unique_ptr<PVWebsocketClient> _webSocket;
  std::shared_ptr<PVNotificationClientListener> _listener;
  std::shared_ptr<PVNotificationClientConnectionEventListener> _connectionEventListener;
  std::mutex _listenerMutex;
  std::string _url;
  std::string _user;
  std::string _domain;
  std::string _password;
  std::string _rspauth;
};
