#pragma once

#include <QString>

namespace pv {
namespace platform {

// What the program needs to know about the desktop it runs on (the Linux side of the
// window-manager, composition and file-manager queries).
//
// Window-manager types, as PVUIStyle reads them:
//   0 no desktop (offscreen or unknown platform), buttons on the left
//   3 Unity, 5 Pantheon: buttons on the left
//   4 any other X11 or Wayland desktop (GNOME, Xfce, Cinnamon, MATE, bare X): on the right
//   6 KDE Plasma: on the right
// Static operations; any thread. Before the Qt application exists the platform is the
// one Qt would pick (QT_QPA_PLATFORM, WAYLAND_DISPLAY, DISPLAY); compositing on X11 is
// asked over a short connection of our own.
class PVDesktopEnvironment {
 public:
  // The type above; `name` receives a readable description, e.g.
  // "GNOME on X11 (composited)".
  static int windowManagerType(QString& name);
  // Whether a compositing manager runs: always on Wayland; on X11 when the screen's
  // "_NET_WM_CM_S<n>" selection has an owner; false otherwise.
  static bool compositingEnabled();
  // Whether the X11 selection `prefix` followed by the default screen's number has an
  // owner: "_NET_WM_CM_S" a compositing manager, "_NET_SYSTEM_TRAY_S" an XEmbed tray.
  // Asked over a short connection of our own (DISPLAY), so it works before and beside
  // Qt's; false when no X server answers.
  static bool x11SelectionOwned(const char* prefix);
  // The display name of the desktop's default folder handler (xdg-mime's default for
  // inode/directory, its desktop entry's Name); "Files" when none is known.
  static QString fileManagerName();
  // Reads the Name of a desktop entry (e.g. "org.gnome.Nautilus.desktop") from the XDG
  // data folders; empty when it is not found.
  static QString desktopEntryName(const QString& desktopFileId);
};

}  // namespace platform
}  // namespace pv
