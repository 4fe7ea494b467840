/*
 * Keeps one process-wide map from a connection's address to the callbacks registered for it. add,
 * remove, open and list share a single mutex, and open and list hold it while the callback runs. A
 * callback must therefore not call back into this class, since the mutex is not recursive.
 */
#include "modules/core/src/common/PVContentSources.h"

#include <map>
#include <mutex>

namespace pv {

namespace {

// Built on first use, so a call made during static initialisation finds it ready.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
struct Source {
  PVContentSources::Opener opener;
  PVContentSources::Lister lister;
};
std::map<const void*, Source>& registry() {
  static std::map<const void*, Source> sources;
  return sources;
}

}  // namespace

void PVContentSources::add(const void* connection, Opener opener, Lister lister) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry()[connection] = Source{std::move(opener), std::move(lister)};
}

void PVContentSources::remove(const void* connection) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().erase(connection);
}

ov::OVIInputStreamBase* PVContentSources::open(const void* connection, const PVRecordPath& path,
                                               uint64_t size) {
  // Forwards without locking: the overload takes the same mutex itself.
  return open(connection, path, size, Part());
}

ov::OVIInputStreamBase* PVContentSources::open(const void* connection, const PVRecordPath& path,
                                               uint64_t size, const Part& part) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto found = registry().find(connection);
  // An empty std::function would throw when called.
  if (found == registry().end() || !found->second.opener) return nullptr;
  return found->second.opener(path, size, part);
}

std::optional<PVFile> PVContentSources::list(const void* connection, const PVRecordPath& path) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto found = registry().find(connection);
  if (found == registry().end() || !found->second.lister) return std::nullopt;
  return found->second.lister(path);
}

}  // namespace pv
