#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"

#include <vector>

#include "runtime/utils/OVNumber.h"
#include "runtime/utils/OVString.h"

namespace pv {

namespace {

// `text` is an optional "-" and decimal digits only, within the signed 64-bit range.
bool isWholeNumber(const std::string& text, int64_t& value) {
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits) return false;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return ov::OVNumber::tryParseLongLong(text, value);
}

}  // namespace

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
  // Each part is one whole decimal number that fits: the quota's own reading would drop
  // a part it cannot read and take numbers from pieces smuggled in with ";", so a
  // garbled text would count as read while setting nothing, or the wrong numbers.
  int64_t limit = 0;
  int64_t used = 0;
  if (!isWholeNumber(parts[0], limit) || !isWholeNumber(parts[1], used)) return false;
  quota = pv::meta::PVUserQuota(used, limit);
  return true;
}

std::string PVSyncParvelAPI::avatarUrl(const std::string& picture) {
  return picture.empty() ? std::string() : "data:image/png;base64," + picture;
}

}  // namespace pv
