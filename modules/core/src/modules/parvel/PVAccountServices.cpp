/*
 * Keeps one set of shared service pointers for the whole process behind a single mutex. Getters
 * hand out a copy made under the lock, so a service replaced meanwhile lives on until its last
 * holder lets go. Setters swap the old pointer out and let it go only once the mutex is free.
 */
#include "modules/core/src/modules/parvel/PVAccountServices.h"

#include <mutex>

#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"
#include "runtime/base/OVException.h"
#include "webdav/PVRudidoVer.h"

namespace pv {

namespace {

struct Handles {
  std::mutex mutex;
  std::shared_ptr<PVSyncParvelWSAPI> api;
  std::shared_ptr<PVSyncParvelAPI> metadata;
  std::shared_ptr<PVRudidoVer> pvApi;
};

Handles& handles() {
  // Built on the first call; the language makes that safe when several threads arrive at once.
  static Handles instance;
  return instance;
}

}  // namespace

std::shared_ptr<PVSyncParvelWSAPI> PVAccountServices::api() {
  Handles& h = handles();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.api) throw ov::OVNullPointerException("WSAPI is null.", 0);
  return h.api;
}

std::shared_ptr<PVSyncParvelAPI> PVAccountServices::metadata() {
  Handles& h = handles();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.metadata) throw ov::OVNullPointerException("API is null.", 0);
  return h.metadata;
}

std::shared_ptr<PVRudidoVer> PVAccountServices::pvApi() {
  Handles& h = handles();
  std::lock_guard<std::mutex> lock(h.mutex);
  // Unlike the other two getters this one does not throw, so callers must test for null.
  return h.pvApi;
}

void PVAccountServices::setApi(std::shared_ptr<PVSyncParvelWSAPI> service) {
  Handles& h = handles();
  // Must stay declared before the lock: locals are destroyed in reverse order. A service
  // destructor that came back to these accessors would otherwise block on the mutex.
  std::shared_ptr<PVSyncParvelWSAPI> old;
  std::lock_guard<std::mutex> lock(h.mutex);
  old.swap(h.api);
  h.api = std::move(service);
  // `old` may be the last owner: it is destroyed after the lock is released.
}

void PVAccountServices::setMetadata(std::shared_ptr<PVSyncParvelAPI> service) {
  Handles& h = handles();
  std::shared_ptr<PVSyncParvelAPI> old;
  std::lock_guard<std::mutex> lock(h.mutex);
  old.swap(h.metadata);
  h.metadata = std::move(service);
}

void PVAccountServices::setPvApi(std::shared_ptr<PVRudidoVer> client) {
  Handles& h = handles();
  std::shared_ptr<PVRudidoVer> old;
  std::lock_guard<std::mutex> lock(h.mutex);
  old.swap(h.pvApi);
  h.pvApi = std::move(client);
}

}  // namespace pv
