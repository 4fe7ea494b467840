/*
 * Turns runtime path texts into paths the kernel takes, and back. toNative builds the visible path
 * with toVisible, follows the drive link itself while folders are covered, and lets backing swap a
 * covered root for its open descriptor; shownPath undoes that swap. cover and uncover maintain the
 * list these share, and changed looks an entry up in it to tell the folder's listener and the
 * process-wide observer. The list, the observer and the drive folder each have their own mutex,
 * and no two are held at once. A conversion that fails gives an empty string.
 */
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/fs/OVShownPath.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ov {
namespace platform {
namespace fs {
namespace {

std::mutex g_driveFolderMutex;
std::string g_driveFolder;

// Mounted sync roots: the path the user sees -> a descriptor of the real directory
// under the mount, opened before mounting.
// Kept for the whole life of the process: mounts may end during its exit.
struct Covered {
  // Held without a trailing "/" (except "/" itself), because lookups match it as a prefix and then
  // inspect the character after it.
  std::string root;
  // Borrowed: neither replacing nor erasing the entry closes it.
  int fd;
  // Shared so that changed can copy it under the lock and call it after unlocking, even if uncover
  // drops the entry meanwhile.
  std::shared_ptr<std::function<void(const std::string&, bool)>> onChange;
};
std::mutex& g_coveredMutex = *new std::mutex;
std::vector<Covered>& g_covered = *new std::vector<Covered>;
using Observer = std::function<void(const std::string&)>;
std::mutex& g_observerMutex = *new std::mutex;
std::shared_ptr<Observer>& g_observer = *new std::shared_ptr<Observer>;
// Lets lookups skip the mutex while nothing is covered. It is written with g_coveredMutex held; a
// reader that sees an outdated true only scans a list without a match.
std::atomic<bool> g_anyCovered{false};

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Stops at one character, so "/a//" becomes "/a" but "/" stays the root.
std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// XDG base directories must be absolute; the XDG base-directory rules say a
// relative value is to be ignored.
std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails here too, its first character being the terminator, so callers see unset,
  // empty and relative values alike.
  if (value == nullptr || value[0] != '/') return std::string();
  return stripTrailingSlashes(value);
}

// The user id in the fallback name keeps users who share a temporary directory apart. It is the
// effective id, the one isPrivateFolder compares with the owner.
std::string defaultDriveFolder() {
  std::string runtimeDir = absoluteEnv("XDG_RUNTIME_DIR");
  if (!runtimeDir.empty()) return runtimeDir + "/parvel-drives";
  return OVNativePath::temp() + "/parvel-drives-" + std::to_string(::geteuid());
}

}  // namespace

// With "C:" linked to "/data", the text "c:\a" becomes "<drive folder>/C:/a"; the part up to "C:"
// is read as a link, and "/data/a" goes on to backing. While nothing is covered the link stays in
// the path for the kernel to follow.
std::string OVNativePath::toNative(const std::string& text) {
  std::string visible = toVisible(text);
  if (g_anyCovered.load() && text.size() >= 2 && text[1] == ':' && isAsciiLetter(text[0]) &&
      !visible.empty()) {
    // A drive letter leads to its folder through a link, which a covered folder's real
    // files are not reached by: the link is read here instead.
    const std::string link = visible.substr(0, visible.find('/', driveFolder().size() + 1));
    char target[4096];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a completely filled buffer counts as cut.
    // In that case, for a relative target or when reading fails, the path keeps its link.
    if (length > 0 && static_cast<size_t>(length) < sizeof target && target[0] == '/') {
      visible = std::string(target, static_cast<size_t>(length)) + visible.substr(link.size());
    }
  }
  return backing(visible);
}

std::string OVNativePath::backing(const std::string& native) {
  if (!g_anyCovered.load()) return native;
  std::lock_guard<std::mutex> guard(g_coveredMutex);
  // For root "/home/u/Sync" and descriptor 7, "/home/u/Sync/a" becomes "/proc/self/fd/7/a", while
  // "/home/u/Sync2" passes the prefix test but fails both checks after it. The first matching
  // entry wins.
  for (const Covered& covered : g_covered) {
    const std::string& root = covered.root;
    const int fd = covered.fd;
    if (native.compare(0, root.size(), root) != 0) continue;
    if (native.size() == root.size() || native.compare(root.size(), std::string::npos, "/") == 0) {
      // The "/." makes the path name the directory itself; the bare descriptor entry is a link,
      // which calls that do not follow links would stop at.
      return "/proc/self/fd/" + std::to_string(fd) + "/.";
    }
    if (native[root.size()] == '/') {
      return "/proc/self/fd/" + std::to_string(fd) + native.substr(root.size());
    }
  }
  return native;
}

std::string shownPath(const std::string& native) {
  static const std::string kDescriptors = "/proc/self/fd/";
  if (!g_anyCovered.load() || native.compare(0, kDescriptors.size(), kDescriptors) != 0) {
    return native;
  }
  std::lock_guard<std::mutex> guard(g_coveredMutex);
  for (const Covered& covered : g_covered) {
    const std::string prefix = kDescriptors + std::to_string(covered.fd);
    if (native.compare(0, prefix.size(), prefix) != 0) continue;
    if (native.size() == prefix.size()) return covered.root;
    // Descriptor 1 is also a prefix of "/proc/self/fd/12/a"; the "2" found here rules it out and
    // the search goes on.
    if (native[prefix.size()] != '/') continue;
    std::string rest = native.substr(prefix.size());
    if (rest == "/." || rest == "/") return covered.root;
    // Drops the "/." that backing appends to a root when more was joined to it: "/./a" becomes
    // "/a".
    if (rest.compare(0, 3, "/./") == 0) rest.erase(0, 2);
    return covered.root + rest;
  }
  return native;
}

void OVNativePath::cover(const std::string& root, int fd,
                         std::function<void(const std::string&)> onChange) {
  // An empty callback must stay empty: wrapped in the lambda below it would look present, and
  // calling it would throw.
  if (!onChange) return cover(root, fd, std::function<void(const std::string&, bool)>());
  cover(root, fd, [onChange](const std::string& relative, bool) { onChange(relative); });
}

void OVNativePath::cover(const std::string& root, int fd,
                         std::function<void(const std::string&, bool)> onChange) {
  auto listener =
      onChange
          ? std::make_shared<std::function<void(const std::string&, bool)>>(std::move(onChange))
          : nullptr;
  std::lock_guard<std::mutex> guard(g_coveredMutex);
  const std::string key = stripTrailingSlashes(root);
  // Covering a root again replaces its entry in place, so a root occurs at most once and uncover
  // can stop at the first match.
  for (auto& entry : g_covered) {
    if (entry.root == key) {
      entry.fd = fd;
      entry.onChange = listener;
      return;
    }
  }
  g_covered.push_back(Covered{key, fd, listener});
  g_anyCovered = true;
}

void OVNativePath::changed(const std::string& native) { changed(native, true); }

void OVNativePath::changed(const std::string& native, bool content) {
  if (!g_anyCovered.load()) return;
  static const std::string kDescriptors = "/proc/self/fd/";
  std::shared_ptr<std::function<void(const std::string&, bool)>> listener;
  std::shared_ptr<Observer> observer;
  {
    // Copied before the search because the loop needs to know whether an observer exists: without
    // one, entries that have no listener are passed over.
    std::lock_guard<std::mutex> guard(g_observerMutex);
    observer = g_observer;
  }
  std::string relative;
  std::string root;
  {
    std::lock_guard<std::mutex> guard(g_coveredMutex);
    for (const Covered& covered : g_covered) {
      if (!covered.onChange && !observer) continue;
      // The backing form "/proc/self/fd/<fd>/rest", or the visible "<root>/rest".
      std::string prefix = kDescriptors + std::to_string(covered.fd);
      if (native.compare(0, prefix.size(), prefix) != 0) prefix = covered.root;
      if (native.compare(0, prefix.size(), prefix) != 0) continue;
      if (native.size() != prefix.size() && native[prefix.size()] != '/') continue;
      relative = native.substr(prefix.size());
      listener = covered.onChange;
      root = covered.root;
      break;
    }
  }
  // Still empty when no entry matched, so there is nobody to tell.
  if (root.empty()) return;
  // "/./a//b/" and the like name "/a/b".
  std::string clean;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") clean += "/" + part;
    start = end + 1;
  }
  // Both calls run with no lock held, so a callback may use this class without deadlocking. For
  // the folder itself `clean` is empty: the listener gets "/" and the observer gets the bare root.
  if (listener) (*listener)(clean.empty() ? std::string("/") : clean, content);
  if (observer) (*observer)(root + clean);
}

void OVNativePath::observeChanges(std::function<void(const std::string&)> observer) {
  auto held = observer ? std::make_shared<Observer>(std::move(observer)) : nullptr;
  std::lock_guard<std::mutex> guard(g_observerMutex);
  g_observer = std::move(held);
}

void OVNativePath::uncover(const std::string& root) {
  std::lock_guard<std::mutex> guard(g_coveredMutex);
  const std::string key = stripTrailingSlashes(root);
  for (auto it = g_covered.begin(); it != g_covered.end(); ++it) {
    if (it->root == key) {
      g_covered.erase(it);
      break;
    }
  }
  // Recomputed under the lock, so a concurrent cover cannot have its flag overwritten with a stale
  // false.
  g_anyCovered = !g_covered.empty();
}

std::string OVNativePath::toVisible(const std::string& text) {
  if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) return std::string();
  // The system would take the path only up to a zero byte: another entry than the
  // text names.
  if (text.find('\0') != std::string::npos) {
    errno = EINVAL;
    return std::string();
  }
  std::string native;
  size_t start = 0;
  if (text.size() >= 2 && text[1] == ':' && isAsciiLetter(text[0])) {
    char letter = text[0];
    // "c:\a" and "C:\a" must reach the same link, and Linux names are case-sensitive.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    const std::string folder = driveFolder();
    // Links planted by someone else must not redirect the user's paths.
    if (!isPrivateFolder(folder)) {
      errno = ENOENT;
      return std::string();
    }
    native = folder + "/" + letter + ":";
    start = 2;
  }
  native.reserve(native.size() + text.size());
  // Replacing byte by byte cannot damage UTF-8 text, since the bytes of a multi-byte character are
  // all above the ASCII range.
  for (size_t i = start; i < text.size(); ++i) native.push_back(text[i] == '\\' ? '/' : text[i]);
  return native;
}

