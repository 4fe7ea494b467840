#include "runtime/platform/cloudfiles/OVCloudFilter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfContentAttributes.h"
#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"
#include "runtime/platform/cloudfiles/OVCfMount.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/utils/OVUnicodeConverter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace nfs = ov::platform::fs;

namespace {

constexpr const char* kRootAttribute = "user.parvel.syncroot";
constexpr const char* kEntryAttribute = "user.parvel.cf";

using Entry = OVCfEntryRecord;
constexpr uint32_t kStatePlaceholder = OVCfEntryRecord::kStatePlaceholder;
constexpr uint32_t kStateInSync = OVCfEntryRecord::kStateInSync;
constexpr uint32_t kStatePartial = OVCfEntryRecord::kStatePartial;

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd = -1) : _fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : _fd(other._fd) { other._fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (_fd >= 0) ::close(_fd);
      _fd = other._fd;
      other._fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }

 private:
  int _fd;
};

std::string errnoText(int error) { return std::strerror(error); }

// Where the system calls of this layer go for `path`: below a mounted sync root, the
// real files under the mount.
std::string real(const std::string& path) { return nfs::OVNativePath::backing(path); }

int64_t toNs(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

struct timespec fromNs(int64_t ns) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  time.tv_nsec = static_cast<long>(ns % 1000000000LL);
  if (time.tv_nsec < 0) {
    time.tv_nsec += 1000000000L;
    time.tv_sec -= 1;
  }
  return time;
}

// Reads an attribute of any size; false when it is absent or unreadable.
template <typename Reader>
bool readAttribute(Reader reader, std::string& value) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ssize_t size = reader(nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<size_t>(size), '\0');
    ssize_t got = reader(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool readEntryFd(int fd, Entry& entry) {
  std::string text;
  if (!readAttribute([fd](char* buffer,
                          size_t size) { return ::fgetxattr(fd, kEntryAttribute, buffer, size); },
                     text)) {
    return false;
  }
  return OVCfEntryRecord::decode(text, entry);
}

bool readEntryPath(const std::string& path, Entry& entry) {
  std::string text;
  if (!readAttribute(
          [&path](char* buffer, size_t size) {
            return ::lgetxattr(real(path).c_str(), kEntryAttribute, buffer, size);
          },
          text)) {
    return false;
  }
  return OVCfEntryRecord::decode(text, entry);
}

bool writeEntryFd(int fd, const Entry& entry) {
  std::string text = OVCfEntryRecord::encode(entry);
  return ::fsetxattr(fd, kEntryAttribute, text.data(), text.size(), 0) == 0;
}

void stampFrom(const struct stat& st, Entry& entry) {
  entry.stampSize = static_cast<uint64_t>(st.st_size);
  entry.stampModifiedNs = toNs(st.st_mtim);
}

bool stampMatches(const struct stat& st, const Entry& entry) {
  return entry.stampSize == static_cast<uint64_t>(st.st_size) &&
         entry.stampModifiedNs == toNs(st.st_mtim) && toNs(st.st_ctim) <= entry.stampChangeNs;
}

int64_t realtimeNs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return toNs(now);
}

// How long after the record's own write a change still counts as that write.
constexpr int64_t kStampWindowNs = 2000000;

// Writes the record with a stamp of the file as it is. Writing the record moves the
// change time itself, so the stamp holds a bound just past the moment of the write;
// the write is checked against it and made again if it took longer. A stamp that does
// not settle leaves the file reading as changed, the safe side.
bool writeStampedFd(int fd, Entry& entry) {
  struct stat st {};
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::fstat(fd, &st) != 0) return false;
    stampFrom(st, entry);
    entry.stampChangeNs = realtimeNs() + kStampWindowNs;
    if (!writeEntryFd(fd, entry) || ::fstat(fd, &st) != 0) return false;
    if (stampMatches(st, entry)) return true;
  }
  OV_LOG(OV_LOG_INFO, "The placeholder stamp did not settle; the file reads as changed\n");
  return true;
}

