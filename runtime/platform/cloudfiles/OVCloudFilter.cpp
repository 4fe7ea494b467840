/*
 * Passes each public call straight on to the class that does the work and hands its result back,
 * keeping no state and taking no lock here. Root registration, connection and front mode go to
 * OVCfSyncRoots, placeholder records and freeing up to OVCfPlaceholders, and content to
 * OVCfHydration. The deletion keeper alone goes to OVCfMount. Locking, checks and failure values
 * are therefore those of the class called, and a change of behaviour belongs there.
 */
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

#include "runtime/platform/cloudfiles/OVCfHydration.h"
#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "runtime/platform/cloudfiles/OVCfPlaceholders.h"
#include "runtime/platform/cloudfiles/OVCfSyncRoots.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// The registration is kept in an attribute of the folder, so it outlasts the process; a connection
// lives in the process's registry and has to be made again by each process.
bool OVCloudFilter::registerSyncRoot(const std::string& root,
                                     const OVCfSyncRegistration& registration,
                                     const OVCfSyncPolicies& policies, uint32_t flags) {
  return OVCfSyncRoots::registerRoot(root, registration, policies, flags);
}

bool OVCloudFilter::unregisterSyncRoot(const std::string& root) {
  return OVCfSyncRoots::unregisterRoot(root);
}

// Both references are outputs: use them only after a true return.
bool OVCloudFilter::readSyncRootRegistration(const std::string& root,
                                             OVCfSyncRegistration& registration,
                                             OVCfSyncPolicies& policies) {
  return OVCfSyncRoots::readRegistration(root, registration, policies);
}

// The key returned is what disconnectSyncRoot and isMounted take; 0 means that the connection
// failed.
OVCfConnectionKey OVCloudFilter::connectSyncRoot(const std::string& root,
                                                 const OVCfCallbackRegistration* table) {
  return OVCfSyncRoots::connect(root, table);
}

bool OVCloudFilter::disconnectSyncRoot(OVCfConnectionKey key) {
  return OVCfSyncRoots::disconnect(key);
}

void OVCloudFilter::setDeletionKeeper(DeletionKeeper keeper) {
  OVCfMount::setDeletionKeeper(std::move(keeper));
}

bool OVCloudFilter::isMounted(OVCfConnectionKey key) { return OVCfSyncRoots::mounted(key); }

void OVCloudFilter::setFrontMode(FrontMode mode) { OVCfSyncRoots::setFrontMode(mode); }

OVCloudFilter::FrontMode OVCloudFilter::frontMode() { return OVCfSyncRoots::frontMode(); }

// The listener is taken by value and moved on, so a caller that passes a temporary pays for no
// copy of what it captures.
void OVCloudFilter::setMountListener(MountListener listener) {
  OVCfSyncRoots::setMountListener(std::move(listener));
}

bool OVCloudFilter::restoreMount(const std::string& root, std::string& reason) {
  return OVCfSyncRoots::restoreMount(root, reason);
}

bool OVCloudFilter::contentAbsent(int fd) { return OVCfPlaceholders::contentAbsent(fd); }

int OVCloudFilter::waitingOpeners(const std::string& path) {
  return OVCfHydration::waitingOpeners(path);
}

bool OVCloudFilter::createPlaceholder(const std::string& syncRoot, const std::string& baseDirectory,
                                      const OVCfPlaceholderCreateInfo& info,
                                      std::string* identity) {
  return OVCfPlaceholders::create(syncRoot, baseDirectory, info, identity);
}

bool OVCloudFilter::convertToPlaceholder(const std::string& path,
                                         const std::vector<uint8_t>& identity, bool markInSync) {
  return OVCfPlaceholders::convert(path, identity, markInSync);
}

OVCfConvertCheck OVCloudFilter::checkConvertible(const std::string& path) {
  return OVCfPlaceholders::checkConvertible(path);
}

bool OVCloudFilter::getPlaceholderInfo(const std::string& path, OVCfPlaceholderInfo& info) {
  return OVCfPlaceholders::info(path, info);
}

bool OVCloudFilter::setPinState(const std::string& path, OVCfPinState state) {
  return OVCfPlaceholders::setPinState(path, state);
}

// Runs the same operation as freeUpPlaceholder but folds its result into a bool: every outcome
// other than Done becomes false. A caller that has to tell the outcomes apart needs
// freeUpPlaceholder.
bool OVCloudFilter::dehydratePlaceholder(const std::string& path) {
  return OVCfPlaceholders::dehydrate(path) == OVCfFreeUp::Done;
}

void OVCloudFilter::setFreeUpPatience(std::chrono::milliseconds patience) {
  OVCfPlaceholders::setLeasePatience(patience);
}

OVCfFreeUp OVCloudFilter::freeUpPlaceholder(const std::string& path) {
  return OVCfPlaceholders::dehydrate(path);
}

bool OVCloudFilter::keepLocalEdit(const std::string& path) {
  return OVCfPlaceholders::keepLocalEdit(path);
}

// Times in this layer are nanoseconds since 1970 UTC, so 1.5 seconds after the epoch is passed as
// 1500000000.
bool OVCloudFilter::markInSync(const std::string& path, uint64_t size, int64_t modifiedNs,
                               int64_t changedNs) {
  return OVCfPlaceholders::markInSync(path, size, modifiedNs, changedNs);
}

bool OVCloudFilter::hydrate(const std::string& path, uint64_t offset, uint64_t length,
                            std::chrono::milliseconds timeout) {
  return OVCfHydration::hydrate(path, offset, length, timeout);
}

// An OVCfTransfer joins ranges that touch or overlap: [0, 4096) and then [4096, 8192) become [0,
// 8192), which completes a file of 8192 bytes.
bool OVCloudFilter::transferData(const OVCfCallbackInfo& info, const void* data, uint64_t offset,
                                 uint64_t length) {
  return OVCfHydration::transferData(info, data, offset, length);
}

// A fetch that continues from a kept first block takes no other version, since its reader already
// holds bytes of the old one.
bool OVCloudFilter::transferAnotherVersion(const OVCfCallbackInfo& info, uint64_t size,
                                           int64_t modifiedNs) {
  return OVCfHydration::transferAnotherVersion(info, size, modifiedNs);
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