std::string OVNativePath::fromNative(const std::string& native) {
  if (!isValidUtf8(native)) return std::string();
  std::string text;
  text.reserve(native.size());
  for (char c : native) {
    // A backslash inside a Linux name would read back as a separator and so name a different
    // entry.
    if (c == '\\') return std::string();
    text.push_back(c == '/' ? '\\' : c);
  }
  return text;
}

bool OVNativePath::isPortableName(const std::string& name) {
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  return isValidUtf8(name);
}

bool OVNativePath::isValidUtf8(const std::string& text) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  // ICU's macro indexes with int32_t; a size that does not survive the narrowing is refused rather
  // than checked in part.
  if (static_cast<size_t>(length) != text.size()) return false;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Moves `i` past the character, and sets `c` negative for an ill-formed sequence.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool OVNativePath::isPrivateFolder(const std::string& folder) {
  struct stat info {};
  // lstat does not follow a link, so a link to a directory fails S_ISDIR. Mode 0755 passes; 0775
  // fails on the group's write bit.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 0022) == 0;
}

std::string OVNativePath::driveFolder() {
  {
    std::lock_guard<std::mutex> guard(g_driveFolderMutex);
    if (!g_driveFolder.empty()) return g_driveFolder;
  }
  // Worked out afresh on each call, so the default follows the current environment.
  return defaultDriveFolder();
}

