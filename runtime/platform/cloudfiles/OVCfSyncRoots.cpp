#include "runtime/platform/cloudfiles/OVCfSyncRoots.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "runtime/platform/cloudfiles/OVCfRegistry.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

using Paths = OVCfRootPaths;

std::string errnoText(int error) { return std::strerror(error); }

std::atomic<OVCloudFilter::FrontMode> g_frontMode{OVCloudFilter::FrontMode::Fuse};
// Roots whose missing mount has been reported: one warning per root and process.
std::mutex g_warnedMutex;
std::set<std::string> g_warnedRoots;

}  // namespace

bool OVCfSyncRoots::registerRoot(const std::string& root, const OVCfSyncRegistration& registration,
                                 const OVCfSyncPolicies& policies, uint32_t flags) {
  // A mount left by a process that died makes the folder unreadable (ENOTCONN) until
  // it goes: a restart after a crash registers the same folder again.
  OVCfMount::clearStale(root);
  OVCfFd fd(::open(Paths::real(root).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    OV_LOG(OV_LOG_ERROR, "Cannot register sync root {0}: {1}\n", root, errnoText(errno));
    return false;
  }
  bool exists = ::fgetxattr(fd.get(), Paths::kRootAttribute, nullptr, 0) >= 0;
  if (exists && (flags & OV_CF_REGISTER_FLAG_UPDATE) == 0) return false;
  nlohmann::json json = {{"providerName", registration.providerName},
                         {"providerVersion", registration.providerVersion},
                         {"syncRootIdentity", registration.syncRootIdentity},
                         {"providerId", registration.providerId},
                         {"flags", flags},
                         {"policies",
                          {{"hydration", policies.hydration},
                           {"population", policies.population},
                           {"inSync", policies.inSync},
                           {"hardLink", policies.hardLink},
                           {"placeholderManagement", policies.placeholderManagement}}}};
  std::string text = json.dump();
  if (::fsetxattr(fd.get(), Paths::kRootAttribute, text.data(), text.size(), 0) != 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot register sync root {0}: {1}\n", root, errnoText(errno));
    return false;
  }
  return true;
}

bool OVCfSyncRoots::unregisterRoot(const std::string& root) {
  OVCfFd fd(::open(Paths::real(root).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  if (::fremovexattr(fd.get(), Paths::kRootAttribute) != 0) return false;
  std::string resolved;
  if (Paths::resolve(root, resolved)) {
    OVCfRegistry& reg = OVCfRegistry::instance();
    OVCfRegistry::Connections ended;
    {
      std::lock_guard<std::mutex> lock(reg.mutex);
      ended = reg.takeConnections([&](OVCfConnectionKey, const OVCfConnection& connection) {
        return connection.root == resolved;
      });
    }
    reg.endConnections(ended);
  }
  return true;
}

bool OVCfSyncRoots::readRegistration(const std::string& root, OVCfSyncRegistration& registration,
                                     OVCfSyncPolicies& policies) {
  std::string text;
  if (!OVCfEntryAttribute::readText(root, Paths::kRootAttribute, text)) return false;
  try {
    nlohmann::json json = nlohmann::json::parse(text);
    registration.providerName = json.at("providerName").get<std::string>();
    registration.providerVersion = json.at("providerVersion").get<std::string>();
    registration.syncRootIdentity = json.at("syncRootIdentity").get<std::string>();
    registration.providerId = json.at("providerId").get<std::string>();
    const auto& p = json.at("policies");
    policies.hydration = p.at("hydration").get<uint32_t>();
    policies.population = p.at("population").get<uint32_t>();
    policies.inSync = p.at("inSync").get<uint32_t>();
    policies.hardLink = p.at("hardLink").get<uint32_t>();
    policies.placeholderManagement = p.at("placeholderManagement").get<uint32_t>();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

OVCfConnectionKey OVCfSyncRoots::connect(const std::string& root,
                                         const OVCfCallbackRegistration* table) {
  // A mount left by a process that died hides the folder: it goes first.
  OVCfMount::clearStale(root);
  std::string resolved;
  if (table == nullptr || !Paths::resolve(root, resolved) || !Paths::hasRootRecord(resolved)) {
    return 0;
  }
  OVCfRegistry& reg = OVCfRegistry::instance();
  OVCfConnectionKey key;
  OVCfRegistry::Connections ended;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    ended = reg.takeConnections([&](OVCfConnectionKey, const OVCfConnection& connection) {
      return connection.root == resolved;
    });
    key = reg.nextConnection++;
    reg.connections[key] =
        OVCfConnection{resolved, Paths::shownRoot(root, resolved), table, nullptr};
  }
  // The old mount goes before the new one takes its place.
  reg.endConnections(ended);
  if (g_frontMode.load() == OVCloudFilter::FrontMode::NoFuse) return key;

  std::string reason;
  std::shared_ptr<OVCfMount> mount =
      OVCfMount::mount(resolved, reason, Paths::shownRoot(root, resolved));
  if (mount == nullptr) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(g_warnedMutex);
      first = g_warnedRoots.insert(resolved).second;
    }
    if (first) {
      OV_LOG(OV_LOG_ERROR,
             "Placeholders in {0} are not fetched when other programs open them ({1}): they "
             "read as empty files until the sync client hydrates them\n",
             resolved, reason);
    }
    return key;
  }
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.connections.find(key);
    if (it != reg.connections.end()) {
      it->second.mount = mount;
      mount.reset();
    }
  }
  // A connection ended meanwhile: its mount goes with it (outside the lock).
  mount.reset();
  return key;
}

bool OVCfSyncRoots::disconnect(OVCfConnectionKey key) {
  OVCfRegistry& reg = OVCfRegistry::instance();
  OVCfRegistry::Connections ended;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    ended =
        reg.takeConnections([&](OVCfConnectionKey k, const OVCfConnection&) { return k == key; });
  }
  const bool found = !ended.empty();
  reg.endConnections(ended);
  return found;
}

void OVCfSyncRoots::setFrontMode(OVCloudFilter::FrontMode mode) { g_frontMode = mode; }

OVCloudFilter::FrontMode OVCfSyncRoots::frontMode() { return g_frontMode.load(); }

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
