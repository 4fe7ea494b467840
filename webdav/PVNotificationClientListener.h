#pragma once

#include <string>

// Receives the server's change notifications from PVNotificationClient, on the
// notification client's service thread, one at a time. Arguments are UTF-8. The
// account is the user the change belongs to ("~other" for another user's account in
// the JSON generation). Implementations are owned through std::shared_ptr of their
// own type, which deletes them; the interface cannot be deleted through.
class PVNotificationClientListener {
 public:
  PVNotificationClientListener() = default;
  PVNotificationClientListener(const PVNotificationClientListener&) = default;
  PVNotificationClientListener(PVNotificationClientListener&&) = default;
  PVNotificationClientListener& operator=(const PVNotificationClientListener&) = default;
  PVNotificationClientListener& operator=(PVNotificationClientListener&&) = default;

  virtual void onFolderCreated(const std::string& account, const std::string& path) = 0;
  virtual void onFolderUpdated(const std::string& account, const std::string& item,
                               const std::string& folder) = 0;
  virtual void onFolderDeleted(const std::string& account, const std::string& path) = 0;
  virtual void onItemAdded(const std::string& account, const std::string& item,
                           const std::string& folder) = 0;
  virtual void onItemUpdated(const std::string& account, const std::string& item,
                             const std::string& folder) = 0;
  virtual void onItemDeleted(const std::string& account, const std::string& item,
                             const std::string& folder) = 0;

 protected:
  ~PVNotificationClientListener() = default;
};

// Optional listener for the connection and the XML login of the notification
// channel; called on the notification client's service thread.
class PVNotificationClientConnectionEventListener {
 public:
  PVNotificationClientConnectionEventListener() = default;
  PVNotificationClientConnectionEventListener(const PVNotificationClientConnectionEventListener&) =
      default;
  PVNotificationClientConnectionEventListener(PVNotificationClientConnectionEventListener&&) =
      default;
  PVNotificationClientConnectionEventListener& operator=(
      const PVNotificationClientConnectionEventListener&) = default;
  PVNotificationClientConnectionEventListener& operator=(
      PVNotificationClientConnectionEventListener&&) = default;

  // The websocket connection is established.
  virtual void onConnectionOpened() = 0;
  // A connection attempt failed or the connection was lost; a reconnect follows.
  virtual void onConnectionError() = 0;
  // The server accepted the XML login ("<success").
  virtual void onAuthenticated() = 0;
  // The server refused the XML login ("<failure").
  virtual void onAuthenticationFailed() = 0;
  // The server confirmed the subscription ("<subscribe").
  virtual void onSubscribed() = 0;
  // Never raised; kept for implementers of the full interface.
  virtual void onConnectionReserved() = 0;
  // The notification client's service thread ended after stop.
  virtual void onConnectionClosed() = 0;

 protected:
  ~PVNotificationClientConnectionEventListener() = default;
};