void OVNativePath::setDriveFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(g_driveFolderMutex);
  // toNative finds the end of the drive link by this folder's length plus one, which relies on
  // there being no trailing "/".
  g_driveFolder = folder.empty() ? std::string() : stripTrailingSlashes(folder);
}

std::string OVNativePath::home() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::string();
  }
  return stripTrailingSlashes(found->pw_dir);
}

std::string OVNativePath::configHome() {
  std::string value = absoluteEnv("XDG_CONFIG_HOME");
  if (!value.empty()) return value;
  std::string base = home();
  return base.empty() ? std::string() : stripTrailingSlashes(base) + "/.config";
}

std::string OVNativePath::dataHome() {
  std::string value = absoluteEnv("XDG_DATA_HOME");
  if (!value.empty()) return value;
  std::string base = home();
  return base.empty() ? std::string() : stripTrailingSlashes(base) + "/.local/share";
}

std::string OVNativePath::temp() {
  std::string value = absoluteEnv("TMPDIR");
  return value.empty() ? std::string("/tmp") : value;
}

std::string OVNativePath::executable() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    // A full buffer may hold a cut path, so only a shorter result is accepted; otherwise the read
    // is repeated with twice the room, 4096 then 8192 bytes. readlink adds no terminator, hence
    // the explicit length.
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string OVNativePath::currentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // ERANGE alone means the buffer was too small; other errors would not go away with a larger
    // one.
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace fs
}  // namespace platform
}  // namespace ov