// True when a placeholder whose stamp no longer matches still holds nothing of its own:
// its size and modified time are the stamped ones and not one byte of content is on
// the disk. Renaming it, or changing its mode or attributes, moves the change time
// as an edit does; fetching its content then replaces nothing.
bool stillEmpty(int fd, const struct stat& st, const Entry& entry) {
  if (entry.stampSize != static_cast<uint64_t>(st.st_size) ||
      entry.stampModifiedNs != toNs(st.st_mtim)) {
    return false;
  }
  errno = 0;
  return ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
}

// A file is in sync while marked so and unchanged since; a directory while marked.
bool entryInSync(const struct stat& st, const Entry& entry) {
  if ((entry.state & kStateInSync) == 0) return false;
  return S_ISDIR(st.st_mode) || stampMatches(st, entry);
}

// The path of an open descriptor, as the user sees it.
bool descriptorPath(int fd, std::string& path) {
  char buffer[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/') {
    return false;
  }
  path.assign(buffer, static_cast<size_t>(length));
  return true;
}

// Resolves `path` (links followed) to the absolute path the user sees. The lookup goes
// to the real files below a mounted sync root, never through the mount.
bool realPath(const std::string& path, std::string& resolved) {
  if (path.empty()) return false;
  Fd fd(::open(real(path).c_str(), O_PATH | O_CLOEXEC));
  return fd.valid() && descriptorPath(fd.get(), resolved);
}

