/*
 * Passes sync-folder work on to the cloud-filter layer, turning runtime path texts into native
 * ones and the layer's answers into plain results. Registration stores the root, user and callback
 * table under the mutex, and the later connect calls reuse them, so it has to come first;
 * setOnDemand belongs after connecting, because it grants access only while the folder is mounted
 * over. A server item starts as a placeholder without content. When that content is wanted, the
 * callback table receives a request, and its CallbackInfo comes back here, first with another
 * version if the server's file changed, then with the chunks.
 */
#include "runtime/fs/OVPlaceholder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <iostream>

#include "runtime/base/OVLog.h"
#include "runtime/platform/OVRandomIdentity.h"
#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/utils/OVUnicodeConverter.h"

namespace ov {
namespace fs {

namespace cf = ov::platform::cloudfiles;

namespace {

std::string native(const std::string& text) {
  return ov::platform::fs::OVNativePath::toNative(text);
}

// A parent text climbing with ".." could name a folder outside the sync root.
bool climbs(const std::string& parent) {
  // Splits at both separators and compares whole segments: "a\..\b" gives "a", then "..", and is
  // refused, while "..." or "a..b" passes. The loop ends because start moves one past the end
  // after the last segment.
  size_t start = 0;
  while (start <= parent.size()) {
    size_t end = parent.find_first_of("\\/", start);
    if (end == std::string::npos) end = parent.size();
    if (parent.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

uint64_t fnv1a64(const std::u16string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (char16_t unit : text) {
    // The low byte of each unit goes in first, so U+0041 feeds 0x41 and then 0x00 whatever the
    // byte order of the machine.
    for (int shift = 0; shift < 16; shift += 8) {
      hash ^= static_cast<uint8_t>((unit >> shift) & 0xFF);
      hash *= 1099511628211ULL;
    }
  }
  return hash;
}

// A count past the signed range of the clock's durations would turn negative.
std::chrono::milliseconds waitOf(uint64_t timeoutMs) {
  return std::chrono::milliseconds(
      static_cast<int64_t>(std::min<uint64_t>(timeoutMs, static_cast<uint64_t>(INT64_MAX))));
}

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

OVPlaceholder::OVPlaceholder() = default;

OVPlaceholder& OVPlaceholder::instance() {
  static OVPlaceholder placeholder;
  return placeholder;
}

bool OVPlaceholder::registerAndConnect(const std::string& syncRoot, const std::string& userName,
                                       const CallbackRegistration* table) {
  // Held through registration and connection, so two callers cannot interleave their root, table
  // and key. A thread asking for syncRoot() or servesOpens() meanwhile waits.
  std::lock_guard<std::mutex> lock(_mutex);
  _userName = userName;
  _syncRoot = syncRoot;
  std::string root = native(syncRoot);
  cf::OVCfSyncRegistration registration{kProviderName, kProviderVersion, kSyncRootIdentity,
                                        kProviderId};
  cf::OVCfSyncPolicies policies;
  policies.hydration = 2;         // full hydration
  policies.population = 3;        // always full
  policies.inSync = 0x80000000u;  // keep in-sync marks for the sync engine
  // A refused registration returns before the table and the connection key are touched; the new
  // root and user name are already stored by then, so connect() can try again with them.
  if (!cf::OVCloudFilter::registerSyncRoot(
          root, registration, policies,
          cf::OV_CF_REGISTER_FLAG_UPDATE |
              cf::OV_CF_REGISTER_FLAG_DISABLE_ON_DEMAND_POPULATION_ON_ROOT)) {
    return false;
  }
  _callbackTable = table;
  // The new connection first: one of the same folder takes the old one's place at once,
  // and the folder is never left without one (the layer holds back the online-only
  // files of a folder that no connection serves).
  const cf::OVCfConnectionKey previous = _connectionKey;
  _connectionKey = cf::OVCloudFilter::connectSyncRoot(root, table);
  if (previous != 0) cf::OVCloudFilter::disconnectSyncRoot(previous);
  // Key 0 stands for no connection throughout this class.
  return _connectionKey != 0;
}

bool OVPlaceholder::rootRegistration(const std::string& syncRoot, const std::string& userName,
                                     const CallbackRegistration* table) {
  return registerAndConnect(syncRoot, userName, table);
}

bool OVPlaceholder::rootUnregistration(const std::string& syncRoot) {
  return cf::OVCloudFilter::unregisterSyncRoot(native(syncRoot));
}

bool OVPlaceholder::connect() {
  std::string root;
  std::string user;
  const CallbackRegistration* table;
  {
    // The values are copied in a block of their own because registerAndConnect locks the same
    // mutex, which is not recursive: calling it with the lock held would deadlock.
    std::lock_guard<std::mutex> lock(_mutex);
    root = _syncRoot;
    user = _userName;
    table = _callbackTable;
  }
  bool connected = registerAndConnect(root, user, table);
  RefresDirectory();
  return connected;
}

bool OVPlaceholder::connect(const std::string& syncRoot) {
  std::string user;
  const CallbackRegistration* table;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    user = _userName;
    table = _callbackTable;
  }
  return registerAndConnect(syncRoot, user, table);
}

void OVPlaceholder::disconnect() {
  std::lock_guard<std::mutex> lock(_mutex);
  cf::OVCloudFilter::disconnectSyncRoot(_connectionKey);
  // Only the key is cleared. Root, user and table stay, which is what lets connect() without
  // arguments bring the connection back.
  _connectionKey = 0;
}

bool OVPlaceholder::servesOpens() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _connectionKey != 0 && cf::OVCloudFilter::isMounted(_connectionKey);
}

bool OVPlaceholder::setOnDemand(bool wanted) {
  // The mount is asked about only when on-demand mode is wanted. The flag keeps the answer of this
  // moment; a later connect or disconnect does not change it, so call this again after either.
  _access = wanted && servesOpens();
  return _access;
}

void OVPlaceholder::setMountListener(cf::OVCloudFilter::MountListener listener) {
  cf::OVCloudFilter::setMountListener(std::move(listener));
}

bool OVPlaceholder::restoreMount(std::string& reason) {
  std::string root;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Without a connection there is nothing to mount, which counts as success and leaves reason as
    // it was. The root is copied so that the mutex is free while the layer mounts.
    if (_connectionKey == 0) return true;
    root = native(_syncRoot);
  }
  return cf::OVCloudFilter::restoreMount(root, reason);
}

bool OVPlaceholder::createPlaceholder(const std::string& root, const std::string& name,
                                      const std::string& parent, bool directory, uint64_t size,
                                      int64_t modifiedTimeNs, std::string* identity) {
  if (!_access) return false;
  // Only the parent is checked for climbing here, and it is checked before root and parent are
  // joined, so the root's own text is not subject to the rule.
  if (climbs(parent)) {
    OV_LOG(OV_LOG_ERROR, "Refused placeholder {0}: parent {1} leaves the sync root\n", name,
           parent);
    return false;
  }
  cf::OVCfPlaceholderCreateInfo info;
  info.relativeFileName = name;
  info.isDirectory = directory;
  info.fileSize = directory ? 0 : size;
  info.modifiedTimeNs = modifiedTimeNs;
  // A new placeholder gets a random identity, unlike a converted file, whose identity is computed
  // from its path text.
  info.fileIdentity = ov::platform::OVRandomIdentity::next();
  // Directories are born in sync, having no content to fetch; files are created without the
  // in-sync mark.
  info.flags = directory ? cf::OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC
                         : cf::OV_CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION;
  return cf::OVCloudFilter::createPlaceholder(native(root), native(root + parent), info, identity);
}

bool OVPlaceholder::createPlaceholderDirectory(const std::string& root, const std::string& name,
                                               const std::string& parent) {
  return createPlaceholder(root, name, parent, true, 0, nowNs());
}

bool OVPlaceholder::createPlaceholderFile(const std::string& root, const std::string& name,
                                          const std::string& parent, uint64_t size) {
  return createPlaceholder(root, name, parent, false, size, nowNs());
}

bool OVPlaceholder::createPlaceholderFile(const std::string& root, const std::string& name,
                                          const std::string& parent, uint64_t size,
                                          int64_t modifiedTimeNs, std::string* identity) {
  return createPlaceholder(root, name, parent, false, size, modifiedTimeNs, identity);
}

bool OVPlaceholder::createPlaceholderFile(const std::string& parent, const std::string& name,
                                          uint64_t size) {
  // Here the parent comes before the name, the reverse of the overloads that take a root.
  return createPlaceholder(syncRoot(), name, parent, false, size, nowNs());
}

bool OVPlaceholder::convertToPlaceholderDirectory(const std::string& path) {
  if (!_access) return false;
  std::string nativePath = native(path);
  cf::OVCfPlaceholderInfo info;
  // A directory that is a placeholder but not in sync goes on to the conversion, which is asked to
  // mark it.
  if (cf::OVCloudFilter::getPlaceholderInfo(nativePath, info) && info.inSync) return true;
  return cf::OVCloudFilter::convertToPlaceholder(nativePath, {}, true);
}

bool OVPlaceholder::convertToPlaceholderFile(const std::string& path) {
  return convertToPlaceholderFile(path, true);
}

bool OVPlaceholder::convertToPlaceholderFile(const std::string& path, bool markInSync) {
  if (!_access) return false;
  std::string nativePath = native(path);
  switch (cf::OVCloudFilter::checkConvertible(nativePath)) {
    // Named as the user sees the file, whatever form the caller passed.
    case cf::OVCfConvertCheck::Unreadable:
      std::cerr << "GetFileAttributesW failed for: "
                << ov::platform::fs::OVNativePath::toVisible(path) << std::endl;
      return false;
    case cf::OVCfConvertCheck::Unsupported:
      std::cerr << "File has unsupported attributes for placeholder conversion: "
                << ov::platform::fs::OVNativePath::toVisible(path) << std::endl;
      return false;
    case cf::OVCfConvertCheck::Supported:
      break;
  }
  bool converted =
      cf::OVCloudFilter::convertToPlaceholder(nativePath, placeholderIdentity(path), markInSync);
  if (converted) RefresDirectory();
  return converted;
}

bool OVPlaceholder::markInSync(const std::string& path, const OVFile::ContentStamp& uploaded) {
  if (!_access || path.empty()) return false;
  // The identity first: another file put in its place is never marked for these bytes.
  OVFile::ContentStamp now;
  // Reading the stamp may throw, for instance when the file is gone; that becomes false, since
  // operations of this class report by their result.
  try {
    if (!OVFile(path).getContentStamp(now) || now != uploaded) return false;
  } catch (const std::exception&) {
    return false;
  }
  return cf::OVCloudFilter::markInSync(native(path), uploaded.size, uploaded.modifiedNs,
                                       uploaded.changedNs);
}

bool OVPlaceholder::keepLocalEdit(const std::string& path) {
  return cf::OVCloudFilter::keepLocalEdit(native(path));
}

bool OVPlaceholder::updatePlaceholderFile(const std::string& path) {
  // Folds the reasons for a refusal into false; call freeUpPlaceholderFile where the user should
  // learn why.
  return freeUpPlaceholderFile(path) == FreeUp::Done;
}

OVPlaceholder::FreeUp OVPlaceholder::freeUpPlaceholderFile(const std::string& path) {
  if (!_access) return FreeUp::Off;
  // There is no default case: Failed leaves the switch and shares the final return, which also
  // gives an unlisted value a defined result.
  switch (cf::OVCloudFilter::freeUpPlaceholder(native(path))) {
    case cf::OVCfFreeUp::Done:
      return FreeUp::Done;
    case cf::OVCfFreeUp::InUse:
      return FreeUp::InUse;
    case cf::OVCfFreeUp::NotInSync:
      return FreeUp::NotInSync;
    case cf::OVCfFreeUp::OtherNames:
      return FreeUp::OtherNames;
    case cf::OVCfFreeUp::Failed:
      break;
  }
  return FreeUp::Failed;
}

bool OVPlaceholder::fetchFileData(const CallbackInfo* info, const void* data, uint64_t offset,
                                  uint64_t length, bool* stopped) {
  // Cleared first, so a true left over from the caller's previous chunk cannot be taken for this
  // one's answer.
  if (stopped != nullptr) *stopped = false;
  if (info == nullptr) return false;
  if (!cf::OVCloudFilter::transferData(*info, data, offset, length)) {
    // The filter layer's reason is a system error number; ECANCELED is a request it
    // ended itself, and says why.
    const int reason = errno;
    if (reason == ECANCELED) {
      if (stopped != nullptr) *stopped = true;
      return false;
    }
    std::cerr << fmt::format("CfExecute failed: 0x{:x}", reason) << std::endl;
    return false;
  }
  return true;
}

bool OVPlaceholder::fetchAnotherVersion(const CallbackInfo* info, uint64_t size,
                                        int64_t modifiedNs) {
  // A null info gives false without reaching the layer, which is handed a reference.
  return info != nullptr && cf::OVCloudFilter::transferAnotherVersion(*info, size, modifiedNs);
}

bool OVPlaceholder::hydrate(const std::string& path, uint64_t timeoutMs) {
  // Offset 0 with the largest length asks for the whole file, so its size need not be known here.
  return cf::OVCloudFilter::hydrate(native(path), 0, UINT64_MAX, waitOf(timeoutMs));
}

OVPlaceholder::Content OVPlaceholder::contentOf(const std::string& path) {
  cf::OVCfPlaceholderInfo info;
  if (!cf::OVCloudFilter::getPlaceholderInfo(native(path), info)) return Content::NotPlaceholder;
  return info.partial ? Content::OnlineOnly : Content::Available;
}

void OVPlaceholder::setFetchTimeout(uint64_t timeoutMs) {
  cf::OVCfMount::setFetchTimeout(waitOf(timeoutMs));
}

std::string OVPlaceholder::syncRoot() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _syncRoot;
}

std::string OVPlaceholder::userName() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _userName;
}

std::vector<uint8_t> OVPlaceholder::placeholderIdentity(const std::string& pathText) {
  std::u16string text = OVUnicodeConverter::toUTF16(pathText);
  std::vector<uint8_t> identity;
  // Two 64-bit hashes make the 16 bytes; the prefix makes the second half differ from the first.
  // The shifts write the lowest byte first: 0x0102030405060708 is stored as 08, 07, down to 01.
  // Changing the prefix, the order or the text encoding changes the identity of each file
  // converted later.
  for (uint64_t hash : {fnv1a64(text), fnv1a64(u"kvrn:" + text)}) {
    for (int i = 0; i < 8; ++i) identity.push_back(static_cast<uint8_t>(hash >> (8 * i)));
  }
  return identity;
}

uint64_t OVPlaceholder::LargeTime() {
  // 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kEpochOffset = 116444736000000000ULL;
  // Dividing by 100 turns nanoseconds into ticks, dropping the rest: one second after 1970 gives
  // 116444736000000000 + 10000000.
  return kEpochOffset + static_cast<uint64_t>(nowNs() / 100);
}

void OVPlaceholder::RefresDirectory() {}

}  // namespace fs
}  // namespace ov
