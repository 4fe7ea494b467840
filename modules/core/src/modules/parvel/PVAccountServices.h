#pragma once

#include <memory>

#include "runtime/base/OVExport.h"

class PVRudidoVer;

namespace pv {

class PVSyncParvelWSAPI;
class PVSyncParvelAPI;

// The process-wide handles of the account's shared services: the websocket account
// service (older servers), the HTTP account service (newer servers) and the chat API
// client. The server module fills them at sign-in and clears them when it goes; the
// user interface and the sharing manager take them from here.
//
// Thread-safe: every accessor may be called from any thread; a caller keeps the
// service alive for as long as it holds the returned pointer.
class OV_API PVAccountServices {
 public:
  // The websocket account service; throws ov::OVNullPointerException "WSAPI is null."
  // when there is none.
  static std::shared_ptr<PVSyncParvelWSAPI> api();
  // The HTTP account service; throws ov::OVNullPointerException "API is null." when
  // there is none.
  static std::shared_ptr<PVSyncParvelAPI> metadata();
  // The chat API client; null when there is none.
  static std::shared_ptr<PVRudidoVer> pvApi();

  // Replace a handle; null clears it.
  static void setApi(std::shared_ptr<PVSyncParvelWSAPI> service);
  static void setMetadata(std::shared_ptr<PVSyncParvelAPI> service);
  static void setPvApi(std::shared_ptr<PVRudidoVer> client);

  PVAccountServices() = delete;
};

}  // namespace pv
