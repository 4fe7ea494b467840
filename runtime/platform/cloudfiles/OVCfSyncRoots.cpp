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
#include "runtime/platform/cloudfiles/OVCfMountTable.h"
#include "runtime/platform/cloudfiles/OVCfRegistry.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfRootSweep.h"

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

// One change of the mounts at a time: a connection's, a disconnection's, and the
// mounting again of one another program took away.
std::mutex g_mountingMutex;
std::mutex g_listenerMutex;
OVCloudFilter::MountListener g_mountListener;

// Mounts the connection `key` (again), unless it ended meanwhile; with g_mountingMutex.
bool mountConnection(OVCfConnectionKey key, std::string& reason) {
  OVCfRegistry& reg = OVCfRegistry::instance();
  std::string root;
  std::string shown;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.connections.find(key);
    if (it == reg.connections.end()) return true;
    root = it->second.root;
    shown = it->second.shown;
  }
  std::shared_ptr<OVCfMount> mount = OVCfMount::mount(root, reason, shown);
  if (mount == nullptr) return false;
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.connections.find(key);
  if (it != reg.connections.end()) {
    it->second.mount = std::move(mount);
    it->second.mountTaken = false;
  }
  return true;
}

// What was done about one mount that went away, for the listener.
struct Retaken {
  std::string shown;
  bool mounted = false;
  std::string reason;
};

// Called with the mount table after each change of it: the mounts of connections that
// are no longer in it (unmounted by another program, lazily or not) are ended, and the
// folders mounted over again at once; the listener hears of each.
void onMountTable(const std::vector<OVCfMountTable::Entry>&) {
  std::vector<Retaken> done;
  {
    std::lock_guard<std::mutex> mounting(g_mountingMutex);
    // Read under the lock: a list read before a connection mounted lacks its mount.
    const std::vector<OVCfMountTable::Entry> entries = OVCfMountTable::read();
    if (entries.empty()) return;
    OVCfRegistry& reg = OVCfRegistry::instance();
    std::vector<std::pair<OVCfConnectionKey, std::shared_ptr<OVCfMount>>> taken;
    std::vector<std::string> shown;
    {
      std::lock_guard<std::mutex> lock(reg.mutex);
      for (auto& [key, connection] : reg.connections) {
        if (connection.mount == nullptr || connection.mount->mountId() == 0 ||
            OVCfMountTable::holds(entries, connection.mount->mountId(), connection.mount->root())) {
          continue;
        }
        taken.emplace_back(key, std::move(connection.mount));
        shown.push_back(connection.shown);
        connection.mount.reset();
        connection.mountTaken = true;
      }
    }
    for (size_t i = 0; i < taken.size(); ++i) {
      const std::string root = taken[i].second->root();
      OV_LOG(OV_LOG_ERROR, "The mount on {0} was taken away; mounting it again\n", root);
      taken[i].second->markGone();
      taken[i].second.reset();
      Retaken outcome;
      outcome.shown = shown[i];
      outcome.mounted = mountConnection(taken[i].first, outcome.reason);
      if (outcome.mounted) {
        OV_LOG(OV_LOG_INFO, "Mounted {0} again\n", root);
      } else {
        OV_LOG(OV_LOG_ERROR, "Cannot mount {0} again: {1}\n", root, outcome.reason);
      }
      done.push_back(std::move(outcome));
    }
  }
  if (done.empty()) return;
  OVCloudFilter::MountListener listener;
  {
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    listener = g_mountListener;
  }
  if (!listener) return;
  for (const Retaken& outcome : done) listener(outcome.shown, outcome.mounted, outcome.reason);
}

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
    std::lock_guard<std::mutex> mounting(g_mountingMutex);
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
  std::lock_guard<std::mutex> mounting(g_mountingMutex);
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
  // Before anything is served: placeholders held back while no program served the
  // folder get their modes back, and fetches cut off with a process that ended lose the
  // marks they left.
  OVCfRootSweep::settle(resolved);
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
  // From now on a mount another program takes away is seen at once (onMountTable).
  if (!OVCfMountTable::follow(onMountTable)) {
    OV_LOG(OV_LOG_ERROR, "Cannot follow the mount table: an unmount of {0} goes unseen\n",
           resolved);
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
  std::set<std::string> roots;
  for (const auto& connection : ended) roots.insert(connection.second.root);
  std::lock_guard<std::mutex> mounting(g_mountingMutex);
  reg.endConnections(ended);
  // A folder no connection serves any more keeps its online-only files unreadable until
  // the next connection (see OVCfRootSweep).
  for (const std::string& root : roots) {
    bool served = false;
    {
      std::lock_guard<std::mutex> lock(reg.mutex);
      for (const auto& [other, connection] : reg.connections)
        served = served || connection.root == root;
    }
    if (!served && Paths::hasRootRecord(root)) OVCfRootSweep::holdBack(root);
  }
  return found;
}

bool OVCfSyncRoots::restoreMount(const std::string& root, std::string& reason) {
  std::string resolved;
  if (!Paths::resolve(root, resolved)) return true;
  std::lock_guard<std::mutex> mounting(g_mountingMutex);
  OVCfRegistry& reg = OVCfRegistry::instance();
  std::vector<OVCfConnectionKey> keys;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (const auto& [key, connection] : reg.connections) {
      if (connection.root == resolved && connection.mountTaken) keys.push_back(key);
    }
  }
  bool mounted = true;
  for (OVCfConnectionKey key : keys) {
    if (mountConnection(key, reason)) {
      OV_LOG(OV_LOG_INFO, "Mounted {0} again\n", resolved);
    } else {
      mounted = false;
    }
  }
  return mounted;
}

void OVCfSyncRoots::setMountListener(OVCloudFilter::MountListener listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  g_mountListener = std::move(listener);
}

bool OVCfSyncRoots::mounted(OVCfConnectionKey key) {
  OVCfRegistry& reg = OVCfRegistry::instance();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.connections.find(key);
  return it != reg.connections.end() && it->second.mount != nullptr;
}

void OVCfSyncRoots::setFrontMode(OVCloudFilter::FrontMode mode) { g_frontMode = mode; }

OVCloudFilter::FrontMode OVCfSyncRoots::frontMode() { return g_frontMode.load(); }

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
