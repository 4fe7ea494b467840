/*
 * Keeps one process-wide path text behind a mutex and falls back to the built-in bundle path while
 * that text is empty.
 */
#include "runtime/platform/OVSystemRootStore.h"

#include <mutex>

#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace platform {

namespace {

std::mutex& settingMutex() {
  // Made at first use, so initialisers of other files' statics can already call in.
  static std::mutex mutex;
  return mutex;
}

std::string& setting() {
  static std::string path;
  return path;
}

}  // namespace

std::string OVSystemRootStore::bundleFile() {
  {
    std::lock_guard<std::mutex> lock(settingMutex());
    // The copy returned is made while the lock is held.
    if (!setting().empty()) return setting();
  }
  return defaultBundleFile();
}

void OVSystemRootStore::setBundleFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(settingMutex());
  setting() = path;
}

std::string OVSystemRootStore::defaultBundleFile() {
  return fs::OVNativePath::fromNative("/etc/ssl/certs/ca-certificates.crt");
}

}  // namespace platform
}  // namespace ov
