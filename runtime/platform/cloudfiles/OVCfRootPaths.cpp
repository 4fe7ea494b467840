/*
 * Answers path questions by asking the kernel: a path is first mapped to the real files, opened,
 * and then named again by reading back the link of its descriptor under /proc. Containment is
 * decided either by a lookup the kernel confines to the root or by comparing two such resolved
 * names. A sync root is recognised by the presence of an extended attribute, whose value is not
 * read here.
 */
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/utils/OVUnicodeConverter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace nfs = ov::platform::fs;

namespace {

// The path of an open descriptor, as the user sees it.
bool descriptorPath(int fd, std::string& path) {
  char buffer[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts silently and adds no terminator, so a full buffer may hold a shortened path and
  // counts as failure. Descriptors without a path, such as "pipe:[123]", fail the '/' test.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer || buffer[0] != '/') {
    return false;
  }
  path.assign(buffer, static_cast<size_t>(length));
  return true;
}

}  // namespace

std::string OVCfRootPaths::real(const std::string& path) {
  return nfs::OVNativePath::backing(path);
}

bool OVCfRootPaths::resolve(const std::string& path, std::string& resolved) {
  if (path.empty()) return false;
  OVCfFd fd(::open(real(path).c_str(), O_PATH | O_CLOEXEC));
  return fd.valid() && descriptorPath(fd.get(), resolved);
}

OVCfFd OVCfRootPaths::openDirectory(const std::string& path, std::string& resolved) {
  if (path.empty()) return OVCfFd();
  OVCfFd fd(::open(real(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || !descriptorPath(fd.get(), resolved)) return OVCfFd();
  return fd;
}

OVCfFd OVCfRootPaths::openDirectoryIn(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return OVCfFd();
  std::string realRoot = real(root);
  // The real files of a mounted root are named through the descriptor the mount keeps
  // of them ("/proc/self/fd/N/."): the root's own name ends with "/.".
  while (realRoot.size() > 1 &&
         (realRoot.back() == '/' ||
          (realRoot.back() == '.' && realRoot[realRoot.size() - 2] == '/'))) {
    // "/proc/self/fd/7/." becomes "/proc/self/fd/7", so that it can be a prefix of the paths below
    // it; a lone "/" stays.
    realRoot.pop_back();
  }
  const std::string realPath = real(path);
  // The character after the prefix must be a separator: "/a/bc" is not below "/a/b". A mismatch is
  // no refusal yet, as links may still lead inside; the resolved paths decide then.
  if (realPath.compare(0, realRoot.size(), realRoot) == 0 &&
      (realPath.size() == realRoot.size() || realPath[realRoot.size()] == '/')) {
    OVCfFd rootDir(::open(realRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootDir.valid() || !hasRootRecord(rootDir.get())) return OVCfFd();
    std::string below = realPath.substr(realRoot.size());
    while (!below.empty() && below.front() == '/') below.erase(0, 1);
    if (below.empty()) return rootDir;
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // An absolute path or link, or a ".." that climbs above the root, makes the call fail, and
    // control goes on to the comparison below.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootDir.get(), below.c_str(), &how, sizeof how);
    if (fd >= 0) return OVCfFd(static_cast<int>(fd));
    // A missing folder is missing either way; the rest is decided by the resolved paths.
    if (errno == ENOENT || errno == ENOTDIR) return OVCfFd();
  }
  std::string resolvedRoot;
  std::string resolved;
  OVCfFd dir = openDirectory(path, resolved);
  const OVCfFd rootDir = openDirectory(root, resolvedRoot);
  if (!dir.valid() || !rootDir.valid() || !hasRootRecord(rootDir.get()) ||
      !isInside(resolvedRoot, resolved)) {
    return OVCfFd();
  }
  return dir;
}

bool OVCfRootPaths::isInside(const std::string& root, const std::string& path) {
  // The general test would look for a second '/' at index 1 and turn down "/a".
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool OVCfRootPaths::hasRootRecord(const std::string& directory) {
  return ::lgetxattr(real(directory).c_str(), kRootAttribute, nullptr, 0) >= 0;
}

bool OVCfRootPaths::hasRootRecord(int fd) {
  return ::fgetxattr(fd, kRootAttribute, nullptr, 0) >= 0;
}

std::string OVCfRootPaths::findSyncRoot(const std::string& path) {
  std::string current = path;
  while (!current.empty()) {
    // The innermost root wins: for "/a/b/c" the order is "/a/b/c", "/a/b", "/a", "/".
    if (hasRootRecord(current)) return current;
    if (current == "/") break;
    size_t slash = current.find_last_of('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
  return std::string();
}

bool OVCfRootPaths::validName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the text would end before it.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool OVCfRootPaths::portableBelow(const std::string& root, const std::string& path) {
  if (!nfs::OVNativePath::isValidUtf8(path)) return false;
  // A name "a\b" and the path "a/b" would both become "a\b" in toWindowsText. Backslashes within
  // the root itself are let through.
  return path.find('\\', root.size()) == std::string::npos;
}

std::string OVCfRootPaths::shownRoot(const std::string& given, const std::string& resolved) {
  if (given.empty() || given[0] != '/') return resolved;
  std::string shown = given;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown;
}

std::u16string OVCfRootPaths::toWindowsText(const std::string& path) {
  std::string windows = path;
  // Replacing single bytes is sound in UTF-8, where '/' never occurs inside a multibyte character.
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return OVUnicodeConverter::toUTF16(windows);
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
