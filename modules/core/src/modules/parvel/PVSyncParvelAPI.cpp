#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"

#include <vector>

#include "runtime/utils/OVString.h"

namespace pv {

PVSyncParvelAPI::PVSyncParvelAPI(const ov::fs::OVPath& databaseFile,
                                 std::shared_ptr<PVRudidoVer> api)
    : _cache(databaseFile, "1 hour"), _queue(std::move(api)) {}

PVSyncParvelAPI::~PVSyncParvelAPI() {
  _stopped = true;
  _queue.stop(true);
}

bool PVSyncParvelAPI::start() {
  _stopped = false;
  return _queue.start();
}

bool PVSyncParvelAPI::stop(bool wait) {
  _stopped = true;
  _queue.stop(wait);
  return true;
}

bool PVSyncParvelAPI::isRunning() const { return _queue.isRunning() && !_stopped; }

bool PVSyncParvelAPI::parseQuota(const std::string& reply, pv::meta::PVUserQuota& quota) const {
  std::vector<std::string> parts;
  ov::OVString::split(reply, ":", [&parts](const std::string& part) { parts.push_back(part); });
  if (parts.size() != 2) return false;
  quota.assign(parts[1] + ";" + parts[0]);
  return true;
}

std::string PVSyncParvelAPI::avatarUrl(const std::string& picture) {
  return picture.empty() ? std::string() : "data:image/png;base64," + picture;
}

}  // namespace pv
