#include "modules/core/src/common/PVContentSources.h"

#include <map>
#include <mutex>

namespace pv {

namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<const void*, PVContentSources::Opener>& registry() {
  static std::map<const void*, PVContentSources::Opener> openers;
  return openers;
}

}  // namespace

void PVContentSources::add(const void* connection, Opener opener) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry()[connection] = std::move(opener);
}

void PVContentSources::remove(const void* connection) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().erase(connection);
}

ov::OVIInputStreamBase* PVContentSources::open(const void* connection, const PVRecordPath& path,
                                               uint64_t size) {
  return open(connection, path, size, Part());
}

ov::OVIInputStreamBase* PVContentSources::open(const void* connection, const PVRecordPath& path,
                                               uint64_t size, const Part& part) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto found = registry().find(connection);
  if (found == registry().end() || !found->second) return nullptr;
  return found->second(path, size, part);
}

}  // namespace pv