// True when `path` is `root` or lies below it (both resolved, no trailing slash).
bool isInside(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool hasRootRecord(const std::string& directory) {
  return ::lgetxattr(real(directory).c_str(), kRootAttribute, nullptr, 0) >= 0;
}

// The registered sync root holding the resolved path `path`, or empty.
std::string findSyncRoot(const std::string& path) {
  std::string current = path;
  while (!current.empty()) {
    if (hasRootRecord(current)) return current;
    if (current == "/") break;
    size_t slash = current.find_last_of('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
  return std::string();
}

bool validName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// True when every name of `path` below `root` can be carried in the runtime's path
// texts, so that the Windows form of `path` names this file and no other.
bool portableBelow(const std::string& root, const std::string& path) {
  if (!nfs::OVNativePath::isValidUtf8(path)) return false;
  return path.find('\\', root.size()) == std::string::npos;
}

// The root as the caller named it, without trailing separators; the resolved path when
// that is not an absolute path.
std::string shownRoot(const std::string& given, const std::string& resolved) {
  if (given.empty() || given[0] != '/') return resolved;
  std::string shown = given;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown;
}

// The Windows form of a native absolute path, as callbacks report it.
std::u16string toWindowsText(const std::string& path) {
  std::string windows = path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return OVUnicodeConverter::toUTF16(windows);
}

struct Connection {
  std::string root;   // resolved
  std::string shown;  // as the caller named it: the paths callbacks are given start with it
  const OVCfCallbackRegistration* table = nullptr;
  std::shared_ptr<OVCfMount> mount;  // the front other programs open files through
};

std::atomic<OVCloudFilter::FrontMode> g_frontMode{OVCloudFilter::FrontMode::Fuse};
// Roots whose missing mount has been reported: one warning per root and process.
std::mutex g_warnedMutex;
std::set<std::string> g_warnedRoots;

// One running hydration: the file is kept open until the transfer ends. Every opener
// of the same file waits on the one transfer.
struct Transfer {
  OVCfConnectionKey connection = 0;
  OVCfTransferKey key = 0;
  std::string path;
  Fd fd;
  std::pair<dev_t, ino_t> file{0, 0};
  uint64_t size = 0;            // the server's size, as stamped before the transfer
  struct timespec modified {};  // the server's modified time, as stamped
  // The modified time the file had after this transfer's last own change. A file whose
  // size or modified time differs from it was changed by someone else meanwhile: what
  // it holds is no longer only the server's bytes, and none of it is taken back.
  struct timespec written {};
  bool changedLocally = false;
  std::mutex mutex;  // serialises writes, completion and the end
  std::condition_variable changed;
  std::map<uint64_t, uint64_t> ranges;  // start -> end of the bytes received
  bool complete = false;
  bool ended = false;             // no more data is taken
  bool callbackReturned = false;  // the fetch-data callback is done
  int waiters = 0;                // callers of hydrate waiting for it
};

// A callback thread; joined once it has finished.
struct Lingering {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

class Registry {
 public:
  void reapFinished() {
    std::vector<Lingering> finished;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = lingering.begin(); it != lingering.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(*it));
          it = lingering.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& entry : finished) entry.thread.join();
  }

  // Forgets a transfer that has ended; called without the transfer's mutex.
  void forget(const std::shared_ptr<Transfer>& transfer) {
    std::lock_guard<std::mutex> lock(mutex);
    transfers.erase(transfer->key);
    auto it = byFile.find(transfer->file);
    if (it != byFile.end() && it->second == transfer) byFile.erase(it);
  }

  // Taken before a transfer's own mutex where both are held, never after it.
  std::mutex mutex;
  std::map<OVCfConnectionKey, Connection> connections;
  std::map<OVCfTransferKey, std::shared_ptr<Transfer>> transfers;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Transfer>> byFile;
  std::vector<Lingering> lingering;
  OVCfConnectionKey nextConnection = 1;
  OVCfTransferKey nextTransfer = 1;
};

// Never destroyed: a callback that never returns (a transfer stuck on the network)
// must not keep the process from ending, and one still running at exit must find the
// registry in place.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

using Connections = std::vector<std::pair<OVCfConnectionKey, Connection>>;

// Takes the connections `match` selects out of the registry; reg.mutex is held.
template <typename Match>
Connections takeConnections(Registry& reg, Match match) {
  Connections taken;
  for (auto it = reg.connections.begin(); it != reg.connections.end();) {
    if (match(it->first, it->second)) {
      taken.emplace_back(it->first, std::move(it->second));
      it = reg.connections.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void failTransfer(Transfer& transfer);

// Ends connections taken out of the registry, without reg.mutex. Their running
// transfers fail at once: nothing they deliver is taken any more, so openers waiting
// for them are answered now instead of when the callback gives up or their time runs
// out. Then their mounts go.
void endConnections(Connections& ended) {
  if (ended.empty()) return;
  std::vector<std::shared_ptr<Transfer>> running;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (const auto& [key, transfer] : reg.transfers) {
      for (const auto& connection : ended) {
        if (transfer->connection == connection.first) running.push_back(transfer);
      }
    }
  }
  for (const auto& transfer : running) {
    {
      std::lock_guard<std::mutex> lock(transfer->mutex);
      failTransfer(*transfer);
    }
    registry().forget(transfer);
  }
  ended.clear();
}

// Adds [start, end) to the received ranges and tells whether [0, size) is covered.
bool addRange(std::map<uint64_t, uint64_t>& ranges, uint64_t start, uint64_t end, uint64_t size) {
  if (end > start) {
    auto it = ranges.upper_bound(start);
    if (it != ranges.begin()) {
      auto previous = std::prev(it);
      if (previous->second >= start) {
        start = previous->first;
        end = std::max(end, previous->second);
        it = ranges.erase(previous);
      }
    }
    while (it != ranges.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges.erase(it);
    }
    ranges[start] = end;
  }
  if (size == 0) return true;
  auto first = ranges.find(0);
  return first != ranges.end() && first->second >= size;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file of a transfer holds only what the transfer put there; reads its
// state into `st`. Called with the transfer's mutex held.
bool onlyTransferred(Transfer& transfer, struct stat& st) {
  if (transfer.changedLocally) return false;
  if (::fstat(transfer.fd.get(), &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) != transfer.size ||
      !sameTime(st.st_mtim, transfer.written)) {
    OV_LOG(OV_LOG_ERROR, "Hydration of {0} stopped: the file was changed meanwhile\n",
           transfer.path);
    transfer.changedLocally = true;
    return false;
  }
  return true;
}

bool restoreModified(int fd, const struct timespec& modified) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = modified;
  return ::futimens(fd, times) == 0;
}

bool punchContent(int fd, const struct stat& st) {
  // The hole runs to the end of the last block: a partly covered block would stay.
  off_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
  off_t extent = (st.st_size + block - 1) / block * block;
  return extent == 0 || ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, extent) == 0;
}

// Called with the transfer's mutex held once every byte of [0, size) has arrived.
bool completeTransfer(Transfer& transfer) {
  if (transfer.complete) return true;
  int fd = transfer.fd.get();
  struct stat st {};
  Entry entry;
  if (::fstat(fd, &st) != 0 || !readEntryFd(fd, entry)) return false;
  if (static_cast<uint64_t>(st.st_size) != transfer.size) {
    // Someone cut or grew the file meanwhile: what it holds is not the server's file.
    OV_LOG(OV_LOG_ERROR, "Hydration of {0} stopped: the file changed meanwhile\n", transfer.path);
    return false;
  }
  if (::fsync(fd) != 0 || !restoreModified(fd, transfer.modified)) return false;
  entry.state = (entry.state & ~kStatePartial) | kStateInSync;
  OVCfContentAttributes::setContentAbsent(fd, false);
  if (!writeStampedFd(fd, entry)) return false;
  transfer.complete = true;
  transfer.ended = true;
  // The file is let go at once: freeing it up again needs that nobody has it open.
  transfer.fd = Fd();
  transfer.changed.notify_all();
  return true;
}

// Puts a file that did not complete back as it was before (no content, the server's
// modified time, a fresh stamp), unless someone else changed it meanwhile: then it
// stays as it is, partial and reading as changed.
void putBack(Transfer& transfer) {
  if (transfer.ranges.empty()) return;
  int fd = transfer.fd.get();
  struct stat st {};
  Entry entry;
  if (!onlyTransferred(transfer, st) || !readEntryFd(fd, entry)) return;
  if (!punchContent(fd, st) || !restoreModified(fd, transfer.modified)) return;
  OVCfContentAttributes::setContentAbsent(fd, true);
  writeStampedFd(fd, entry);
}

// Ends a transfer that did not complete, with its mutex held: later data is refused,
// the file is put back and let go.
void failTransfer(Transfer& transfer) {
  if (transfer.ended) return;
  transfer.ended = true;
  transfer.changed.notify_all();
  putBack(transfer);
  transfer.fd = Fd();
}

OVCfCallback findFetchData(const OVCfCallbackRegistration* table) {
  if (table == nullptr) return nullptr;
  for (const OVCfCallbackRegistration* entry = table; entry->type != OVCfCallbackType::None;
       ++entry) {
    if (entry->type == OVCfCallbackType::FetchData) return entry->callback;
  }
  return nullptr;
}

}  // namespace

bool OVCloudFilter::registerSyncRoot(const std::string& root,
                                     const OVCfSyncRegistration& registration,
                                     const OVCfSyncPolicies& policies, uint32_t flags) {
  // A mount left by a process that died makes the folder unreadable: it goes first.
  OVCfMount::clearStale(root);
  Fd fd(::open(real(root).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    OV_LOG(OV_LOG_ERROR, "Cannot register sync root {0}: {1}\n", root, errnoText(errno));
    return false;
  }
  bool exists = ::fgetxattr(fd.get(), kRootAttribute, nullptr, 0) >= 0;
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
  if (::fsetxattr(fd.get(), kRootAttribute, text.data(), text.size(), 0) != 0) {
    OV_LOG(OV_LOG_ERROR, "Cannot register sync root {0}: {1}\n", root, errnoText(errno));
    return false;
  }
  return true;
}

bool OVCloudFilter::unregisterSyncRoot(const std::string& root) {
  Fd fd(::open(real(root).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  if (::fremovexattr(fd.get(), kRootAttribute) != 0) return false;
  std::string resolved;
  if (realPath(root, resolved)) {
    Registry& reg = registry();
    Connections ended;
    {
      std::lock_guard<std::mutex> lock(reg.mutex);
      ended = takeConnections(reg, [&](OVCfConnectionKey, const Connection& connection) {
        return connection.root == resolved;
      });
    }
    endConnections(ended);
  }
  return true;
}

bool OVCloudFilter::readSyncRootRegistration(const std::string& root,
                                             OVCfSyncRegistration& registration,
                                             OVCfSyncPolicies& policies) {
  std::string text;
  if (!readAttribute(
          [&root](char* buffer, size_t size) {
            return ::lgetxattr(real(root).c_str(), kRootAttribute, buffer, size);
          },
          text)) {
    return false;
  }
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

OVCfConnectionKey OVCloudFilter::connectSyncRoot(const std::string& root,
                                                 const OVCfCallbackRegistration* table) {
  // A mount left by a process that died hides the folder: it goes first.
  OVCfMount::clearStale(root);
  std::string resolved;
  if (table == nullptr || !realPath(root, resolved) || !hasRootRecord(resolved)) return 0;
  Registry& reg = registry();
  OVCfConnectionKey key;
  Connections ended;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    ended = takeConnections(reg, [&](OVCfConnectionKey, const Connection& connection) {
      return connection.root == resolved;
    });
    key = reg.nextConnection++;
    reg.connections[key] = Connection{resolved, shownRoot(root, resolved), table, nullptr};
  }
  // The old mount goes before the new one takes its place.
  endConnections(ended);
  if (g_frontMode.load() == FrontMode::NoFuse) return key;

  std::string reason;
  std::shared_ptr<OVCfMount> mount = OVCfMount::mount(resolved, reason, shownRoot(root, resolved));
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

bool OVCloudFilter::disconnectSyncRoot(OVCfConnectionKey key) {
  Registry& reg = registry();
  Connections ended;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    ended = takeConnections(reg, [&](OVCfConnectionKey k, const Connection&) { return k == key; });
  }
  const bool found = !ended.empty();
  endConnections(ended);
  return found;
}

void OVCloudFilter::setFrontMode(FrontMode mode) { g_frontMode = mode; }

OVCloudFilter::FrontMode OVCloudFilter::frontMode() { return g_frontMode.load(); }

bool OVCloudFilter::contentAbsent(int fd) {
  Entry entry;
  return readEntryFd(fd, entry) && (entry.state & kStatePartial) != 0;
}

int OVCloudFilter::waitingOpeners(const std::string& path) {
  Fd fd(::open(real(path).c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return 0;
  Registry& reg = registry();
  std::shared_ptr<Transfer> transfer;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.byFile.find({st.st_dev, st.st_ino});
    if (it == reg.byFile.end()) return 0;
    transfer = it->second;
  }
  std::lock_guard<std::mutex> lock(transfer->mutex);
  return transfer->waiters;
}

bool OVCloudFilter::createPlaceholder(const std::string& syncRoot, const std::string& baseDirectory,
                                      const OVCfPlaceholderCreateInfo& info) {
  if (!validName(info.relativeFileName)) {
    OV_LOG(OV_LOG_ERROR, "Refused placeholder name \"{0}\" in {1}\n", info.relativeFileName,
           baseDirectory);
    return false;
  }
  std::string base;
  std::string root;
  if (!realPath(baseDirectory, base) || !realPath(syncRoot, root) || !hasRootRecord(root) ||
      !isInside(root, base)) {
    OV_LOG(OV_LOG_ERROR, "Refused placeholder {0}: {1} is not inside a sync root\n",
           info.relativeFileName, baseDirectory);
    return false;
  }
  Fd dir(::open(real(base).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  const char* name = info.relativeFileName.c_str();

  Entry entry;
  entry.identity = info.fileIdentity;
  struct timespec times[2];
  times[0] = fromNs(info.modifiedTimeNs);
  times[1] = times[0];

  if (info.isDirectory) {
    if (::mkdirat(dir.get(), name, 0777) != 0) return false;
    Fd fd(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    entry.state = kStatePlaceholder | kStateInSync;
    if (!fd.valid() || ::futimens(fd.get(), times) != 0 || !writeStampedFd(fd.get(), entry)) {
      ::unlinkat(dir.get(), name, AT_REMOVEDIR);
      return false;
    }
    return true;
  }

  Fd fd(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return false;
  entry.state = kStatePlaceholder | kStatePartial;
  if (info.flags & OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC) entry.state |= kStateInSync;
  bool ok = info.fileSize <= static_cast<uint64_t>(INT64_MAX) &&
            ::ftruncate(fd.get(), static_cast<off_t>(info.fileSize)) == 0 &&
            ::futimens(fd.get(), times) == 0 &&
            OVCfContentAttributes::setContentAbsent(fd.get(), true) &&
            writeStampedFd(fd.get(), entry);
  if (!ok) {
    ::unlinkat(dir.get(), name, 0);
    return false;
  }
  return true;
}

bool OVCloudFilter::convertToPlaceholder(const std::string& path,
                                         const std::vector<uint8_t>& identity, bool markInSync) {
  struct stat st {};
  if (::lstat(real(path).c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return false;
  }
  std::string resolved;
  if (!realPath(path, resolved) || findSyncRoot(resolved).empty()) return false;
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  Fd fd(::open(real(resolved).c_str(), flags));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
  Entry entry;
  if (!readEntryFd(fd.get(), entry)) entry = Entry();
  entry.state |= kStatePlaceholder;
  if (!identity.empty()) entry.identity = identity;
  if (markInSync) entry.state |= kStateInSync;
  return writeStampedFd(fd.get(), entry);
}

OVCfConvertCheck OVCloudFilter::checkConvertible(const std::string& path) {
  struct stat st {};
  if (::lstat(real(path).c_str(), &st) != 0) return OVCfConvertCheck::Unreadable;
  if (S_ISDIR(st.st_mode)) return OVCfConvertCheck::Supported;
  if (!S_ISREG(st.st_mode)) return OVCfConvertCheck::Unsupported;
  Fd fd(::open(real(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return OVCfConvertCheck::Unreadable;
  // A hole before the end of the file makes it sparse.
  off_t hole = ::lseek(fd.get(), 0, SEEK_HOLE);
  if (hole >= 0 && hole < st.st_size) return OVCfConvertCheck::Unsupported;
  return OVCfConvertCheck::Supported;
}

bool OVCloudFilter::getPlaceholderInfo(const std::string& path, OVCfPlaceholderInfo& info) {
  struct stat st {};
  Entry entry;
  if (::lstat(real(path).c_str(), &st) != 0 || !readEntryPath(path, entry)) return false;
  info.inSync = entryInSync(st, entry);
  info.partial = (entry.state & kStatePartial) != 0;
  info.pinState = static_cast<OVCfPinState>(entry.pin);
  info.fileIdentity = entry.identity;
  return true;
}

bool OVCloudFilter::setPinState(const std::string& path, OVCfPinState state) {
  struct stat st {};
  if (::lstat(real(path).c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return false;
  }
  int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  Fd fd(::open(real(path).c_str(), flags));
  Entry entry;
  if (!fd.valid() || !readEntryFd(fd.get(), entry) || ::fstat(fd.get(), &st) != 0) return false;
  // The pin is the layer's own change: an unchanged file stays unchanged.
  const bool unchanged = stampMatches(st, entry);
  entry.pin = static_cast<uint32_t>(state);
  return unchanged ? writeStampedFd(fd.get(), entry) : writeEntryFd(fd.get(), entry);
}

bool OVCloudFilter::dehydratePlaceholder(const std::string& path) {
  struct stat link {};
  std::string resolved;
  if (::lstat(real(path).c_str(), &link) != 0 || S_ISLNK(link.st_mode) ||
      !realPath(path, resolved) || findSyncRoot(resolved).empty()) {
    return false;
  }
  Fd fd(::open(real(resolved).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A write lease is granted only while no other descriptor has the file open, and it
  // keeps new openers waiting until it is released: the exclusive check of the platform.
  // A program opening the file meanwhile breaks the lease, and the kernel tells the
  // holder with SIGIO, whose default action ends the process: the lease's signal is one
  // ignored by default, and once the lease is held nobody is told at all.
  ::fcntl(fd.get(), F_SETSIG, SIGURG);
  if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) != 0) {
    OV_LOG(OV_LOG_INFO, "Cannot free up {0}: the file is in use\n", path);
    return false;
  }
  ::fcntl(fd.get(), F_SETOWN, 0);
  struct LeaseGuard {
    int fd;
    ~LeaseGuard() { ::fcntl(fd, F_SETLEASE, F_UNLCK); }
  } lease{fd.get()};

  // What the file looks like is read only now: a program that wrote to it and closed
  // it before the lease was granted must not go unseen.
  Entry entry;
  if (::fstat(fd.get(), &st) != 0 || !readEntryFd(fd.get(), entry)) return false;
  bool unchanged = stampMatches(st, entry);
  bool known = (entry.state & (kStateInSync | kStatePartial)) != 0;
  if (!unchanged || !known) {
    OV_LOG(OV_LOG_INFO, "Cannot free up {0}: local changes are not synchronised\n", path);
    return false;
  }
  // Freeing the content frees it under every name of the file, also one outside the
  // sync root that nothing hydrates again.
  if (st.st_nlink > 1) {
    OV_LOG(OV_LOG_INFO, "Cannot free up {0}: the file has other names\n", path);
    return false;
  }
  if (!punchContent(fd.get(), st)) {
    OV_LOG(OV_LOG_ERROR, "Cannot free up {0}: {1}\n", path, errnoText(errno));
    return false;
  }
  if (!restoreModified(fd.get(), st.st_mtim)) return false;
  entry.state |= kStatePartial | kStateInSync;
  entry.pin = static_cast<uint32_t>(OVCfPinState::Unpinned);
  return OVCfContentAttributes::setContentAbsent(fd.get(), true) && writeStampedFd(fd.get(), entry);
}

bool OVCloudFilter::hydrate(const std::string& path, uint64_t offset, uint64_t length,
                            std::chrono::milliseconds timeout) {
  // A wait longer than any transfer (a setting meaning "no limit") would overflow the
  // clock's deadline and end at once; none is shorter than nothing.
  timeout = std::clamp(timeout, std::chrono::milliseconds::zero(),
                       std::chrono::milliseconds(std::chrono::hours(24 * 3650)));
  Registry& reg = registry();
  reg.reapFinished();

  std::string resolved;
  struct stat st {};
  if (!realPath(path, resolved) || ::lstat(real(resolved).c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return false;
  }
  Entry entry;
  if (!readEntryPath(resolved, entry) || (entry.state & kStatePartial) == 0) return true;
  Fd fd(::open(real(resolved).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !readEntryFd(fd.get(), entry)) return false;
  if ((entry.state & kStatePartial) == 0) return true;

  std::shared_ptr<Transfer> transfer;
  auto info = std::make_shared<OVCfCallbackInfo>();
  auto parameters = std::make_shared<OVCfCallbackParameters>();
  OVCfCallback callback = nullptr;
  std::string shown;  // the file's path below the root as the connection names it
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto running = reg.byFile.find({st.st_dev, st.st_ino});
    // A transfer that has ended (complete or failed) but whose callback is still winding
    // up says nothing about the file any more: it may have been freed up again since.
    bool joinable = false;
    if (running != reg.byFile.end()) {
      std::lock_guard<std::mutex> transferLock(running->second->mutex);
      joinable = !running->second->ended;
    }
    if (joinable) {
      transfer = running->second;
    } else {
      // What was read above may predate a transfer that ended meanwhile: one that ends
      // writes the file's state before it leaves the registry, so it is read again here.
      if (::fstat(fd.get(), &st) != 0 || !readEntryFd(fd.get(), entry)) return false;
      if ((entry.state & kStatePartial) == 0) return true;
      // A placeholder written to or cut since its stamp holds local data that the
      // server's bytes would replace: it is left alone.
      if (!stampMatches(st, entry) && !stillEmpty(fd.get(), st, entry)) {
        OV_LOG(OV_LOG_ERROR, "Cannot hydrate {0}: it was changed locally\n", resolved);
        return false;
      }
      const Connection* best = nullptr;
      OVCfConnectionKey bestKey = 0;
      for (const auto& [key, connection] : reg.connections) {
        if (isInside(connection.root, resolved) &&
            (best == nullptr || connection.root.size() > best->root.size())) {
          best = &connection;
          bestKey = key;
        }
      }
      if (best == nullptr || (callback = findFetchData(best->table)) == nullptr) return false;
      // The callback reads the path in the Windows form: a name holding "\" would name
      // another file there, and one that is not UTF-8 none at all.
      if (!portableBelow(best->root, resolved)) {
        OV_LOG(OV_LOG_ERROR, "Cannot hydrate {0}: its name cannot be carried to the server\n",
               resolved);
        return false;
      }
      const std::string below = best->root == "/" ? resolved : resolved.substr(best->root.size());
      shown = (best->shown == "/" ? std::string() : best->shown) + below;
      transfer = std::make_shared<Transfer>();
      transfer->connection = bestKey;
      transfer->key = reg.nextTransfer++;
      transfer->path = resolved;
      transfer->fd = std::move(fd);
      transfer->file = {st.st_dev, st.st_ino};
      transfer->size = entry.stampSize;
      transfer->modified = fromNs(entry.stampModifiedNs);
      transfer->written = st.st_mtim;
      reg.transfers[transfer->key] = transfer;
      reg.byFile[transfer->file] = transfer;
      info->connectionKey = bestKey;
      info->transferKey = transfer->key;
    }
  }

  if (callback != nullptr) {
    info->normalizedPath = toWindowsText(shown);
    info->fileSize = transfer->size;
    info->fileIdentity = entry.identity;
    // The range the opener asked for, within the file.
    const uint64_t start = std::min(offset, transfer->size);
    const uint64_t count = std::min(length, transfer->size - start);
    parameters->fetchData.requiredFileOffset = start;
    parameters->fetchData.requiredLength = count;
    parameters->fetchData.optionalFileOffset = start;
    parameters->fetchData.optionalLength = count;

    auto done = std::make_shared<std::atomic<bool>>(false);
    auto body = [callback, info, parameters, transfer, done]() {
      try {
        callback(info.get(), parameters.get());
      } catch (...) {
        // The callback is foreign code: nothing may leave the platform's thread.
      }
      {
        std::lock_guard<std::mutex> lock(transfer->mutex);
        if (!transfer->ended && transfer->size == 0) completeTransfer(*transfer);
        failTransfer(*transfer);
        transfer->callbackReturned = true;
        transfer->changed.notify_all();
      }
      registry().forget(transfer);
      done->store(true);
    };
    try {
      std::thread thread(body);
      std::lock_guard<std::mutex> lock(reg.mutex);
      reg.lingering.push_back(Lingering{std::move(thread), done});
    } catch (const std::exception& error) {
      OV_LOG(OV_LOG_ERROR, "Cannot start hydrating {0}: {1}\n", resolved, error.what());
      {
        std::lock_guard<std::mutex> lock(transfer->mutex);
        failTransfer(*transfer);
      }
      reg.forget(transfer);
      return false;
    }
  }

  bool complete;
  {
    std::unique_lock<std::mutex> lock(transfer->mutex);
    transfer->waiters += 1;
    transfer->changed.wait_for(lock, timeout, [&] {
      return transfer->callbackReturned || (transfer->ended && !transfer->complete);
    });
    transfer->waiters -= 1;
    complete = transfer->complete;
    if (!transfer->ended) {
      OV_LOG(OV_LOG_ERROR, "Hydration of {0} timed out\n", resolved);
      failTransfer(*transfer);
    }
  }
  if (!complete) reg.forget(transfer);
  return complete;
}

bool OVCloudFilter::transferData(const OVCfCallbackInfo& info, const void* data, uint64_t offset,
                                 uint64_t length) {
  std::shared_ptr<Transfer> transfer;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (reg.connections.count(info.connectionKey) == 0) {
      errno = ENOTCONN;
      return false;
    }
    if (data == nullptr) return true;  // a deletion is acknowledged
    auto it = reg.transfers.find(info.transferKey);
    if (it == reg.transfers.end() || it->second->connection != info.connectionKey) {
      errno = ENOENT;
      return false;
    }
    transfer = it->second;
  }
  std::lock_guard<std::mutex> lock(transfer->mutex);
  if (transfer->ended) {
    errno = ECANCELED;
    return false;
  }
  if (offset > transfer->size || length > transfer->size - offset) {
    errno = EINVAL;
    return false;
  }
  // A file cut, grown or written to by someone else is not written over: the rest of
  // the server's bytes would fill it up to look complete.
  struct stat st {};
  if (!onlyTransferred(*transfer, st)) {
    failTransfer(*transfer);
    errno = ECANCELED;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  uint64_t written = 0;
  struct WrittenGuard {
    Transfer& transfer;
    ~WrittenGuard() {
      struct stat after {};
      if (::fstat(transfer.fd.get(), &after) == 0) transfer.written = after.st_mtim;
    }
  } guard{*transfer};
  while (written < length) {
    ssize_t n = ::pwrite(transfer->fd.get(), bytes + written,
                         static_cast<size_t>(std::min<uint64_t>(length - written, 1 << 30)),
                         static_cast<off_t>(offset + written));
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      OV_LOG(OV_LOG_ERROR, "Cannot write hydrated data to {0}: {1}\n", transfer->path,
             errnoText(error));
      errno = error;
      return false;
    }
    written += static_cast<uint64_t>(n);
  }
  if (addRange(transfer->ranges, offset, offset + length, transfer->size)) {
    if (completeTransfer(*transfer)) return true;
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
