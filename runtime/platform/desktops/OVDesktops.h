#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/fs/OVPath.h"
#include "runtime/platform/desktops/OVICrashManager.h"

namespace ov {
namespace platform {
namespace desktops {

// The window-manager type getWindowManagerType reports; this system reports 1.
enum WMType { WMTypeUnknown = 0, WMTypeDesktop = 1 };

// The small services through which the system meets the desktop: show-in-folder, the
// sync folder's icon file, the system's product name, the file manager's name and
// environment variables, and a hook for a crash reporter. Static operations only;
// all are thread-safe.
class OV_API OVDesktops {
 public:
  // Starts a program given as an argument vector (argv[0] looked up in PATH, never
  // through a shell) and waits for it: its exit status, or -1 when it cannot start.
  using Launcher = std::function<int(const std::vector<std::string>& arguments)>;

  OVDesktops() = default;
  OVDesktops& operator=(const OVDesktops&) { return *this; }
  OVDesktops& operator=(OVDesktops&&) { return *this; }

  // The desktop has no item context menu to borrow: always false, nothing is shown.
  static bool showContextMenuForPathsAt(const std::vector<ov::fs::OVPath>& paths, void* window,
                                        int x, int y);
  // Opens the file manager at the item's folder with the item selected (for a path in
  // directory form, at its parent): asks the file manager over D-Bus
  // (org.freedesktop.FileManager1.ShowItems), else opens the folder with xdg-open.
  // False without a log line when the item does not exist; false with the log line
  // "Cannot open fullpath = <path>, hr = <status>" when neither way worked.
  static bool openItemInFolder(const ov::fs::OVPath& path);
  // Gives the folder the program's icon in the file managers, where Windows reads a
  // hidden "desktop.ini": a ".directory" file naming the icon (KDE's Dolphin; written
  // unless one exists, and left out of the sync), and the folder's GVfs metadata
  // "metadata::custom-icon-name" through the gio tool (Nautilus, Nemo, Caja; best
  // effort). No "desktop.ini" is written. True when the ".directory" file exists or was
  // written. `folder` must be in directory form (the path join throws OVException
  // otherwise); a failed write throws OVPlatformSpecificException.
  static bool setFolderIcon(const ov::fs::OVPath& folder);
  // "Explorer", the name the user interface shows in its verbs.
  static std::string fileManagerName();
  // Fills `name` with the operating system's product name (PRETTY_NAME of os-release;
  // empty when it cannot be read) and returns WMTypeDesktop.
  static WMType getWindowManagerType(std::string& name);
  // The process's environment variable; empty when it is not set.
  static std::string env(const std::string& name);
  static bool isInstalled() { return true; }

  static void setCrashManager(const ov::OVSharedPtr<OVICrashManager>& manager);
  // Calls the crash manager's createMinidumpAndSend; nothing when none is set.
  static void createMinidumpAndSend();

  // Replaces the launcher of openItemInFolder (tests watch the calls this way); an
  // empty function restores the default.
  static void setLauncher(Launcher launcher);
  // Replaces the os-release file getWindowManagerType reads; empty restores the default
  // ("/etc/os-release", then "/usr/lib/os-release").
  static void setOsReleaseFile(const std::string& path);
  // The icon name of the sync folder (installed in the hicolor theme) and the content
  // of a fresh ".directory".
  static constexpr const char* kFolderIconName = "parvelfs";
  static std::string folderIconContent();
};

}  // namespace desktops
}  // namespace platform
}  // namespace ov
