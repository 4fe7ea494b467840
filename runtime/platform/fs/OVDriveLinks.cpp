/*
 * Keeps drive mappings as symbolic links in one folder, with no copy in memory, so each call sees
 * what the folder holds at that moment. Every operation passes the folder through isSafeFolder
 * before it touches a link; create alone makes the folder first, through prepareFolder. Link paths
 * are built with upperDrive, so "d:" and "D:" reach the same mapping.
 */
#include "runtime/platform/fs/OVDriveLinks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/base/OVLog.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace platform {
namespace fs {
namespace {

std::string upperDrive(const std::string& drive) {
  std::string out = drive;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

bool isDriveName(const char* name) {
  return std::strlen(name) == 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// True when `folder` is a real directory of this user that nobody else can write.
bool isSafeFolder(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  if (!OVNativePath::isPrivateFolder(folder)) {
    OV_LOG(OV_LOG_ERROR, "Ignoring drive folder {0}: not a private directory of this user\n",
           folder);
    // Set after the log call, which may itself change errno, so that the caller sees this reason.
    errno = EACCES;
    return false;
  }
  return true;
}

// Creates the drive folder (and its missing parents) when needed, then checks it.
bool prepareFolder(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    // Makes each prefix in turn: "/a/b" gives "/a" with mode 0755, then "/a/b" with 0700. Starting
    // at 1 skips the leading slash, which would give an empty prefix. EEXIST is passed over, as
    // parents usually exist.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
      if (pos != folder.size() && folder[pos] != '/') continue;
      std::string prefix = folder.substr(0, pos);
      bool last = pos == folder.size();
      if (::mkdir(prefix.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return isSafeFolder(folder);
}

}  // namespace

std::vector<std::string> OVDriveLinks::list() {
  std::vector<std::string> drives;
  std::string folder = OVNativePath::driveFolder();
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !isSafeFolder(folder)) return drives;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return drives;
  while (struct dirent* entry = ::readdir(dir)) {
    if (!isDriveName(entry->d_name)) continue;
    std::string link = folder + "/" + entry->d_name;
    // lstat looks at the link itself, so a mapping whose target is gone is still listed.
    if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      drives.push_back(upperDrive(entry->d_name));
    }
  }
  ::closedir(dir);
  return drives;
}

bool OVDriveLinks::target(const std::string& drive, std::string& folder) {
  std::string base = OVNativePath::driveFolder();
  struct stat info {};
  if (::lstat(base.c_str(), &info) != 0 || !isSafeFolder(base)) return false;
  std::string link = base + "/" + upperDrive(drive);
  std::string buffer(4096, '\0');
  for (;;) {
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete: 4096 bytes lead to another try with 8192, while 4095 are accepted.
    ssize_t length = ::readlink(link.c_str(), &buffer[0], buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  folder = OVNativePath::fromNative(buffer);
  return !folder.empty();
}

bool OVDriveLinks::create(const std::string& drive, const std::string& folder) {
  std::string base = OVNativePath::driveFolder();
  if (!prepareFolder(base)) return false;
  std::string targetPath = OVNativePath::toVisible(folder);
  if (targetPath.empty()) {
    errno = EINVAL;
    return false;
  }
  // A relative link target would be resolved from the drive folder, not from the current
  // directory: "docs" under "/home/u" is stored as "/home/u/docs".
  if (targetPath[0] != '/') {
    std::string cwd = OVNativePath::currentDirectory();
    if (cwd.empty()) return false;
    targetPath = cwd + "/" + targetPath;
  }
  std::string link = base + "/" + upperDrive(drive);
  return ::symlink(targetPath.c_str(), link.c_str()) == 0;
}

bool OVDriveLinks::remove(const std::string& drive) {
  std::string base = OVNativePath::driveFolder();
  if (!isSafeFolder(base)) return false;
  std::string link = base + "/" + upperDrive(drive);
  struct stat info {};
  if (::lstat(link.c_str(), &info) != 0) return false;
  // Only a link is removed, never a plain file that bears the drive's name; the mapped folder
  // itself is untouched.
  if (!S_ISLNK(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  return ::unlink(link.c_str()) == 0;
}

}  // namespace fs
}  // namespace platform
}  // namespace ov
