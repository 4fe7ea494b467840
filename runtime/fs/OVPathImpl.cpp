/*
 * Supplies OVPath with well-known folders, file moves and copies, and drive letters. Folder texts
 * come from OVNativePath in native form and are turned into Windows text; moves and copies go
 * straight to OVNativeFile. Drive letters are kept by OVDriveLinks, and creating or deleting one
 * first looks the letter up through getPathFromMountPoint, which also checks its form.
 */
#include "runtime/fs/OVPathImpl.h"

#include <algorithm>
#include <cerrno>

#include "runtime/base/OVException.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "runtime/platform/fs/OVDriveLinks.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace fs {
namespace {

using platform::fs::OVNativePath;

std::string folderText(const std::string& native) { return OVNativePath::fromNative(native); }

std::string withSlash(std::string text) {
  // Empty text stays empty, because OVPath's folder functions take it as failure; a lone separator
  // would look like a root.
  if (!text.empty() && text.back() != '\\') text.push_back('\\');
  return text;
}

bool isDriveText(const std::string& drive) {
  return drive.size() == 2 && drive[1] == ':' &&
         ((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z'));
}

// Reads the first character unchecked, so isDriveText must have accepted the text before.
std::string upperDrive(std::string drive) {
  if (drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<char>(drive[0] - 'a' + 'A');
  return drive;
}

}  // namespace

std::string OVPathImpl::home() { return folderText(OVNativePath::home()); }

std::string OVPathImpl::appData() { return folderText(OVNativePath::configHome()); }

std::string OVPathImpl::appDataLocal() { return folderText(OVNativePath::dataHome()); }

std::string OVPathImpl::cwd() { return withSlash(folderText(OVNativePath::currentDirectory())); }

std::string OVPathImpl::temp() { return withSlash(folderText(OVNativePath::temp())); }

std::string OVPathImpl::image() { return folderText(OVNativePath::executable()); }

bool OVPathImpl::move(const std::string& src, const std::string& dst) {
  return platform::fs::OVNativeFile::move(src, dst);
}

bool OVPathImpl::copy(const std::string& src, const std::string& dst) {
  return platform::fs::OVNativeFile::copy(src, dst);
}

std::vector<std::string> OVPathImpl::getUsedMountPoints() {
  std::vector<std::string> drives = platform::fs::OVDriveLinks::list();
  std::sort(drives.begin(), drives.end());
  return drives;
}

std::vector<std::string> OVPathImpl::getUnusedMountPoints() {
  std::vector<std::string> used = getUsedMountPoints();
  std::vector<std::string> unused;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string drive{letter, ':'};
    if (std::find(used.begin(), used.end(), drive) == used.end()) unused.push_back(drive);
  }
  return unused;
}

std::string OVPathImpl::getPathFromMountPoint(const std::string& drive) {
  if (!isDriveText(drive)) {
    throw OVInvalidArgumentException(
        drive + " must be in the form 'X:', where X is from the range [azAZ]", 0);
  }
  std::string folder;
  // Letters are looked up in upper case, so 'c:' and 'C:' name the same link. An empty result
  // means that no folder was found.
  if (!platform::fs::OVDriveLinks::target(upperDrive(drive), folder)) return std::string();
  return folder;
}

void OVPathImpl::createMountPoint(const std::string& drive, const std::string& folder,
                                  bool replace) {
  OVPath folderPath(folder);
  // Accepts the folder with or without a trailing separator by turning a last file name into a
  // directory.
  folderPath.makeDirectory();
  // An empty form cannot name a directory; OVFile would refuse it anyway.
  if (folderPath.toString().empty() || !OVFile(folderPath).directoryExists()) {
    throw OVInvalidArgumentException(folder + " does not exist or is not a directory", 0);
  }
  // Frees the letters that point at this folder. A requested letter mounted on another folder is
  // not released and still ends in the exception below.
  if (replace) deleteMountPoint(std::string(), folder);
  std::string current = getPathFromMountPoint(drive);
  if (!current.empty()) {
    if (OVPath::comparePaths(current, folder, true)) return;
    throw OVInvalidArgumentException(drive + " is already mounted with different path", 0);
  }
  if (!platform::fs::OVDriveLinks::create(upperDrive(drive), folder)) {
    throw OVPlatformSpecificException("DefineDosDeviceW call failed", errno);
  }
}

void OVPathImpl::deleteMountPoint(const std::string& drive, const std::string& folder) {
  if (drive.empty()) {
    // The list is a snapshot, so removing links inside the loop does not disturb it. Each match is
    // removed by a second call that names the letter and takes the path below.
    for (const std::string& used : getUsedMountPoints()) {
      std::string target = getPathFromMountPoint(used);
      if (!target.empty() && OVPath::comparePaths(target, folder, true)) {
        deleteMountPoint(used, folder);
      }
    }
    return;
  }
  std::string target = getPathFromMountPoint(drive);
  // A letter without a folder is already in the wanted state, so this is no error.
  if (target.empty()) return;
  if (!OVPath::comparePaths(target, folder, true)) {
    throw OVInvalidArgumentException(drive + " is mounted with different path, cannot delete", 0);
  }
  if (!platform::fs::OVDriveLinks::remove(upperDrive(drive))) {
    throw OVPlatformSpecificException("DefineDosDeviceW call failed", errno);
  }
}

}  // namespace fs
}  // namespace ov
